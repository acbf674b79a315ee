// The built command when its surroundings fail: closed standard streams, too little memory or
// too few descriptors, output that cannot be written, a second run on the same file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/records.h"
#include "run_rewhen.h"
#include "test_files.h"

namespace {

using testfiles::SameTime;
using testfiles::StampsOf;
using testfiles::TempDir;
using testfiles::UtcSeconds;

const std::time_t kOldAccess = UtcSeconds(2001, 2, 3, 4, 5, 6);
const std::time_t kOldWrite = UtcSeconds(2010, 11, 12, 13, 14, 16);
const std::string kContents = "the user's own words, which no run may overwrite\n";

// True when `program` can be started from PATH.
bool Available(const std::string& program) {
    return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

class Surroundings : public testing::Test {
  protected:
    void Make(const std::string& name) {
        testfiles::WriteFile(dir / name, kContents);
        testfiles::SetStamps(dir / name, kOldAccess, 0, kOldWrite, 0);
    }

    void ExpectUntouched(const std::string& name) {
        const testfiles::Stamps s = StampsOf(dir / name);
        EXPECT_TRUE(SameTime(s.access, {kOldAccess, 0})) << name;
        EXPECT_TRUE(SameTime(s.write, {kOldWrite, 0})) << name;
        EXPECT_EQ(testfiles::ReadFile(dir / name), kContents) << name;
    }

    TempDir dir;
};

// A file that the run opens takes the lowest free descriptor; with a standard one closed it
// would take that number, and the failure line would be written into it.
TEST_F(Surroundings, ClosedStandardStreamsNeverReachAFile) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool closeIn, closeOut, closeErr;
    };
    const Case cases[] = {
        {"output closed, no such date", {"r.txt", "wdate", "02-30-96"}, false, true, false},
        {"input and output closed, a pattern", {"r.*", "wdate", "02-30-96"}, true, true, false},
        {"output closed, creation not settable",
         {"r.txt", "cdate", "01-01-99", "01:00:00"},
         false,
         true,
         false},
        {"input and output closed, creation not settable",
         {"r.txt", "cdate", "01-01-99", "01:00:00"},
         true,
         true,
         false},
        {"all three closed", {"r.*", "wdate", "02-30-96"}, true, true, true},
    };
    for (const Case& c : cases) {
        Make("r.txt");
        RunSetup setup;
        setup.args = c.args;
        setup.closeIn = c.closeIn;
        setup.closeOut = c.closeOut;
        setup.closeErr = c.closeErr;
        const Outcome o = RunRewhen(dir.path(), setup);
        EXPECT_EQ(o.status, 9) << c.what;
        EXPECT_EQ(o.err, "") << c.what;
        ExpectUntouched("r.txt");
    }
    // Standard input alone closed, with a literal name: the file found directly must not take
    // its number either.
    Make("r.txt");
    RunSetup inOnly;
    inOnly.args = {"r.txt", "wdate", "02-30-96"};
    inOnly.closeIn = true;
    const Outcome o = RunRewhen(dir.path(), inOnly);
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n");
    ExpectUntouched("r.txt");
    // And the notice, with nowhere to go, is dropped: the run still succeeds.
    RunSetup notice;
    notice.args = {"license"};
    notice.closeOut = true;
    EXPECT_EQ(RunRewhen(dir.path(), notice).status, 0);
}

// A system without /dev/null (a memory file system over /dev, in a mount namespace of the run's
// own): the closed standard streams are still filled, with descriptors that refuse writing.
TEST_F(Surroundings, NoDevNullAndClosedStreams) {
    if (geteuid() != 0 || RunsUnderEmulator()) {
        GTEST_SKIP() << "a mount namespace with its own /dev needs root and a native rewhen";
    }
    if (!Available("unshare") ||
        std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no mount namespaces here (unshare, Debian package util-linux)";
    }
    for (const char* pattern : {"r.txt", "r.*"}) {
        Make("r.txt");
        RunSetup setup;
        setup.binary = UnsanitizedRewhenBinary();
        setup.wrapper = {"unshare",
                         "-m",
                         "--propagation",
                         "private",
                         "sh",
                         "-c",
                         "mount -t tmpfs none /dev && exec \"$@\"",
                         "sh"};
        setup.args = {pattern, "wdate", "02-30-96"};
        setup.closeIn = true;
        setup.closeOut = true;
        setup.closeErr = true;
        EXPECT_EQ(RunRewhen(dir.path(), setup).status, 9) << pattern;
        ExpectUntouched("r.txt");
    }
}

