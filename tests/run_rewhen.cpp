/*
 * Starts the command under test in a forked child, with chosen standard descriptors, time zone and
 * wrapper, and hands the test what it printed and how it ended. A run is described by a RunSetup;
 * the shorthands fill one in and pass it on. RunRewhen collects the output through two pipes and
 * reaps the child, while SpawnRewhen leaves it running for the caller to reap. Both go through
 * ExecRewhen, which builds the command line and never returns. The remaining functions build
 * strace wrappers, say why a test must be skipped, or watch /proc until a run has a file open.
 */
#include "run_rewhen.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Everything a pipe delivers until its writer closes it.
std::string Drain(int fd) {
    // Takes over `fd` and closes it. A read error other than EINTR ends the loop like end of file,
    // so what arrived before it is still returned.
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

// The emulator that the built programs run under, split into words; empty for a native build.
std::vector<std::string> EmulatorWords() {
    // The space added to the end flushes the last word, and runs of spaces give no empty words: "a
    // -b" becomes "a" and "-b". Quotes mean nothing here, so a path with a space in it would be
    // split.
    std::vector<std::string> words;
    std::string word;
    for (const char c : std::string(REWHEN_EMULATOR) + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Puts `fd` on standard descriptor `target`, or leaves `target` closed when `fd` is -1.
void Place(int fd, int target) {
    if (fd < 0) {
        close(target);
    } else if (fd != target) {
        dup2(fd, target);
    }
}

// In the child of a fork: lays out the standard descriptors, drops every other one, and
// executes rewhen, through the wrapper if there is one.
[[noreturn]] void ExecRewhen(const std::string& cwd, const RunSetup& setup, int in, int out,
                             int err) {
    if (chdir(cwd.c_str()) != 0) {
        _exit(127);
    }
    setenv("TZ", setup.zone, 1);
    // As a user's shell starts it, whatever this process was started with.
    signal(SIGPIPE, SIG_DFL);
    const char* binary = setup.binary != nullptr ? setup.binary : REWHEN_BINARY;
    const std::vector<std::string> emulator = EmulatorWords();
    // Only a direct start can give the program a false argv[0] by itself, because the path to
    // execute is then passed apart from the arguments.
    const bool direct = setup.wrapper.empty() && emulator.empty();
    std::vector<std::string> words = setup.wrapper;
    words.insert(words.end(), emulator.begin(), emulator.end());
    if (!emulator.empty()) {
        words.insert(words.end(), {"-0", "renamed-binary"});  // qemu's option for argv[0]
    }
    // With the wrapper {"env", "A=1"} and no emulator, the words are env, A=1, the path of the
    // binary, then the user arguments. Started directly, they are renamed-binary and the user
    // arguments.
    words.emplace_back(direct ? "renamed-binary" : binary);
    words.insert(words.end(), setup.args.begin(), setup.args.end());
    // These pointers lead into the strings of `words`, which must not change from here until the
    // exec.
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    // Above the standard three first, so that placing one cannot overwrite another.
    const int high[3] = {in < 0 ? -1 : fcntl(in, F_DUPFD, 10),
                         out < 0 ? -1 : fcntl(out, F_DUPFD, 10),
                         err < 0 ? -1 : fcntl(err, F_DUPFD, 10)};
    for (int target = 0; target < 3; ++target) {
        Place(high[target], target);
    }
    // The copies made above carry no close-on-exec flag, so they are closed here with everything
    // else inherited. One left open could take a low number that a run under a small descriptor
    // limit needs.
    close_range(3, UINT_MAX, 0);
    if (direct) {
        execv(binary, argv.data());
    } else {
        // A wrapper is named as in a shell, such as "strace", so it is looked up in PATH.
        execvp(argv[0], argv.data());
    }
    // Reached only when the exec failed. _exit keeps the child from running the test program's
    // exit handlers and from flushing its copy of the buffered output.
    _exit(127);
}

int OpenNull(int flags) {
    return open("/dev/null", flags | O_CLOEXEC);
}

}  // namespace

const char* RewhenBinary() {
    return REWHEN_BINARY;
}

bool RunsUnderEmulator() {
    return !EmulatorWords().empty();
}

const char* WhyNoPreload(bool replacesTimeCalls) {
    if (RunsUnderEmulator()) {
        return "the library preloaded is this machine's, not the emulated one's";
    }
    if (replacesTimeCalls && sizeof(long) < 8) {
        return "the library preloaded replaces the 64-bit entries only";
    }
    return nullptr;
}

bool CanTrace() {
    // One probe covers both cases: a missing strace and one that is not permitted to trace each
    // give a status other than 0.
    return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
}

const char* UnsanitizedRewhenBinary() {
    return REWHEN_UNSANITIZED_BINARY;
}

std::string CopyForAnotherUser(const char* binary, const std::string& dir) {
    const std::string copy = dir + "/rewhen";
    std::error_code error;
    std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing,
                               error);
    // The mode is set only after a successful copy, so `error` still holds the first failure when
    // it is checked below.
    if (!error) {
        std::filesystem::permissions(copy, std::filesystem::perms(0755), error);
    }
    EXPECT_FALSE(error) << "copying " << binary << " to " << copy << ": " << error.message();
    return copy;
}

Outcome RunRewhen(const std::string& cwd, const RunSetup& setup) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        // When several are set, closeOut wins over outPath, and outPath over outToClosedPipe.
        int outFd = out[1];
        if (setup.closeOut) {
            outFd = -1;
        } else if (!setup.outPath.empty()) {
            outFd = open(setup.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else if (setup.outToClosedPipe) {
            int gone[2];
            if (pipe(gone) != 0) {
                _exit(127);
            }
            // With its only read end closed before the exec, the pipe refuses the first write.
            close(gone[0]);
            outFd = gone[1];
        }
        ExecRewhen(cwd, setup, setup.closeIn ? -1 : OpenNull(O_RDONLY), outFd,
                   setup.closeErr ? -1 : err[1]);
    }
    // The parent's write ends must go before the draining, or Drain would never see the end of the
    // pipes.
    close(out[1]);
    close(err[1]);
    Outcome o;
    // The command prints little, so reading one pipe after the other cannot block.
    o.out = Drain(out[0]);
    o.err = Drain(err[0]);
    int wstatus = 0;
    // Waiting comes after the draining: a child blocked on a full pipe would otherwise never end.
    waitpid(child, &wstatus, 0);
    // An exit with 9 gives status 9 and signal 0; a death by SIGKILL gives status -1 and signal 9.
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    o.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return o;
}

int SpawnRewhen(const std::string& cwd, const RunSetup& setup) {
    const pid_t child = fork();
    if (child == 0) {
        // One descriptor serves all three streams, so the closing and output choices of `setup`
        // have no effect here.
        const int null = OpenNull(O_RDWR);
        ExecRewhen(cwd, setup, null, null, null);
    }
    // With a wrapper such as strace, which stays as the parent of rewhen, this is the wrapper's
    // process id. It is -1 when the fork failed.
    return child;
}

namespace {

RunSetup Setup(std::vector<std::string> args, const char* zone,
               const std::vector<std::string>& wrapper = {}) {
    RunSetup setup;
    setup.args = std::move(args);
    setup.zone = zone;
    setup.wrapper = wrapper;
    return setup;
}

}  // namespace

Outcome Rewhen(const std::string& cwd, std::vector<std::string> args, const char* zone) {
    return RunRewhen(cwd, Setup(std::move(args), zone));
}

Outcome RewhenThrough(const std::vector<std::string>& wrapper, const std::string& cwd,
                      std::vector<std::string> args, const char* zone) {
    return RunRewhen(cwd, Setup(std::move(args), zone, wrapper));
}

int SpawnRewhen(const std::string& cwd, std::vector<std::string> args, const char* zone) {
    return SpawnRewhen(cwd, Setup(std::move(args), zone));
}

std::vector<std::string> InjectingFaults(const std::string& calls,
                                         const std::vector<std::string>& injects) {
    std::vector<std::string> wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + calls};
    for (const std::string& inject : injects) {
        // Each fault needs its own -e, since strace takes one expression per option.
        wrapper.insert(wrapper.end(), {"-e", inject});
    }
    return wrapper;
}

