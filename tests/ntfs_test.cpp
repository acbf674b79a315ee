// The creation stamp on a real NTFS volume, mounted through the user-space NTFS driver.
//
// Each test makes a small image, formats it and mounts it; where that is not possible here
// (not root, no FUSE device, the tools missing) the test is reported skipped with the reason.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/doscalls.h"
#include "run_rewhen.h"
#include "test_files.h"
#include "volumes.h"

namespace {

using testfiles::SameTime;
using testfiles::StampsOf;
using testfiles::UtcSeconds;

constexpr std::int64_t kUnits = 10'000'000;
constexpr std::int64_t kEpochIn1601 = 11'644'473'600;

// The driver hands the attribute's 64-bit count over in the processor's own byte order.
std::int64_t CreationUnits(const std::string& path) {
    std::int64_t units = 0;
    if (getxattr(path.c_str(), "system.ntfs_crtime", &units, sizeof(units)) != 8) {
        ADD_FAILURE() << "no creation attribute on " << path;
        return 0;
    }
    return units;
}

bool SetCreationUnits(const std::string& path, std::int64_t units) {
    return setxattr(path.c_str(), "system.ntfs_crtime", &units, sizeof(units), 0) == 0;
}

std::int64_t UnitsOf(std::int64_t unixSeconds) {
    return (unixSeconds + kEpochIn1601) * kUnits;
}

class NtfsVolume : public testing::Test {
  protected:
    void SetUp() override {
        std::string whyNot;
        if (!volume_.Mount(NtfsKind(), whyNot)) {
            GTEST_SKIP() << whyNot;
        }
        mount_ = volume_.path();
        testfiles::WriteFile(mount_ + "/a.txt", "contents\n");
        testfiles::SetStamps(mount_ + "/a.txt", UtcSeconds(2001, 2, 3, 4, 5, 7), 123456700,
                             UtcSeconds(2010, 11, 12, 13, 14, 15), 987654300);
    }

    std::string File() const { return mount_ + "/a.txt"; }