// The walk's one allocation, the buffer of the paths it opens, refused: that is the first
// open's failure, and nothing is changed.
TEST_F(Surroundings, ThePathBufferNotAllocated) {
    if (const char* why = WhyNoPreload(false)) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    Make("sub/p.txt");
    const std::string pattern = "./sub/*";  // a directory part of 6 bytes
    RunSetup setup;
    setup.binary = UnsanitizedRewhenBinary();  // the sanitizers' allocator cannot be replaced
    // The buffer holds the directory part, the longest name the record holds and a NUL.
    setup.wrapper = {"env", "LD_PRELOAD=" FAIL_ALLOCATION_LIBRARY,
                     "REWHEN_FAIL_ALLOCATION=" + std::to_string(6 + CCHMAXPATHCOMP + 1)};
    setup.args = {pattern, "wdate", "01-20-96", "14:30:00"};
    const Outcome o = RunRewhen(dir.path(), setup);
    EXPECT_EQ(o.status, 8);
    EXPECT_EQ(o.out, "DosOpen returned 8\n");
    EXPECT_EQ(o.err, "");
    ExpectUntouched("sub/p.txt");
}

// Output that the system refuses, a full disk or a pipe whose reader has gone: a run that
// would succeed reports it; a failed run keeps the status of what failed, and no run is ended
// by a signal.
TEST_F(Surroundings, OutputThatCannotBeWritten) {
    Make("a.txt");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"license"}, 16},
        {{}, 1},
        {{"a.txt", "xdate", "current"}, 7},
        {{"missing.txt", "wdate", "current"}, 2},
        {{"nothing*", "wdate", "current"}, 4},
        {{"a.txt", "wdate", "02-30-96"}, 9},
        {{"a.txt", "wdate", "01-20-96", "14:30:00"}, 0},  // prints nothing
    };
    for (const bool pipe : {true, false}) {
        if (!pipe && access("/dev/full", W_OK) != 0) {
            GTEST_SKIP() << "no /dev/full to write to";
        }
        for (const Case& c : cases) {
            RunSetup setup;
            setup.args = c.args;
            setup.outPath = pipe ? "" : "/dev/full";
            setup.outToClosedPipe = pipe;
            const Outcome o = RunRewhen(dir.path(), setup);
            const std::string what = std::string(pipe ? "a pipe nobody reads, " : "a full disk, ") +
                                     (c.args.empty() ? "usage" : c.args[0]);
            EXPECT_EQ(o.signal, 0) << what;
            EXPECT_EQ(o.status, c.status) << what;
            EXPECT_EQ(o.err, "") << what;
        }
    }
    EXPECT_EQ(StampsOf(dir / "a.txt").write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0));
}

// Whether a run that a signal ended had reached the command's own code, which begins by asking
// whether each standard descriptor is open (the loader never asks): run again under strace.
// Without strace, it is taken to have.
bool ReachedTheCommand(const std::string& cwd, RunSetup setup) {
    if (!CanTrace()) {
        return true;
    }
    const TempDir scratch;
    const std::string log = scratch / "calls";
    std::vector<std::string> wrapper = {"strace", "-f", "-qq", "-e", "trace=fcntl,fcntl64",
                                        "-o",     log};
    wrapper.insert(wrapper.end(), setup.wrapper.begin(), setup.wrapper.end());
    setup.wrapper = wrapper;
    (void)RunRewhen(cwd, setup);
    return testfiles::ReadFile(log).find("F_GETFD") != std::string::npos;
}