const char* WhyStatxCannotBeRefused() {
    if (!CanTrace()) {
        return kNoTracer;
    }
    if (sizeof(void*) < 8) {
        return "a 32-bit C library reads every status through statx, its program loader's too: "
               "no program starts where statx is refused";
    }
    return nullptr;
}

std::vector<std::string> RefusingStatx() {
    std::vector<std::string> wrapper = {"strace", "-f", "-qq", "-o", "/dev/null"};
    wrapper.insert(wrapper.end(), {"-e", "trace=statx", "-e", "inject=statx:error=EPERM"});
    return wrapper;
}

// Waits until the run `pid` has `path` open; true then. Past the deadline the run is stopped
// and reaped, and the test fails.
bool SomeoneHasOpen(const std::string& path) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (const struct dirent* entry = readdir(proc)) {
        const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        // Entries that are not processes, and processes whose descriptors may not be listed, are
        // passed over.
        if (fds == nullptr) {
            continue;
        }
        while (const struct dirent* fd = readdir(fds)) {
            char target[4096];
            const ssize_t n =
                readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof(target) - 1);
            // readlink adds no NUL, hence the length. The link holds the absolute, resolved path,
            // so `path` must be given in that form.
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) {
                found = true;
            }
        }
        closedir(fds);
        if (found) {
            break;
        }
    }
    closedir(proc);
    return found;
}

bool OpenedWithin20s(int pid, const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Any process holding the file counts, the test itself included, so the caller must not have
    // it open. `pid` is used only to end the run at the deadline.
    while (!SomeoneHasOpen(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaped here, so after false the caller must not wait for `pid` again; after true it
            // still has to.
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "the run did not open " << path << " within 20 s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
