// The program's entry on Windows: the command, with the UTF-16 argument vector.
#include "cli/wide_command.h"

// The pattern must reach the command as typed: the C runtime expands no wildcards.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
    return RewhenWideMain(argc, argv);
}