// Every data limit from where nothing starts to where everything fits: a run either cannot
// be loaded at all (the system's loader gives up, or crashes, before the command runs) or ends
// with a status of its table and a silent standard error; it never aborts.
TEST_F(Surroundings, TooLittleMemoryIsAnAnswerNotAnAbort) {
    if (RunsUnderEmulator()) {
        GTEST_SKIP() << "the emulator that runs rewhen here needs far more memory than rewhen";
    }
    if (!Available("prlimit")) {
        GTEST_SKIP() << "prlimit is not installed (Debian package util-linux)";
    }
    for (int i = 0; i < 3; ++i) {
        Make("m" + std::to_string(i) + ".txt");
    }
    int answered = 0;
    int failedForMemory = 0;
    for (int kib = 64; kib <= 1024; kib += 4) {
        RunSetup setup;
        setup.binary = UnsanitizedRewhenBinary();
        setup.wrapper = {"prlimit", "--data=" + std::to_string(kib * 1024)};
        setup.args = {"*.txt", "wdate", "01-20-96", "14:30:00"};
        const Outcome o = RunRewhen(dir.path(), setup);
        if (o.signal != 0 && !ReachedTheCommand(dir.path(), setup)) {
            continue;  // the system's loader crashed for want of memory, before rewhen ran
        }
        ASSERT_EQ(o.signal, 0) << kib << " KiB: " << o.err;
        if (o.status == 127) {  // the system's loader gave up; rewhen never answers 127
            continue;
        }
        ++answered;
        EXPECT_EQ(o.err, "") << kib << " KiB";
        if (o.status != 0) {
            ++failedForMemory;
            EXPECT_TRUE(o.out == "DosFindFirst returned 8\n" || o.out == "DosOpen returned 8\n")
                << kib << " KiB: status " << o.status << ", " << o.out;
            EXPECT_TRUE(o.status == 5 || o.status == 8) << kib << " KiB";
        }
    }
    EXPECT_GT(answered, 0) << "the command never started, not even with 1 MiB";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(StampsOf(dir / ("m" + std::to_string(i) + ".txt")).write.tv_sec,
                  UtcSeconds(1996, 1, 20, 14, 30, 0));
    }
    RecordProperty("runs_that_failed_for_memory", failedForMemory);
}

// With the last free descriptor taken by the file (and the directory), a zone loaded on first
// use would not be found, and the typed time would be taken as UTC.
TEST_F(Surroundings, TheZoneIsLoadedBeforeAnyFileIsOpened) {
    if (RunsUnderEmulator()) {
        GTEST_SKIP() << "the emulator that runs rewhen here holds descriptors of its own";
    }
    if (!Available("prlimit")) {
        GTEST_SKIP() << "prlimit is not installed (Debian package util-linux)";
    }
    if (access("/usr/share/zoneinfo/America/New_York", R_OK) != 0) {
        GTEST_SKIP() << "no zone file America/New_York (Debian package tzdata)";
    }
    Make("z.txt");
    struct Case {
        const char* pattern;
        int descriptors;  // the three standard ones, the file's, and the directory's
    };
    for (const Case& c : {Case{"z.txt", 4}, Case{"z.*", 5}}) {
        testfiles::SetStamps(dir / "z.txt", kOldAccess, 0, kOldWrite, 0);
        RunSetup setup;
        setup.binary = UnsanitizedRewhenBinary();
        setup.wrapper = {"prlimit", "--nofile=" + std::to_string(c.descriptors)};
        setup.args = {c.pattern, "wdate", "01-20-96", "14:30:00"};
        setup.zone = "America/New_York";
        const Outcome o = RunRewhen(dir.path(), setup);
        EXPECT_EQ(o.status, 0) << c.pattern << ": " << o.out;
        EXPECT_EQ(StampsOf(dir / "z.txt").write.tv_sec, UtcSeconds(1996, 1, 20, 19, 30, 0))
            << c.pattern;
    }
}