    MountedVolume volume_;
    std::string mount_;
};

TEST_F(NtfsVolume, SetsTheCreationStampFromATypedDate) {
    const testfiles::Stamps before = StampsOf(File());
    const Outcome o = Rewhen(mount_, {"a.txt", "cdate", "01-20-96", "14:30:01"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(CreationUnits(File()), UnitsOf(UtcSeconds(1996, 1, 20, 14, 30, 0)));
    const testfiles::Stamps after = StampsOf(File());
    EXPECT_TRUE(SameTime(after.access, before.access));
    EXPECT_TRUE(SameTime(after.write, before.write));
    EXPECT_EQ(testfiles::ReadFile(File()), "contents\n");
}

TEST_F(NtfsVolume, SetsTheCreationStampToNow) {
    // A creation stamp made just now would already show the current pair and stay as it is.
    ASSERT_EQ(Rewhen(mount_, {"a.txt", "cdate", "01-01-90"}).status, 0);
    const std::int64_t start = std::time(nullptr);
    const Outcome o = Rewhen(mount_, {"*.txt", "CDATE", "current"});
    const std::int64_t end = std::time(nullptr);
    EXPECT_EQ(o.status, 0);
    const std::int64_t units = CreationUnits(File());
    EXPECT_EQ(units % (2 * kUnits), 0) << "a whole, even second";
    EXPECT_GE(units, UnitsOf(start - 2));
    EXPECT_LE(units, UnitsOf(end));
}

TEST_F(NtfsVolume, CopiesBetweenCreationAndTheOtherStamps) {
    ASSERT_EQ(Rewhen(mount_, {"a.txt", "cdate", "07-04-99", "09:08:07"}).status, 0);
    const testfiles::Stamps before = StampsOf(File());

    // The creation stamp read from the volume goes into the last-write stamp...
    EXPECT_EQ(Rewhen(mount_, {"a.txt", "wdate", "cdate"}).status, 0);
    EXPECT_EQ(StampsOf(File()).write.tv_sec, UtcSeconds(1999, 7, 4, 9, 8, 6));
    EXPECT_EQ(StampsOf(File()).write.tv_nsec, 0);
    EXPECT_TRUE(SameTime(StampsOf(File()).access, before.access));
    EXPECT_EQ(CreationUnits(File()), UnitsOf(UtcSeconds(1999, 7, 4, 9, 8, 6)));

    // ...and the last-access stamp into the creation stamp.
    EXPECT_EQ(Rewhen(mount_, {"a.txt", "cdate", "adate"}).status, 0);
    EXPECT_EQ(CreationUnits(File()), UnitsOf(UtcSeconds(2001, 2, 3, 4, 5, 6)));
    EXPECT_TRUE(SameTime(StampsOf(File()).access, before.access));
}

TEST_F(NtfsVolume, SamePairAndInvalidDatesLeaveTheCreationStamp) {
    const std::int64_t units = CreationUnits(File());  // sub-second, as the volume made it
    const testfiles::Stamps before = StampsOf(File());
    EXPECT_EQ(Rewhen(mount_, {"a.txt", "cdate", "cdate"}).status, 0);
    EXPECT_EQ(CreationUnits(File()), units);

    const Outcome o = Rewhen(mount_, {"a.txt", "cdate", "02-30-96", "10:00:00"});
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n");
    EXPECT_EQ(CreationUnits(File()), units);
    EXPECT_TRUE(SameTime(StampsOf(File()).write, before.write));
    EXPECT_TRUE(SameTime(StampsOf(File()).access, before.access));
}

// Where a system call filter refuses statx with EPERM, no birth time can be read, but this
// driver's attribute still holds the creation stamp: it is set from a typed date, read for a
// copy, and the stamps not asked for are kept.
TEST_F(NtfsVolume, WhereStatxIsRefusedTheCreationStampIsStillSetAndCopied) {
    if (const char* why = WhyStatxCannotBeRefused()) {
        GTEST_SKIP() << why;
    }
    const testfiles::Stamps before = StampsOf(File());
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.wrapper = RefusingStatx();
    run.zone = "EST5";
    run.args = {"a.txt", "cdate", "01-20-96", "14:30:01"};
    Outcome o = RunRewhen(mount_, run);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(CreationUnits(File()), UnitsOf(UtcSeconds(1996, 1, 20, 19, 30, 0)));
    EXPECT_TRUE(SameTime(StampsOf(File()).access, before.access));
    EXPECT_TRUE(SameTime(StampsOf(File()).write, before.write));

    run.args = {"*.txt", "wdate", "cdate"};
    o = RunRewhen(mount_, run);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(SameTime(StampsOf(File()).write, {UtcSeconds(1996, 1, 20, 19, 30, 0), 0}));
    EXPECT_TRUE(SameTime(StampsOf(File()).access, before.access));
    EXPECT_EQ(CreationUnits(File()), UnitsOf(UtcSeconds(1996, 1, 20, 19, 30, 0)));
}

// A creation stamp that was set and then not seen to be stored is put back; a put-back that
// fails, or that cannot be read back, gives the one code after which the file may hold a
// changed stamp (29). The fourth read of the attribute is the set's read-back (the first three:
// the device's probe, the record, the value kept for the put-back).
TEST_F(NtfsVolume, AFailedCreationPutBackIsToldApartFromARefusal) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    const std::int64_t units = CreationUnits(File());
    struct Case {
        const char* what;
        std::vector<std::string> injects;
        const char* out;
        bool changed;  // the file was left holding the new creation stamp
    };
    const Case cases[] = {
        {"the read-back fails, the put-back holds",
         {"inject=fgetxattr:error=EIO:when=4"},
         "DosSetfileInfo returned 87\n",
         false},
        {"the put-back is refused",
         {"inject=fgetxattr:error=EIO:when=4", "inject=fsetxattr:error=EIO:when=2"},
         "DosSetfileInfo returned 29\n",
         true},
        {"the put-back cannot be read back",
         {"inject=fgetxattr:error=EIO:when=4..5"},
         "DosSetfileInfo returned 29\n",
         false},
        {"the put-back answers success and stores nothing",
         {"inject=fgetxattr:error=EIO:when=4", "inject=fsetxattr:retval=0:when=2"},
         "DosSetfileInfo returned 29\n",
         true},
    };
    for (const Case& c : cases) {
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"a.txt", "cdate", "01-20-96", "14:30:00"};
        run.wrapper = InjectingFaults("fgetxattr,fsetxattr", c.injects);
        const Outcome o = RunRewhen(mount_, run);
        EXPECT_EQ(o.status, 9) << c.what;
        EXPECT_EQ(o.out, c.out) << c.what;
        const std::int64_t asked = UnitsOf(UtcSeconds(1996, 1, 20, 14, 30, 0));
        EXPECT_EQ(CreationUnits(File()), c.changed ? asked : units) << c.what;
        ASSERT_TRUE(SetCreationUnits(File(), units)) << "cannot restore the creation stamp";
    }
}

// From here on, every call that sets a file's last-access and last-write times fails with EIO,
// as a failing device would make it; every other call goes through.
bool FailTimeSetting() {
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#ifdef __NR_utimensat_time64
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_utimensat_time64, 2, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_utimensat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
    };
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// One record that changes the creation and the last-write pair: the creation stamp is set
// first, and when the last write then cannot be set, it is put back as it was.
TEST_F(NtfsVolume, ACreationStampIsPutBackWhenTheOtherStampsFail) {
    if (RunsUnderEmulator()) {
        GTEST_SKIP() << "the emulator makes the system calls itself, with the numbers of "
                        "another architecture than the filter's";
    }
    const std::int64_t units = CreationUnits(File());
    const testfiles::Stamps before = StampsOf(File());
    const pid_t child = fork();
    if (child == 0) {
        HFILE file = 0;
        ULONG action = 0;
        FILESTATUS3 record{};
        if (DosOpen(File().c_str(), &file, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_WRITEONLY,
                    nullptr) != NO_ERROR ||
            DosQueryFileInfo(file, FIL_STANDARD, &record, sizeof(record)) != NO_ERROR ||
            !FailTimeSetting()) {
            _exit(100);
        }
        record.fdateCreation = FDATE{(16 << 9) | (1 << 5) | 20};  // 1996-01-20
        record.fdateLastWrite = FDATE{(16 << 9) | (1 << 5) | 20};
        const APIRET rc = DosSetFileInfo(file, FIL_STANDARD, &record, sizeof(record));
        _exit(static_cast<int>(rc & 0x7F));
    }
    ASSERT_GT(child, 0);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    ASSERT_NE(WEXITSTATUS(wstatus), 100) << "could not open the file or install the filter";
    EXPECT_EQ(WEXITSTATUS(wstatus), static_cast<int>(ERROR_GEN_FAILURE));
    EXPECT_EQ(CreationUnits(File()), units);
    EXPECT_TRUE(SameTime(StampsOf(File()).write, before.write));
    EXPECT_TRUE(SameTime(StampsOf(File()).access, before.access));
}

}  // namespace
