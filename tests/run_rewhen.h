// Runs the built command as a user would: in a directory of the test's, with a pinned time
// zone, its standard output and standard error captured apart.
#pragma once

#include <string>
#include <vector>

#include "outcome.h"

// Everything about one start of the command besides its directory.
struct RunSetup {
    std::vector<std::string> args;  // the user arguments
    const char* zone = "UTC0";      // TZ
    // A command and its arguments that start rewhen (such as setpriv, prlimit or strace); the
    // path of rewhen and the user arguments are appended.
    std::vector<std::string> wrapper;
    const char* binary = nullptr;  // another build of rewhen than the tests' own
    bool closeIn = false;          // start with standard input closed
    bool closeOut = false;         // with standard output closed (nothing is captured)
    bool closeErr = false;         // with standard error closed (nothing is captured)
    std::string outPath;           // standard output to this file instead of captured
    bool outToClosedPipe = false;  // to a pipe that nobody reads any more (nothing is captured)
};

// Runs rewhen in `cwd` and waits for it. It inherits no descriptor but the three standard
// ones; when it is started directly it runs under another name, which it must never show.
Outcome RunRewhen(const std::string& cwd, const RunSetup& setup);

// Starts rewhen as RunRewhen does, without waiting for it; its output is discarded. Returns its
// process id.
int SpawnRewhen(const std::string& cwd, const RunSetup& setup);

// Shorthands of RunRewhen.
Outcome Rewhen(const std::string& cwd, std::vector<std::string> args, const char* zone = "UTC0");
Outcome RewhenThrough(const std::vector<std::string>& wrapper, const std::string& cwd,
                      std::vector<std::string> args, const char* zone = "UTC0");
int SpawnRewhen(const std::string& cwd, std::vector<std::string> args, const char* zone = "UTC0");

// The path of the built rewhen.
const char* RewhenBinary();

// The path of a build of rewhen without the sanitizers, for runs under limits of memory or
// descriptors that the sanitizers' own needs would not fit.
const char* UnsanitizedRewhenBinary();

// Copies `binary` to `dir`/rewhen, mode 0755, and returns the copy's path: a run as another
// user starts the copy, since the build may lie where only its owner can reach it (a checkout
// in a home of mode 0700). The test fails where the copy cannot be made.
std::string CopyForAnotherUser(const char* binary, const std::string& dir);

// Whether strace is installed and may trace a run here; a test that needs it skips with
// kNoTracer where it cannot.
bool CanTrace();
inline constexpr const char* kNoTracer =
    "strace is not installed (Debian package strace) or cannot trace here";

// A wrapper that runs rewhen under strace, tracing the system calls `calls` (such as
// "statx,utimensat") and making each fault of `injects` (strace's "inject=..." expressions);
// the trace itself is discarded. For RunSetup::wrapper, with UnsanitizedRewhenBinary().
std::vector<std::string> InjectingFaults(const std::string& calls,
                                         const std::vector<std::string>& injects);

// Why rewhen cannot be run here with statx refused as a system call filter refuses it, or
// null where it can: strace is missing, or this is a 32-bit system, whose C library reads
// every status through statx, its program loader's too (Debian's i386 loader stops with
// "cannot stat shared object"), so that no program starts there.
const char* WhyStatxCannotBeRefused();

// A wrapper that runs rewhen, and every thread of it, with every statx answered by EPERM; for
// RunSetup::wrapper, with UnsanitizedRewhenBinary().
std::vector<std::string> RefusingStatx();

// Whether some process has `path` open.
bool SomeoneHasOpen(const std::string& path);

// Waits until the run `pid` (from SpawnRewhen) has `path` open; true then. Past the deadline
// the run is stopped and reaped, and the test fails.
bool OpenedWithin20s(int pid, const std::string& path);

// True in a cross build, whose rewhen runs under an emulator: that emulator's own needs of
// memory and descriptors, and its own files, are then part of every run.
bool RunsUnderEmulator();

// Why a library of the tests cannot be preloaded into rewhen here, or null where it can: under
// an emulator the library is this machine's, not the emulated one's; `replacesTimeCalls`, it
// replaces the 64-bit entries of the time calls, which a 32-bit rewhen does not call.
const char* WhyNoPreload(bool replacesTimeCalls);
