#include "cli/command.h"

int main(int argc, char** argv) {
    return RewhenMain(argc, argv);
}
