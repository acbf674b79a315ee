#include "platform/windows/wide_arguments.h"

// The pattern must reach the command as typed: the C runtime expands no wildcards.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
    return RunWithWideArguments(argc, argv);
}
