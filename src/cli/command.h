// The command's entry.
#pragma once

// Runs one command line; `argv[0]` is never read. Returns the exit status (walk/exit_status.h).
int RewhenMain(int argc, const char* const* argv);
