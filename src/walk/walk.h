// The search over the matching files and the change made on each.
#pragma once

#include "walk/change_request.h"
#include "walk/exit_status.h"

// Changes the requested stamp on every file that matches `request.pattern`, in the order the
// search delivers them. Returns kExitSuccess once the search runs out of matches, otherwise the
// status of the first failing step, after printing its one line on standard output. A failure
// ends the walk at once: the file and the search it had open stay open until the process ends.
ExitStatus ChangeMatchingFiles(ChangeRequest& request);
