// Faults on real files: interrupted runs, runs without privileges, read-only file systems,
// awkward names and sizes. Each case ends with a status of the table and at most one line.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_rewhen.h"
#include "test_files.h"

namespace {

using testfiles::SameTime;
using testfiles::StampsOf;
using testfiles::TempDir;
using testfiles::UtcSeconds;

const std::time_t kOldWrite = UtcSeconds(2010, 11, 12, 13, 14, 15);
const std::time_t kOldAccess = UtcSeconds(2001, 2, 3, 4, 5, 7);

std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof(name), "f%06d", i);
    return name;
}

TEST(Interrupted, EveryFileIsWhollyOldOrWhollyNewAndASecondRunFinishes) {
    TempDir dir;
    constexpr int kFiles = 50'000;
    for (int i = 0; i < kFiles; ++i) {
        testfiles::WriteFile(dir / Name(i), Name(i));
        testfiles::SetStamps(dir / Name(i), kOldAccess, 111, kOldWrite, 222);
    }
    const std::vector<std::string> order = testfiles::DirectoryOrder(dir.path());
    const std::time_t newWrite = UtcSeconds(1996, 1, 20, 14, 30, 0);

    const int pid = SpawnRewhen(dir.path(), {"f*", "wdate", "01-20-96", "14:30:00"});
    ASSERT_GT(pid, 0);
    // Kill it as soon as the first file in its order has its new stamp.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (StampsOf(dir / order.front()).write.tv_sec != newWrite) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "the run did not change " << order.front() << " within 60 s";
        }
        usleep(200);
    }
    kill(pid, SIGKILL);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the run ended before it could be interrupted";

    int changed = 0;
    for (int i = 0; i < kFiles; ++i) {
        const testfiles::Stamps s = StampsOf(dir / Name(i));
        const bool isNew = s.write.tv_sec == newWrite && s.write.tv_nsec == 0;
        const bool isOld = s.write.tv_sec == kOldWrite && s.write.tv_nsec == 222;
        ASSERT_TRUE(isNew || isOld) << Name(i);
        ASSERT_TRUE(SameTime(s.access, {kOldAccess, 111})) << Name(i);
        changed += isNew ? 1 : 0;
    }
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, kFiles);
    for (int i = 0; i < kFiles; i += 997) {
        EXPECT_EQ(testfiles::ReadFile(dir / Name(i)), Name(i));
    }

    const Outcome again = Rewhen(dir.path(), {"f*", "wdate", "01-20-96", "14:30:00"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(StampsOf(dir / Name(i)).write.tv_sec, newWrite) << Name(i);
    }
}

// Runs rewhen as an unprivileged user where the tests run as root, since root is never refused
// a file or a directory; elsewhere the tests' own user is unprivileged already.
class Unprivileged : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        if (geteuid() != 0) {
            return;
        }
        const struct passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) {
            GTEST_SKIP() << "no user 'nobody' to run as";
        }
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
        wrapper_ = {"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                    "--clear-groups"};
        ASSERT_EQ(chown(dir.path().c_str(), uid_, gid_), 0);
        ASSERT_EQ(chmod(bin_.path().c_str(), 0755), 0);
        binary_ = CopyForAnotherUser(RewhenBinary(), bin_.path());
        // Whether that user can start rewhen at all is asked of the shell, not of rewhen, so
        // that a fault of the command fails these tests instead of skipping them.
        std::string probe;
        for (const std::string& word : wrapper_) {
            probe += word + " ";
        }
        probe += "test -x '" + binary_ + "'";
        if (std::system(probe.c_str()) != 0) {
            GTEST_SKIP() << "rewhen cannot be run as 'nobody' here (setpriv missing, or "
                         << bin_.path() << " not reachable by that user: is TMPDIR in a "
                         << "directory only its owner may enter?)";
        }
    }

    // A file the unprivileged user owns, with old stamps.
    void Make(const std::string& name, mode_t mode) {
        testfiles::WriteFile(dir / name, name);
        testfiles::SetStamps(dir / name, kOldAccess, 111, kOldWrite, 222);
        if (geteuid() == 0) {
            ASSERT_EQ(chown((dir / name).c_str(), uid_, gid_), 0);
        }
        ASSERT_EQ(chmod((dir / name).c_str(), mode), 0);
    }

    Outcome Run(std::vector<std::string> args, const std::string& cwd = {}) {
        RunSetup setup;
        setup.args = std::move(args);
        setup.wrapper = wrapper_;
        setup.binary = binary_.empty() ? nullptr : binary_.c_str();
        return RunRewhen(cwd.empty() ? dir.path() : cwd, setup);
    }

    bool IsOld(const std::string& name) {
        const testfiles::Stamps s = StampsOf(dir / name);
        return SameTime(s.write, {kOldWrite, 222}) && SameTime(s.access, {kOldAccess, 111});
    }

    TempDir dir;
    TempDir bin_;         // as root, the copy of rewhen that the other user runs
    std::string binary_;  // that copy; empty where the tests' own user runs the build's
    std::vector<std::string> wrapper_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_F(Unprivileged, AFileWithoutWritePermissionStopsTheRun) {
    for (const char* n : {"f0", "f1", "f2"}) {
        Make(n, 0644);
    }
    const std::vector<std::string> order = testfiles::DirectoryOrder(dir.path());
    const std::time_t newWrite = UtcSeconds(1999, 6, 15, 12, 0, 0);

    ASSERT_EQ(chmod((dir / order[0]).c_str(), 0444), 0);
    Outcome o = Run({"f?", "wdate", "06-15-99", "12:00:00"});
    EXPECT_EQ(o.status, 8);
    EXPECT_EQ(o.out, "DosOpen returned 5\n");
    EXPECT_EQ(o.err, "");
    for (const std::string& n : order) {
        EXPECT_TRUE(IsOld(n)) << n;
    }

    ASSERT_EQ(chmod((dir / order[0]).c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir / order[1]).c_str(), 0444), 0);
    o = Run({"f?", "wdate", "06-15-99", "12:00:00"});
    EXPECT_EQ(o.status, 11);
    EXPECT_EQ(o.out, "DosOpen returned 5\n");
    EXPECT_EQ(StampsOf(dir / order[0]).write.tv_sec, newWrite);
    EXPECT_TRUE(IsOld(order[1]));
    EXPECT_TRUE(IsOld(order[2]));
}

