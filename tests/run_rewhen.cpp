#include "run_rewhen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

// Everything a pipe delivers until its writer closes it.
std::string Drain(int fd) {
    std::string all;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        all.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return all;
}

// Executes rewhen, through `wrapper` if it is not empty, in the child of a fork.
[[noreturn]] void ExecRewhen(const std::vector<std::string>& wrapper, const std::string& cwd,
                             std::vector<std::string>& args, const char* zone) {
    if (chdir(cwd.c_str()) != 0) {
        _exit(127);
    }
    setenv("TZ", zone, 1);
    std::vector<std::string> words = wrapper;
    words.emplace_back(wrapper.empty() ? "renamed-binary" : REWHEN_BINARY);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    if (wrapper.empty()) {
        execv(REWHEN_BINARY, argv.data());
    } else {
        execvp(argv[0], argv.data());
    }
    _exit(127);
}

}  // namespace

const char* RewhenBinary() {
    return REWHEN_BINARY;
}

Outcome Rewhen(const std::string& cwd, std::vector<std::string> args, const char* zone) {
    return RewhenThrough({}, cwd, std::move(args), zone);
}

int SpawnRewhen(const std::string& cwd, std::vector<std::string> args, const char* zone) {
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        ExecRewhen({}, cwd, args, zone);
    }
    return child;
}

Outcome RewhenThrough(const std::vector<std::string>& wrapper, const std::string& cwd,
                      std::vector<std::string> args, const char* zone) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        ExecRewhen(wrapper, cwd, args, zone);
    }
    close(out[1]);
    close(err[1]);
    Outcome o;
    // The command prints at most one line, so reading one pipe after the other cannot block.
    o.out = Drain(out[0]);
    o.err = Drain(err[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return o;
}
