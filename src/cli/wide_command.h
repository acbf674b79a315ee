// The command's entry on Windows, where arguments arrive as UTF-16.
#pragma once

// Carries the arguments as UTF-8, makes the console show UTF-8 while the command runs, and
// runs the command (cli/command.h). Returns its exit status.
int RewhenWideMain(int argc, wchar_t** argv);
