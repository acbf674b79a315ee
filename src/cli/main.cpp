// The program's entry on POSIX systems: the command, with the argument vector as given.
#include "cli/command.h"

int main(int argc, char** argv) {
    return RewhenMain(argc, argv);
}
