// What the command asks of the system before a run looks at anything else.
#pragma once

// Settles the process for one run; the command's entry calls it first.
// - Each of the standard descriptors 0, 1 and 2 that is closed is opened on the null device
//   (or, where there is none, on something that takes no writes), so that no file the run
//   opens can take its number and receive the command's output. A text written there is
//   dropped.
// - The local time zone is loaded now, while descriptors and memory are still free, so that
//   every conversion of the run uses the zone the environment names.
void PrepareProcess();
