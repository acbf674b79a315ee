// Runs the built command as a user would: in a directory of the test's, with a pinned time
// zone, its standard output and standard error captured apart.
#pragma once

#include <string>
#include <vector>

struct Outcome {
    int status = -1;  // the exit status; -1 when the command did not exit normally
    std::string out;
    std::string err;
};

// Runs rewhen in `cwd` with the time zone `zone` and the given user arguments; the program is
// started under another name, which it must never show.
Outcome Rewhen(const std::string& cwd, std::vector<std::string> args, const char* zone = "UTC0");

// The same, started through `wrapper` (a command and its arguments, to which the path of
// rewhen and the user arguments are appended), such as setpriv or unshare.
Outcome RewhenThrough(const std::vector<std::string>& wrapper, const std::string& cwd,
                      std::vector<std::string> args, const char* zone = "UTC0");

// Starts rewhen without waiting for it, its output discarded; returns its process id.
int SpawnRewhen(const std::string& cwd, std::vector<std::string> args, const char* zone = "UTC0");

// The path of the built rewhen.
const char* RewhenBinary();
