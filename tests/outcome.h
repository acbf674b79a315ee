// What one run of the command, or of a part of it, came to: the one record every test reads a
// run's result from.
#pragma once

#include <string>

struct Outcome {
    int status = -1;  // the exit status; -1 when the command did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;  // what it wrote on standard output
    std::string err;  // what it wrote on standard error (runs of the built command only)
};