// Two runs that copy one stamp of a file into the other, the second started while the first
// has the file open but does not hold it yet. Whatever the order in which they get it, the
// result must be one that some order of the two whole runs gives.
TEST_F(Surroundings, ARunReadsTheStampsOnlyOnceItHoldsTheFile) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    Make("f.txt");
    const std::string path = dir / "f.txt";
    RunSetup first;
    first.binary = UnsanitizedRewhenBinary();  // the leak checker cannot run under a tracer
    first.args = {"f.txt", "adate", "wdate"};
    // The first run is held up just before it takes its first lock: its fourth fcntl, after the
    // three that check the standard streams (fcntl64 on 32-bit systems).
    first.wrapper = {"strace",    "-f", "-o",
                     "/dev/null", "-e", "inject=fcntl,?fcntl64:delay_enter=2000000:when=4"};
    const int pid = SpawnRewhen(dir.path(), first);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(OpenedWithin20s(pid, path));
    const Outcome second = Rewhen(dir.path(), {"f.txt", "wdate", "adate"});
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_EQ(second.status, 0) << second.out;

    const testfiles::Stamps s = StampsOf(path);
    // First then second: both are the old last write; second then first: both the old last
    // access. A record read before the lock would leave the two swapped.
    const bool firstThenSecond = s.access.tv_sec == kOldWrite && s.write.tv_sec == kOldWrite;
    const bool secondThenFirst = s.access.tv_sec == kOldAccess && s.write.tv_sec == kOldAccess;
    EXPECT_TRUE(firstThenSecond || secondThenFirst)
        << "last access " << s.access.tv_sec << ", last write " << s.write.tv_sec
        << "; old last access " << kOldAccess << ", old last write " << kOldWrite;
    EXPECT_EQ(testfiles::ReadFile(path), kContents);
}

// A program that changes the file before the run has taken both its locks (one that respects
// flock, such as another run, or one that takes no lock at all): the run reads the stamps only
// once both are held, so a copy copies the new stamp, never one read before.
TEST_F(Surroundings, TheStampsAreReadOnlyOnceBothLocksAreHeld) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    Make("f.txt");
    const std::string path = dir / "f.txt";
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"f.txt", "adate", "wdate"};
    // Held up as it takes its flock, after the record lock.
    run.wrapper = {"strace", "-f", "-o", "/dev/null", "-e", "inject=flock:delay_enter=2000000"};
    const int pid = SpawnRewhen(dir.path(), run);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(OpenedWithin20s(pid, path));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::time_t meanwhile = UtcSeconds(2020, 2, 2, 2, 2, 2);
    testfiles::SetStamps(path, kOldAccess, 0, meanwhile, 0);
    int wstatus = 0;
    EXPECT_EQ(waitpid(pid, &wstatus, WNOHANG), 0) << "the run was not held up at its flock";
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    const testfiles::Stamps after = StampsOf(path);
    EXPECT_EQ(after.access.tv_sec, meanwhile) << "the copy was of a stamp read before the flock";
    EXPECT_EQ(after.write.tv_sec, meanwhile);
}

// A program that changes the stamp not asked for while a run holds the file, without locking it
// (touch, cp -p, rsync): on the kernel's own file systems the run leaves that stamp out of its
// set, so the other program's change is kept rather than undone.
TEST_F(Surroundings, AChangeOfTheOtherStampMeanwhileIsKept) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    Make("f.txt");
    const std::string path = dir / "f.txt";
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"f.txt", "wdate", "01-01-100", "12:00:00"};
    // Held up just before it sets the times, with the old ones read.
    run.wrapper = {"strace", "-f", "-o", "/dev/null", "-e", "inject=utimensat:delay_enter=2000000"};
    const int pid = SpawnRewhen(dir.path(), run);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(OpenedWithin20s(pid, path));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::time_t meanwhile = UtcSeconds(2020, 2, 2, 2, 2, 2);
    const testfiles::Stamps before = StampsOf(path);
    testfiles::SetStamps(path, meanwhile, 0, before.write.tv_sec, before.write.tv_nsec);
    int wstatus = 0;
    // The change must fall between the run's read and its set, or the test proves nothing.
    EXPECT_EQ(waitpid(pid, &wstatus, WNOHANG), 0) << "the run was not held up at its set";
    EXPECT_EQ(before.write.tv_sec, kOldWrite) << "the run set the times before it was held up";
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    const testfiles::Stamps after = StampsOf(path);
    EXPECT_EQ(after.access.tv_sec, meanwhile) << "the other program's last access was undone";
    EXPECT_EQ(after.write.tv_sec, UtcSeconds(2000, 1, 1, 12, 0, 0));
    EXPECT_EQ(testfiles::ReadFile(path), kContents);
}

