// Fuzzes the whole command line against the scripted file services: any argument vector and
// any sequence of service results. The run must not crash, must print only on standard output,
// must print exactly what its exit status stands for, and must return a status of the table.
//
// Input: one byte N, then N bytes of service results (scripted_services.cpp), then the user
// arguments, separated by NUL bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "scripted_services.h"

namespace {

// Runs the command with its standard output and standard error each captured in a pipe.
int RunCaptured(const std::vector<const char*>& argv, std::string& out, std::string& err) {
    // Both ends are non-blocking because nothing reads the pipes until the run is over: a write to
    // a full pipe then fails instead of hanging the fuzzer.
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_NONBLOCK) != 0 || pipe2(errPipe, O_NONBLOCK) != 0) {
        std::abort();
    }
    // Text still buffered from before the run must leave now, or it would be flushed into the
    // pipes and counted as the command's output.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // `argv` ends with a null pointer that is not an argument, hence the minus one.
    const int status = RewhenMain(static_cast<int>(argv.size()) - 1, argv.data());
    // This flush has to come before the descriptors are restored; otherwise buffered output would
    // miss the pipes.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    // With standard output and error restored, these are the last write ends, so the reads below
    // meet end of file once the pipes are drained.
    close(outPipe[1]);
    close(errPipe[1]);
    for (const auto& [fd, text] : {std::pair{outPipe[0], &out}, std::pair{errPipe[0], &err}}) {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
            text->append(chunk, static_cast<std::size_t>(n));
        }
        close(fd);
    }
    return status;
}

// The reference screens, filled once by LLVMFuzzerInitialize and compared by OutputFits.
std::string gUsage;
std::string gLicense;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// "<prefix><decimal code>\n" and nothing else.
bool IsCodeLine(const std::string& text, const char* prefix) {
    if (!StartsWith(text, prefix)) {
        return false;
    }
    const std::string rest = text.substr(std::strlen(prefix));
    // At least one digit and the newline: "5\n" passes, "\n" alone does not.
    if (rest.size() < 2 || rest.back() != '\n') {
        return false;
    }
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9') {
            return false;
        }
    }
    return true;
}

bool OutputFits(int status, const std::string& out, const std::vector<std::string>& args) {
    switch (status) {
        case 0:
            return out.empty() || out == gLicense;
        case 1:
            return out == gUsage;
        case 2:
            return out == "File not found\n";
        case 3:
            return out == "Path not found\n";
        case 4:
            return out == "No more files\n";
        case 5:
            return IsCodeLine(out, "DosFindFirst returned ");
        case 6:
            return IsCodeLine(out, "DosFindNext returned ");
        case 7:
            // RunChange prints this text, and Dispatch enters it only with three or more user
            // arguments, so args[1] exists.
            return out == "Invalid parameter <datefield>=" + args[1] +
                              "\nEnter \"rewhen\" with no parameters to see the help screen.\n";
        case 8:
        case 11:
            return IsCodeLine(out, "DosOpen returned ");
        case 9:
        case 13:
            return IsCodeLine(out, "DosSetfileInfo returned ");
        case 10:
        case 14:
            return IsCodeLine(out, "DosClose returned ");
        case 12:
        case 15:
            return IsCodeLine(out, "DosQueryFileInfo returned ");
        default:
            return false;
    }
}

}  // namespace

// Records what the command prints with no arguments and with "license". Neither run reaches the
// file services, so no script is needed yet.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string err;
    const std::vector<const char*> none{"rewhen", nullptr};
    RunCaptured(none, gUsage, err);
    const std::vector<const char*> license{"rewhen", "license", nullptr};
    RunCaptured(license, gLicense, err);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::size_t scriptSize = data[0];
    // The script length is cut to the bytes present: with size 5 and a first byte of 200, the
    // script takes 4 bytes and no argument text remains.
    if (scriptSize > size - 1) {
        scriptSize = size - 1;
    }
    ScriptServices(data + 1, scriptSize);

    std::vector<std::string> args;
    const char* text = reinterpret_cast<const char*>(data + 1 + scriptSize);
    const std::size_t textSize = size - 1 - scriptSize;
    std::size_t start = 0;
    // `i` runs one past the text so that a last argument without a closing NUL is still taken.
    for (std::size_t i = 0; i <= textSize && args.size() < 7; ++i) {
        if (i == textSize || text[i] == '\0') {
            // Empty arguments between NULs count, but a final NUL adds none: "a\0\0b" gives "a",
            // "" and "b", while "a\0" gives only "a".
            if (i > start || i < textSize) {
                args.emplace_back(text + start, i - start);
            }
            start = i + 1;
        }
    }
    std::vector<const char*> argv{"fuzzed-name"};
    for (const std::string& a : args) {
        // The pointers stay valid because `args` no longer changes.
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);

    std::string out;
    std::string err;
    const int status = RunCaptured(argv, out, err);
    if (!err.empty() || status < 0 || status > 15 || !OutputFits(status, out, args)) {
        // RunCaptured has put standard error back, so this report reaches the fuzzer's own log.
        std::fprintf(stderr, "status %d, stdout \"%s\", stderr \"%s\"\n", status, out.c_str(),
                     err.c_str());
        std::abort();
    }
    return 0;
}