TEST_F(Unprivileged, AnUnreadableDirectoryStopsTheSearch) {
    ASSERT_EQ(mkdir((dir / "closed").c_str(), 0755), 0);
    Make("closed/a", 0644);
    // Searchable but not readable by the user who runs rewhen (as root the directory stays
    // root's, and rewhen runs as another user).
    ASSERT_EQ(chmod((dir / "closed").c_str(), 0311), 0);
    Outcome o = Run({"closed/*", "wdate", "current"});
    EXPECT_EQ(o.status, 5);
    EXPECT_EQ(o.out, "DosFindFirst returned 5\n");
    EXPECT_TRUE(IsOld("closed/a"));
    // A name without wildcards needs no reading of the directory.
    o = Run({"closed/a", "wdate", "06-15-99", "12:00:00"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(StampsOf(dir / "closed/a").write.tv_sec, UtcSeconds(1999, 6, 15, 12, 0, 0));
    ASSERT_EQ(chmod((dir / "closed").c_str(), 0755), 0);  // so that it can be cleared away
}

// A match that is a link into a directory the user may not search might lead to a file: the
// search ends with the refusal it meets, as the name typed alone does, and is never passed over
// (which ended the run with 0 and that file unchanged).
TEST_F(Unprivileged, ALinkIntoADirectoryThatCannotBeSearchedStopsTheSearch) {
    ASSERT_EQ(mkdir((dir / "shut").c_str(), 0755), 0);
    Make("shut/g", 0644);
    ASSERT_EQ(symlink("shut/g", (dir / "l.dat").c_str()), 0);
    // Readable but not searchable by the user who runs rewhen (as root the directory stays
    // root's, and rewhen runs as another user).
    ASSERT_EQ(chmod((dir / "shut").c_str(), 0600), 0);
    const Outcome wild = Run({"*.dat", "wdate", "06-15-99", "12:00:00"});
    const Outcome literal = Run({"l.dat", "wdate", "06-15-99", "12:00:00"});
    ASSERT_EQ(chmod((dir / "shut").c_str(), 0755), 0);  // so that it can be read and cleared
    EXPECT_EQ(wild.status, 5);
    EXPECT_EQ(wild.out, "DosFindFirst returned 5\n");
    EXPECT_EQ(literal.status, 5);
    EXPECT_EQ(literal.out, "DosFindFirst returned 5\n");
    EXPECT_TRUE(IsOld("shut/g"));
}

TEST_F(Unprivileged, StampsOfAnotherUsersFileAreRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a file of another user, which only root can make here";
    }
    testfiles::WriteFile(dir / "theirs", "x");
    ASSERT_EQ(chmod((dir / "theirs").c_str(), 0666), 0);  // writable, but not owned
    testfiles::SetStamps(dir / "theirs", kOldAccess, 111, kOldWrite, 222);
    const Outcome o = Run({"theirs", "wdate", "06-15-99", "12:00:00"});
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 5\n");
    EXPECT_TRUE(IsOld("theirs"));
}

TEST(ReadOnlyFileSystem, NothingChanges) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "ro").c_str(), 0755), 0);
    testfiles::WriteFile(dir / "src/a.txt", "a");
    testfiles::SetStamps(dir / "src/a.txt", kOldAccess, 111, kOldWrite, 222);
    const std::string mountRo =
        "mount --bind \"$1\" \"$2\" && mount -o remount,bind,ro \"$2\" && cd \"$2\"";
    const std::vector<std::string> probe = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                                            mountRo,   "sh", dir / "src",     dir / "ro"};
    std::string probeCommand;
    for (const std::string& w : probe) {
        probeCommand += "'" + w + "' ";
    }
    if (std::system((probeCommand + ">/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "cannot make a read-only bind mount in a private mount namespace here ("
                     << (geteuid() == 0 ? "mount namespaces are not allowed, as in a chroot"
                                        : "needs root or user namespaces")
                     << ")";
    }
    std::vector<std::string> wrapper = probe;
    wrapper[6] = mountRo + " && shift 2 && exec \"$@\"";
    const Outcome o = RewhenThrough(wrapper, dir.path(), {"*.txt", "wdate", "current"});
    EXPECT_EQ(o.status, 8);
    EXPECT_EQ(o.out, "DosOpen returned 19\n");
    EXPECT_TRUE(SameTime(StampsOf(dir / "src/a.txt").write, {kOldWrite, 222}));
}

TEST(AwkwardNames, AreChangedLikeAnyOther) {
    TempDir dir;
    const std::vector<std::string> names = {
        "with space", "new\nline", "tab\there",   "\xff\xfe not utf-8",
        "quote\"'",   "star*name", "percent%s%n", std::string(NAME_MAX, 'L'),
    };
    for (const std::string& n : names) {
        testfiles::WriteFile(dir / n, n);
        testfiles::SetStamps(dir / n, kOldAccess, 111, kOldWrite, 222);
    }
    const std::time_t newWrite = UtcSeconds(1996, 1, 20, 14, 30, 0);
    Outcome o = Rewhen(dir.path(), {"*", "wdate", "01-20-96", "14:30:00"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    for (const std::string& n : names) {
        EXPECT_EQ(StampsOf(dir / n).write.tv_sec, newWrite) << n;
        EXPECT_EQ(testfiles::ReadFile(dir / n), n);
    }
    // Each of them by its literal name too ("star*name" is a pattern, and matches itself).
    for (const std::string& n : names) {
        o = Rewhen(dir.path(), {n, "adate", "01-20-96", "14:30:00"});
        EXPECT_EQ(o.status, 0) << n;
        EXPECT_EQ(StampsOf(dir / n).access.tv_sec, newWrite) << n;
    }
}

TEST(AwkwardSizes, ALargeSparseFileKeepsItsSize) {
    TempDir dir;
    testfiles::WriteFile(dir / "big", "");
    ASSERT_EQ(truncate((dir / "big").c_str(), 5LL << 30), 0);
    const Outcome o = Rewhen(dir.path(), {"big", "wdate", "01-20-96", "14:30:00"});
    EXPECT_EQ(o.status, 0);
    struct stat st {};
    ASSERT_EQ(stat((dir / "big").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5LL << 30);
    EXPECT_EQ(st.st_mtime, UtcSeconds(1996, 1, 20, 14, 30, 0));
}

TEST(AwkwardSizes, APatternLongerThanThePathLimit) {
    TempDir dir;
    std::string deep;
    while (deep.size() <= PATH_MAX) {
        deep += "sub/";
    }
    for (const std::string& pattern : {deep + "*", deep + "name"}) {
        const Outcome o = Rewhen(dir.path(), {pattern, "wdate", "current"});
        EXPECT_EQ(o.status, 5);
        EXPECT_EQ(o.out, "DosFindFirst returned 206\n");
        EXPECT_EQ(o.err, "");
    }
}

// The directory read failing after its first part: the matches read so far are changed, then
// the search ends with its own status, 6, whatever the failure. ENOENT is what a share answers
// whose listing was lost with its connection, and what the C library's own reading of a
// directory takes for the end, which would answer 0 with the files after it never reached.
TEST(FailingDirectory, ASecondReadThatFailsEndsTheSearch) {
    if (RunsUnderEmulator()) {
        GTEST_SKIP() << "the emulator makes the system calls itself";
    }
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    struct Case {
        const char* error;
        const char* out;
    };
    for (const Case& c :
         {Case{"EIO", "DosFindNext returned 31\n"}, Case{"ENOENT", "DosFindNext returned 2\n"}}) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        // Far more entries than one read of the directory delivers (32 KiB, some 1000 of these).
        constexpr int kFiles = 3000;
        for (int i = 0; i < kFiles; ++i) {
            testfiles::WriteFile(dir / Name(i), "");
        }
        RunSetup setup;
        setup.binary = UnsanitizedRewhenBinary();  // the leak checker cannot run under a tracer
        setup.wrapper = {"strace", "-o", "/dev/null", "-e",
                         std::string("inject=getdents64:error=") + c.error + ":when=2"};
        setup.args = {"f*", "wdate", "01-20-96", "14:30:00"};
        const Outcome o = RunRewhen(dir.path(), setup);
        EXPECT_EQ(o.status, 6);
        EXPECT_EQ(o.out, c.out);
        int changed = 0;
        for (int i = 0; i < kFiles; ++i) {
            changed += StampsOf(dir / Name(i)).write.tv_sec == UtcSeconds(1996, 1, 20, 14, 30, 0);
        }
        EXPECT_GT(changed, 0);
        EXPECT_LT(changed, kFiles);
    }
}

// A system call filter that refuses statx with EPERM (the profiles of older container
// runtimes do; strace makes the same answer here): every status is read the older way, and
// the run changes what it would have changed, keeps what it was not asked to change, and
// refuses what needs the birth time, which it then cannot read, rather than taking none.
class StatxRefused : public testing::Test {
  protected:
    void SetUp() override {
        if (const char* why = WhyStatxCannotBeRefused()) {
            GTEST_SKIP() << why;
        }
        for (const char* name : {"a.txt", "b.txt", "target.dat", "other.dat"}) {
            testfiles::WriteFile(dir / name, name);
        }
        testfiles::SetStamps(dir / "a.txt", kOldAccess, 111111111, kOldWrite, 222222222);
        testfiles::SetStamps(dir / "b.txt", kOldAccess + 2, 333333333, kOldWrite + 200, 444444444);
        testfiles::SetStamps(dir / "target.dat", kOldAccess + 4, 555555555, kOldWrite + 400,
                             666666666);
        testfiles::SetStamps(dir / "other.dat", kOldAccess, 1, kOldWrite, 2);
        // Reached by a link, which the search looks at to see where it leads.
        ASSERT_EQ(symlink("target.dat", (dir / "link.txt").c_str()), 0);
        for (const char* name : {"a.txt", "b.txt", "target.dat", "other.dat"}) {
            before_.push_back(StampsOf(dir / name));
        }
    }

    Outcome Run(std::vector<std::string> args, const char* zone) {
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();  // the leak checker cannot run under a tracer
        run.wrapper = RefusingStatx();
        run.args = std::move(args);
        run.zone = zone;
        return RunRewhen(dir.path(), run);
    }

    // A run as Run makes it, with strace's `options` instead of its refusal of every statx,
    // and the calls traced (statx's) in the returned text.
    Outcome RunTracing(std::vector<std::string> args, const std::vector<std::string>& options,
                       std::string& calls) {
        const TempDir trace;
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.wrapper = {"strace", "-f", "-qq", "-o", trace / "calls", "-e", "trace=statx"};
        run.wrapper.insert(run.wrapper.end(), options.begin(), options.end());
        run.args = std::move(args);
        const Outcome o = RunRewhen(dir.path(), run);
        calls = testfiles::ReadFile(trace / "calls");
        return o;
    }

    const testfiles::Stamps& Before(const char* name) const {
        const std::vector<std::string> names = {"a.txt", "b.txt", "target.dat", "other.dat"};
        return before_[static_cast<std::size_t>(std::find(names.begin(), names.end(), name) -
                                                names.begin())];
    }

    TempDir dir;
    std::vector<testfiles::Stamps> before_;
};

TEST_F(StatxRefused, EveryMatchIsChangedAndTheOtherStampsKept) {
    // 14:30:59 at UTC+05:30, cut to two seconds: 09:00:58 UTC.
    const Outcome o = Run({"*.txt", "wdate", "01-20-96", "14:30:59"}, "<+0530>-5:30");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    for (const char* name : {"a.txt", "b.txt", "target.dat"}) {
        const testfiles::Stamps now = StampsOf(dir / name);
        EXPECT_TRUE(SameTime(now.write, {UtcSeconds(1996, 1, 20, 9, 0, 58), 0})) << name;
        EXPECT_TRUE(SameTime(now.access, Before(name).access)) << name;
        EXPECT_TRUE(SameTime(now.birth, Before(name).birth)) << name;
    }
    const testfiles::Stamps other = StampsOf(dir / "other.dat");
    EXPECT_TRUE(SameTime(other.write, Before("other.dat").write));
    EXPECT_TRUE(SameTime(other.access, Before("other.dat").access));
}

// What a run reads of a file's own stamps, through the older call: a date alone keeps each
// file's local time of day, and a copy takes the file's own stamp; a name without wildcards is
// looked up directly.
TEST_F(StatxRefused, EachFilesOwnStampsAreReadInLocalTime) {
    ASSERT_EQ(Run({"?.txt", "adate", "12-25-95"}, "EST5").status, 0);
    // a.txt's last access, 2001-02-03 04:05:07 UTC, is 23:05:06 the day before in UTC-5.
    EXPECT_TRUE(SameTime(StampsOf(dir / "a.txt").access, {UtcSeconds(1995, 12, 26, 4, 5, 6), 0}));
    EXPECT_TRUE(SameTime(StampsOf(dir / "b.txt").access, {UtcSeconds(1995, 12, 26, 4, 5, 8), 0}));
    EXPECT_TRUE(SameTime(StampsOf(dir / "a.txt").write, Before("a.txt").write));

    const Outcome copy = Run({"link.txt", "adate", "wdate"}, "EST5");
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(copy.out, "");
    const testfiles::Stamps target = StampsOf(dir / "target.dat");
    EXPECT_TRUE(SameTime(target.access, {Before("target.dat").write.tv_sec - 1, 0}));
    EXPECT_TRUE(SameTime(target.write, Before("target.dat").write));
}

// The refusal is found once: the first status refused and the probe that tells statx itself
// refused are the run's only statx calls, however many files it reads.
TEST_F(StatxRefused, IsFoundOnceARun) {
    std::string calls;
    const Outcome o = RunTracing({"*.txt", "wdate", "01-20-96", "14:30:00"},
                                 {"-e", "inject=statx:error=EPERM"}, calls);
    EXPECT_EQ(o.status, 0) << o.out;
    int made = 0;
    for (std::size_t at = calls.find("statx("); at != std::string::npos;
         at = calls.find("statx(", at + 1)) {
        ++made;
    }
    EXPECT_EQ(made, 2) << calls;
}

// One file's status answered with EPERM while statx itself is allowed is that file's own
// answer (a driver may give it): the run stops at it as at any file it may not use, and
// nothing is read another way.
TEST_F(StatxRefused, OneFilesOwnRefusalIsTold) {
    // Which statx is the open's read of the held file (the one that asks for the birth time)
    // is taken from a run that refuses nothing.
    std::string calls;
    ASSERT_EQ(RunTracing({"a.txt", "adate", "adate"}, {}, calls).status, 0);
    int held = 0;
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("statx(") != std::string::npos) {
            ++held;
            if (line.find("STATX_BTIME") != std::string::npos) {
                break;
            }
        }
    }
    const Outcome o =
        RunTracing({"a.txt", "wdate", "01-20-96", "14:30:00"},
                   {"-e", "inject=statx:error=EPERM:when=" + std::to_string(held)}, calls);
    EXPECT_EQ(o.status, 8);
    EXPECT_EQ(o.out, "DosOpen returned 5\n");
    EXPECT_TRUE(SameTime(StampsOf(dir / "a.txt").write, Before("a.txt").write));
}

// The birth time is what statx alone reports: without it the creation stamp is not known, and
// a copy of it is refused as one of a stamp the file does not keep, with nothing changed,
// where an allowed statx copies it.
TEST_F(StatxRefused, ACopyOfTheBirthTimeIsRefused) {
    if (!Before("a.txt").hasBirth) {
        GTEST_SKIP() << "the temporary directory's file system reports no birth time";
    }
    const Outcome o = Run({"a.txt", "wdate", "cdate"}, "UTC0");
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 50\n");
    EXPECT_TRUE(SameTime(StampsOf(dir / "a.txt").write, Before("a.txt").write));
    EXPECT_TRUE(SameTime(StampsOf(dir / "a.txt").access, Before("a.txt").access));
}

}  // namespace