// A refused set puts the old stamps back; when that put-back fails, or cannot be seen to have
// held, the answer is the one code after which the file may hold a changed stamp (29), never
// the refusal's own, which promises that nothing changed. A stamp past 2038 is read back on
// every file system: the status read after the open's is that read-back, the next one the
// put-back's. Which status read is the open's is taken from a traced run, since the program
// loader of some systems reads statuses through the same call.
TEST_F(Surroundings, AFailedPutBackIsToldApartFromARefusal) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    const std::vector<std::string> args = {"h.txt", "wdate", "01-01-140", "12:00:00"};
    // An old last write past 2038 as well, so that a 32-bit system sets and puts back through
    // the same call.
    const std::time_t oldWrite = UtcSeconds(2039, 3, 4, 5, 6, 8);
    const auto make = [this, oldWrite]() {
        testfiles::WriteFile(dir / "h.txt", kContents);
        testfiles::SetStamps(dir / "h.txt", kOldAccess, 0, oldWrite, 0);
    };
    make();
    const TempDir trace;
    RunSetup traced;
    traced.binary = UnsanitizedRewhenBinary();
    traced.args = args;
    traced.wrapper = {"strace", "-qq", "-o", trace / "calls", "-e", "trace=statx"};
    ASSERT_EQ(RunRewhen(dir.path(), traced).status, 0);
    int open = 0;
    std::istringstream calls(testfiles::ReadFile(trace / "calls"));
    for (std::string line; std::getline(calls, line);) {
        if (line.starts_with("statx(")) {
            ++open;
            if (line.find("STATX_BTIME") != std::string::npos) {
                break;
            }
        }
    }
    const std::string readBack = std::to_string(open + 1);
    const std::string putBackRead = std::to_string(open + 2);
    struct Case {
        const char* what;
        std::vector<std::string> injects;
        const char* out;
        bool changed;  // the file was left holding the new last write
    };
    const Case cases[] = {
        {"the read-back fails, the put-back holds",
         {"inject=statx:error=EIO:when=" + readBack},
         "DosSetfileInfo returned 31\n",
         false},
        {"the put-back is refused",
         {"inject=statx:error=EIO:when=" + readBack,
          "inject=utimensat,?utimensat_time64:error=EPERM:when=2"},
         "DosSetfileInfo returned 29\n",
         true},
        {"the put-back cannot be read back",
         {"inject=statx:error=EIO:when=" + readBack + ".." + putBackRead},
         "DosSetfileInfo returned 29\n",
         false},
    };
    for (const Case& c : cases) {
        make();
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = args;
        run.wrapper = InjectingFaults("statx,utimensat,?utimensat_time64", c.injects);
        const Outcome o = RunRewhen(dir.path(), run);
        EXPECT_EQ(o.status, 9) << c.what;
        EXPECT_EQ(o.out, c.out) << c.what;
        const testfiles::Stamps s = StampsOf(dir / "h.txt");
        EXPECT_EQ(s.write.tv_sec, c.changed ? UtcSeconds(2040, 1, 1, 12, 0, 0) : oldWrite)
            << c.what;
        EXPECT_EQ(s.access.tv_sec, kOldAccess) << c.what;
    }
}

}  // namespace
