// The command on the file systems where users keep files besides ext4: what status 0 promises
// (the asked stamp stored, every other stamp as it was) checked on the real file system, after
// a remount where a driver could hold in memory what it did not store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run_rewhen.h"
#include "test_files.h"
#include "volumes.h"

namespace {

using testfiles::SameTime;
using testfiles::StampsOf;
using testfiles::UtcSeconds;

const std::time_t kOldAccess = UtcSeconds(2001, 2, 3, 4, 5, 6);
const std::time_t kOldWrite = UtcSeconds(2010, 11, 12, 13, 14, 16);

// Makes `path` a file with known contents and old stamps, to the whole second.
void MakeOld(const std::string& path) {
    testfiles::WriteFile(path, "contents\n");
    testfiles::SetStamps(path, kOldAccess, 0, kOldWrite, 0);
}

// A wrapper that runs rewhen with the preload of fail_step.c making its `step` of the file
// named `file` fail; for RunSetup::wrapper, with UnsanitizedRewhenBinary().
std::vector<std::string> FailingStep(const std::string& file, const std::string& step) {
    return {"env", "LD_PRELOAD=" FAIL_STEP_LIBRARY, "REWHEN_TEST_FAIL_FILE=" + file,
            "REWHEN_TEST_FAIL_STEP=" + step};
}

class OnVolume : public testing::TestWithParam<const VolumeKind*> {
  protected:
    void SetUp() override {
        std::string whyNot;
        if (!volume_.Mount(*GetParam(), whyNot)) {
            GTEST_SKIP() << whyNot;
        }
    }

    // Whether `after` is the stamp `before` that was handed back unchanged, as exactly as this
    // file system keeps such a stamp.
    bool Kept(const struct timespec& after, const struct timespec& before) const {
        return GetParam()->nanoseconds ? SameTime(after, before) : after.tv_sec == before.tv_sec;
    }

    // A file of the volume with known old stamps (the fractions given, in nanoseconds).
    std::string Make(const std::string& name, long accessNs, long writeNs) {
        const std::string file = volume_ / name;
        testfiles::WriteFile(file, "contents\n");
        testfiles::SetStamps(file, UtcSeconds(2001, 2, 3, 4, 5, 6), accessNs,
                             UtcSeconds(2010, 11, 12, 13, 14, 16), writeNs);
        return file;
    }

    MountedVolume volume_;
};

TEST_P(OnVolume, TheAskedStampIsStoredAndTheOtherKept) {
    const std::string file = Make("a.txt", 123456700, 987654300);
    const testfiles::Stamps before = StampsOf(file);

    // New York in January is five hours behind UTC.
    Outcome o =
        Rewhen(volume_.path(), {"a.txt", "adate", "01-20-96", "14:30:00"}, "America/New_York");
    EXPECT_EQ(o.status, 0) << o.out;
    const struct timespec access { UtcSeconds(1996, 1, 20, 19, 30, 0), 0 };
    EXPECT_TRUE(SameTime(StampsOf(file).access, access));
    EXPECT_TRUE(Kept(StampsOf(file).write, before.write)) << StampsOf(file).write.tv_sec;

    o = Rewhen(volume_.path(), {"*.txt", "wdate", "07-04-99", "09:08:06"}, "Asia/Kolkata");
    EXPECT_EQ(o.status, 0) << o.out;
    const struct timespec write { UtcSeconds(1999, 7, 4, 3, 38, 6), 0 };
    EXPECT_TRUE(SameTime(StampsOf(file).write, write)) << StampsOf(file).write.tv_sec;
    EXPECT_TRUE(SameTime(StampsOf(file).access, access)) << StampsOf(file).access.tv_sec;

    // A copy of one stamp into the other.
    o = Rewhen(volume_.path(), {"a.txt", "adate", "wdate"}, "Asia/Kolkata");
    EXPECT_EQ(o.status, 0) << o.out;

    ASSERT_TRUE(volume_.Remount());
    EXPECT_TRUE(SameTime(StampsOf(file).write, write)) << StampsOf(file).write.tv_sec;
    EXPECT_TRUE(SameTime(StampsOf(file).access, write)) << StampsOf(file).access.tv_sec;
    EXPECT_EQ(testfiles::ReadFile(file), "contents\n");
}

// A stamp just inside the words' range in the zone asked for, which a FAT-family volume
// cannot hold: there the run is refused and nothing changes; every other file system holds it
// exactly, and answers 0.
TEST_P(OnVolume, AStampNotHeldIsRefusedWithNothingChanged) {
    const std::string file = Make("y.txt", 0, 0);
    const testfiles::Stamps before = StampsOf(file);
    // 1979-12-31 20:00 UTC: before 1980 on a volume that keeps UTC (FAT, exFAT).
    const Outcome o =
        Rewhen(volume_.path(), {"y.txt", "wdate", "01-01-80", "05:00:00"}, "Asia/Tokyo");
    ASSERT_TRUE(volume_.Remount());
    const testfiles::Stamps after = StampsOf(file);
    if (GetParam()->refusesBefore1980) {
        EXPECT_EQ(o.status, 9);
        EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n");
        EXPECT_TRUE(Kept(after.write, before.write));
    } else {
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(after.write.tv_sec, UtcSeconds(1979, 12, 31, 20, 0, 0));
    }
    EXPECT_TRUE(Kept(after.access, before.access));
}

// Where a system call filter refuses statx with EPERM (older container runtimes), every
// status is read the older way, without mount ids: each mount is told by its device and
// judged by its type as before, and a run stores what it was asked and keeps the rest.
TEST_P(OnVolume, WhereStatxIsRefusedTheAskedStampIsStoredAndTheOtherKept) {
    if (const char* why = WhyStatxCannotBeRefused()) {
        GTEST_SKIP() << why;
    }
    const std::string file = Make("a.txt", 123456700, 987654300);
    const testfiles::Stamps before = StampsOf(file);
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.wrapper = RefusingStatx();
    run.args = {"*.txt", "adate", "01-20-96", "14:30:00"};
    run.zone = "America/New_York";
    const Outcome o = RunRewhen(volume_.path(), run);
    EXPECT_EQ(o.status, 0) << o.out;
    ASSERT_TRUE(volume_.Remount());
    const struct timespec access { UtcSeconds(1996, 1, 20, 19, 30, 0), 0 };
    EXPECT_TRUE(SameTime(StampsOf(file).access, access)) << StampsOf(file).access.tv_sec;
    EXPECT_TRUE(Kept(StampsOf(file).write, before.write)) << StampsOf(file).write.tv_sec;
    EXPECT_EQ(testfiles::ReadFile(file), "contents\n");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OnVolume,
                         testing::Values(&Ext4Kind(), &Ext4WithoutTypesKind(), &XfsKind(),
                                         &BtrfsKind(), &TmpfsKind(), &NtfsKind(), &NtfsLoopKind(),
                                         &ExfatFuseKind(), &OverlayKind(), &SshfsKind(),
                                         &Fuse2fsKind(), &Fuse2fsRelativeKind(),
                                         &BindfsOverExfatFuseKind()),
                         [](const testing::TestParamInfo<const VolumeKind*>& info) {
                             return std::string(info.param->name);
                         });

// A volume of one kind, mounted for each test; skipped with the reason where it cannot be.
template <const VolumeKind& (*Kind)()>
class MountedFor : public testing::Test {
  protected:
    void SetUp() override {
        std::string whyNot;
        if (!volume_.Mount(Kind(), whyNot)) {
            GTEST_SKIP() << whyNot;
        }
    }
    MountedVolume volume_;
};

// exFAT through its driver in user space: a change whose other time is left out is dropped by
// it, and a stamp before 1980 in its own zone is stored as 1980.
using ExfatFuse = MountedFor<ExfatFuseKind>;

TEST_F(ExfatFuse, AStampBefore1980InTheVolumesZoneIsRefused) {
    const std::string file = volume_ / "y.txt";
    MakeOld(file);
    Outcome o = Rewhen(volume_.path(), {"y.txt", "wdate", "01-01-80", "05:00:00"}, "Asia/Tokyo");
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n");
    // Later on the same day it is held, and stored.
    o = Rewhen(volume_.path(), {"y.txt", "wdate", "01-01-80", "23:00:00"}, "Asia/Tokyo");
    EXPECT_EQ(o.status, 0) << o.out;
    ASSERT_TRUE(volume_.Remount());
    EXPECT_EQ(StampsOf(file).write.tv_sec, UtcSeconds(1980, 1, 1, 14, 0, 0));
    EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess);
}

// The range that every FAT-family volume holds, whatever zone its driver keeps: a stamp one
// step outside either end is refused with nothing changed, the end itself is stored; checked
// after a remount, since the driver shows what was asked until then.
TEST_F(ExfatFuse, TheRangeHeldEverywhereIsKeptToItsEnds) {
    const std::string file = volume_ / "r.txt";
    struct Case {
        const char* date;
        const char* time;
        bool stored;
        std::time_t instant;
    };
    const Case cases[] = {
        {"01-01-80", "11:59:58", false, 0},
        {"01-01-80", "12:00:00", true, UtcSeconds(1980, 1, 1, 12, 0, 0)},
        {"12-31-207", "09:59:58", true, UtcSeconds(2107, 12, 31, 9, 59, 58)},
        {"12-31-207", "10:00:00", false, 0},
    };
    for (const Case& c : cases) {
        MakeOld(file);
        const Outcome o = Rewhen(volume_.path(), {"r.txt", "wdate", c.date, c.time});
        ASSERT_TRUE(volume_.Remount());
        const std::string what = std::string(c.date) + " " + c.time;
        if (c.stored) {
            EXPECT_EQ(o.status, 0) << what << ": " << o.out;
            EXPECT_EQ(StampsOf(file).write.tv_sec, c.instant) << what;
        } else {
            EXPECT_EQ(o.status, 9) << what;
            EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n") << what;
            EXPECT_EQ(StampsOf(file).write.tv_sec, kOldWrite) << what;
        }
        EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess) << what;
    }
}

// Each file is judged by its own device's file system, not by the first file's, nor by the
// major number alone (a loop-mounted ext4 and a FAT driver given a loop device share it): in a
// directory of regular files, a link to a file on exFAT in user space is listed after some of
// them, and a stamp that exFAT does not hold everywhere must still be refused there.
class LinkToAnotherDevice : public testing::TestWithParam<const VolumeKind*> {
  protected:
    void SetUp() override {
        std::string whyNot;
        if (!fat_.Mount(ExfatFuseKind(), whyNot) || !here_.Mount(*GetParam(), whyNot)) {
            GTEST_SKIP() << whyNot;
        }
    }
    MountedVolume fat_;
    MountedVolume here_;
};

TEST_P(LinkToAnotherDevice, IsJudgedByTheFileSystemItLeadsTo) {
    const std::string target = fat_ / "far.txt";
    MakeOld(target);
    // The link, then regular files until the directory lists one of them before it: a memory
    // file system lists the newest first, ext4 by a hash of the names with a seed of the
    // volume's own, so the link is also renamed while it stays first.
    std::string link = "link.txt";
    ASSERT_EQ(symlink(target.c_str(), (here_ / link).c_str()), 0);
    const auto firstMatch = [this]() {
        for (const std::string& name : testfiles::DirectoryOrder(here_.path())) {
            if (name.ends_with(".txt")) {
                return name;
            }
        }
        return std::string();
    };
    for (int i = 0; i < 40 && (i < 4 || firstMatch() == link); ++i) {
        MakeOld(here_ / ("near" + std::to_string(i) + ".txt"));
        if (firstMatch() == link) {
            const std::string renamed = "link" + std::to_string(i) + ".txt";
            ASSERT_EQ(rename((here_ / link).c_str(), (here_ / renamed).c_str()), 0);
            link = renamed;
        }
    }
    ASSERT_NE(firstMatch(), link) << "the link is still listed first";
    // 1980-01-01 05:00 UTC: held by ext4 and tmpfs, but not by every FAT volume.
    const Outcome o = Rewhen(here_.path(), {"*.txt", "wdate", "01-01-80", "05:00:00"});
    EXPECT_EQ(o.status, 13) << o.out;
    EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n");
    ASSERT_TRUE(fat_.Remount());
    EXPECT_EQ(StampsOf(target).write.tv_sec, kOldWrite);
    // The regular files before the link were changed.
    for (const std::string& name : testfiles::DirectoryOrder(here_.path())) {
        if (name == link) {
            break;
        }
        if (!name.ends_with(".txt")) {
            continue;
        }
        EXPECT_EQ(StampsOf(here_ / name).write.tv_sec, UtcSeconds(1980, 1, 1, 5, 0, 0)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LinkToAnotherDevice,
                         testing::Values(&TmpfsKind(), &Ext4Kind()),
                         [](const testing::TestParamInfo<const VolumeKind*>& info) {
                             return std::string(info.param->name);
                         });

// A status that leaves out the last access (as some drivers' does) on a file system in user
// space, where the stamp not asked for is otherwise handed back as read: a stamp that was not
// read is never handed back, neither with the set nor in its read-back.
using NtfsHiddenAccess = MountedFor<NtfsKind>;

TEST_F(NtfsHiddenAccess, AStampTheStatusLeftOutIsNeverHandedBack) {
    if (const char* why = WhyNoPreload(false)) {
        GTEST_SKIP() << why;
    }
    const std::string file = volume_ / "a.txt";
    MakeOld(file);
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"a.txt", "wdate", "01-20-96", "14:30:00"};
    run.wrapper = {"env", "LD_PRELOAD=" HIDE_ACCESS_LIBRARY};
    const Outcome o = RunRewhen(volume_.path(), run);
    EXPECT_EQ(o.status, 0) << o.out;
    ASSERT_TRUE(volume_.Remount());
    EXPECT_EQ(StampsOf(file).write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0));
    EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess)
        << "the last access that was never read was handed back as "
        << StampsOf(file).access.tv_sec;
}

// A mount whose type cannot be told (its statfs fails) is judged carefully even where its files
// offer the NTFS driver's creation attribute: only a driver in user space that offers it is
// known to be that driver. On ntfs-3g, whose statfs is made to fail, the attribute still sets
// the creation stamp, but a last write that not every FAT volume holds (1980-01-01 05:00 UTC)
// is refused with nothing changed, where the mount known as what it is stores it.
using NtfsUnknownType = MountedFor<NtfsKind>;

TEST_F(NtfsUnknownType, IsJudgedCarefullyThoughItsFilesOfferTheAttribute) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    struct Case {
        const char* what;
        bool statfsFails;
        const char* field;
        const char* time;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {"known as a driver in user space", false, "wdate", "05:00:00", 0, ""},
        {"of no known type", true, "wdate", "05:00:00", 9, "DosSetfileInfo returned 87\n"},
        {"of no known type, its creation stamp", true, "cdate", "13:00:00", 0, ""},
    };
    const std::string file = volume_ / "u.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeOld(file);
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"u.txt", c.field, "01-01-80", c.time};
        if (c.statfsFails) {
            run.wrapper = InjectingFaults("%%statfs", {"inject=%%statfs:error=EIO"});
        }
        const Outcome o = RunRewhen(volume_.path(), run);
        EXPECT_EQ(o.status, c.status) << o.out;
        EXPECT_EQ(o.out, c.out);
        ASSERT_TRUE(volume_.Remount());
        const bool wrote = std::string(c.field) == "wdate" && c.status == 0;
        EXPECT_EQ(StampsOf(file).write.tv_sec, wrote ? UtcSeconds(1980, 1, 1, 5, 0, 0) : kOldWrite);
        EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess);
    }
}

// An SFTP mount keeps no creation stamp: a copy of it into another stamp has nothing to copy,
// and is refused with nothing changed rather than answered 0 with nothing done.
using Sshfs = MountedFor<SshfsKind>;

TEST_F(Sshfs, ACopyOfTheCreationStampItDoesNotKeepIsRefused) {
    const std::string file = volume_ / "a.txt";
    MakeOld(file);
    for (const char* target : {"wdate", "adate"}) {
        const Outcome o = Rewhen(volume_.path(), {"a.txt", target, "cdate"}, "Asia/Kolkata");
        EXPECT_EQ(o.status, 9) << target;
        EXPECT_EQ(o.out, "DosSetfileInfo returned 50\n") << target;
    }
    ASSERT_TRUE(volume_.Remount());
    EXPECT_EQ(StampsOf(file).write.tv_sec, kOldWrite);
    EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess);
}

// How often a run over four files asks the file system of `volume` for the NTFS driver's
// creation attribute.
int NtfsAttributeQuestions(const MountedVolume& volume) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        testfiles::WriteFile(volume / name, "contents\n");
    }
    const testfiles::TempDir trace;
    const std::string log = trace / "calls";
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();  // the leak checker cannot run under a tracer
    run.args = {"*.txt", "wdate", "01-20-96", "14:30:00"};
    run.wrapper = {"strace", "-f", "-qq", "-o", log, "-e", "trace=fgetxattr"};
    const Outcome o = RunRewhen(volume.path(), run);
    EXPECT_EQ(o.status, 0) << o.out;
    const std::string calls = testfiles::ReadFile(log);
    int asked = 0;
    for (std::size_t at = calls.find("fgetxattr("); at != std::string::npos;
         at = calls.find("fgetxattr(", at + 1)) {
        ++asked;
    }
    return asked;
}

// A driver in user space that names no subtype is asked once per run whether it keeps the
// creation stamp in the NTFS driver's attribute, not once per file: each question is a round
// trip to the driver. One that its subtype names (sshfs) is known not to, and is never asked.
using ExfatFuseProbe = MountedFor<ExfatFuseKind>;
using SshfsProbe = MountedFor<SshfsKind>;

TEST_F(ExfatFuseProbe, TheCreationWayIsAskedOncePerMount) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    EXPECT_EQ(NtfsAttributeQuestions(volume_), 1);
}

TEST_F(SshfsProbe, ADriverKnownByItsSubtypeIsNotAsked) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    EXPECT_EQ(NtfsAttributeQuestions(volume_), 0);
}

// The longest name a file system holds: 255 UTF-16 units on NTFS and the FAT family (765 bytes
// of UTF-8 for characters of three bytes, far past 255 bytes), 255 bytes elsewhere.
struct LongestName {
    const VolumeKind& (*kind)();
    int cjk;  // how many characters of three bytes, one UTF-16 unit each, make it
};

// `count` CJK characters: three bytes, one UTF-16 unit each.
std::string Cjk(int count) {
    std::string name;
    for (int i = 0; i < count; ++i) {
        name += "\xE6\x97\xA5";
    }
    return name;
}

// Names up to the longest each file system holds are changed like any other: by a pattern, by
// the name itself and beside short names; one past it cannot be made, and typed as a name it
// is refused as too long.
class LongNames : public testing::TestWithParam<LongestName> {
  protected:
    void SetUp() override {
        std::string whyNot;
        if (!volume_.Mount(GetParam().kind(), whyNot)) {
            GTEST_SKIP() << whyNot;
        }
        std::string faces;
        for (int i = 0; i < 62; ++i) {
            faces += "\xF0\x9F\x98\x80";  // U+1F600: four bytes, two UTF-16 units
        }
        // The longest, one with four-byte characters, a short one.
        names_ = {Cjk(GetParam().cjk), faces + ".txt", "a.txt"};
        for (const std::string& name : names_) {
            MakeOld(volume_ / name);
        }
    }
    MountedVolume volume_;
    std::vector<std::string> names_;
};

TEST_P(LongNames, AreChangedLikeAnyOther) {
    struct Case {
        std::string pattern;
        std::vector<std::size_t> changed;  // of names_
        const char* date;
    };
    const Case cases[] = {
        {"*", {0, 1, 2}, "01-20-96"},
        {names_[0], {0}, "02-21-97"},
        {"\xE6\x97\xA5*", {0}, "03-22-98"},
        {"\xF0\x9F\x98\x80?*.txt", {1}, "04-23-99"},
    };
    for (const Case& c : cases) {
        const Outcome o = Rewhen(volume_.path(), {c.pattern, "wdate", c.date, "14:30:00"});
        EXPECT_EQ(o.status, 0) << c.pattern.size() << " bytes: " << o.out;
        EXPECT_EQ(o.out, "");
        for (const std::size_t i : c.changed) {
            EXPECT_EQ(StampsOf(volume_ / names_[i]).write.tv_sec % 86400, 14 * 3600 + 30 * 60)
                << "name of " << names_[i].size() << " bytes, pattern " << c.pattern.size();
        }
    }
    const std::string pastIt = Cjk(GetParam().cjk + 1);
    const int made = open((volume_ / pastIt).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_EQ(made, -1) << "a name of " << pastIt.size() << " bytes was made";
    const Outcome o = Rewhen(volume_.path(), {pastIt, "wdate", "05-24-00", "14:30:00"});
    EXPECT_EQ(o.status, 5);
    EXPECT_EQ(o.out, "DosFindFirst returned 206\n");
    ASSERT_TRUE(volume_.Remount());
    EXPECT_EQ(StampsOf(volume_ / names_[0]).write.tv_sec, UtcSeconds(1998, 3, 22, 14, 30, 0))
        << "the name of " << names_[0].size() << " bytes";
    EXPECT_EQ(StampsOf(volume_ / names_[1]).write.tv_sec, UtcSeconds(1999, 4, 23, 14, 30, 0));
    EXPECT_EQ(StampsOf(volume_ / names_[2]).write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0));
    for (const std::string& name : names_) {
        EXPECT_EQ(StampsOf(volume_ / name).access.tv_sec, kOldAccess);
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LongNames,
                         testing::Values(LongestName{&NtfsKind, 255},
                                         LongestName{&ExfatFuseKind, 255},
                                         LongestName{&Ext4Kind, 85}),
                         [](const testing::TestParamInfo<LongestName>& info) {
                             return std::string(info.param.kind().name);
                         });

}  // namespace

namespace {

// Another program that changes the stamp not asked for between a run's set and its read-back,
// on a file system that honours a time left out (overlay): the run's own change held, so it
// answers 0, and the other program's change is kept, not undone as a failed set's would be.
// Its instant is outside the seconds of the set and its read-back, before them or after them
// (ten minutes ahead, which no read-back held up for two seconds reaches), so it is not taken
// for the present that a driver stores for a time left out.
using OverlayMeanwhile = MountedFor<OverlayKind>;

TEST_F(OverlayMeanwhile, AChangeOfTheOtherStampAfterTheSetIsNotTheRunsToUndo) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    struct Case {
        const char* what;
        std::time_t meanwhile;
    };
    const Case cases[] = {
        {"an instant before the set", UtcSeconds(2001, 2, 3, 0, 0, 0)},
        {"an instant after the read-back", std::time(nullptr) + 600},
    };
    const std::string file = volume_ / "f.txt";
    for (const Case& c : cases) {
        MakeOld(file);
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"f.txt", "wdate", "01-20-96", "14:30:00"};
        // Held up just after its set, before the read-back.
        run.wrapper = {"strace",    "-f", "-o",
                       "/dev/null", "-e", "inject=utimensat,?utimensat_time64:delay_exit=2000000"};
        const int pid = SpawnRewhen(volume_.path(), run);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(OpenedWithin20s(pid, file)) << c.what;
        // Until the set is done, its last write is the old one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (StampsOf(file).write.tv_sec == kOldWrite &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const testfiles::Stamps set = StampsOf(file);
        testfiles::SetStamps(file, c.meanwhile, 0, set.write.tv_sec, set.write.tv_nsec);
        int wstatus = 0;
        EXPECT_EQ(waitpid(pid, &wstatus, WNOHANG), 0)
            << c.what << ": the run was not held up after its set";
        ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), 0) << c.what;
        ASSERT_TRUE(volume_.Remount());
        const testfiles::Stamps after = StampsOf(file);
        EXPECT_EQ(after.write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0)) << c.what;
        EXPECT_EQ(after.access.tv_sec, c.meanwhile)
            << c.what << ": the other program's last access was undone";
    }
}

// A driver that stores the present for a time left out of a set, where the driver is trusted to
// honour it (overlay stands for such a file system, a preloaded library for the driver): the
// stamp not asked for moved, so the set is refused with both stamps put back, as they were.
using OverlayOmitAsNow = MountedFor<OverlayKind>;

TEST_F(OverlayOmitAsNow, AStampLeftOutThatMovesToThePresentIsPutBack) {
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    const std::string file = volume_ / "f.txt";
    for (const char* asked : {"wdate", "adate"}) {
        MakeOld(file);
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"f.txt", asked, "01-20-96", "14:30:00"};
        run.wrapper = {"env", "LD_PRELOAD=" OMIT_AS_NOW_LIBRARY};
        const Outcome o = RunRewhen(volume_.path(), run);
        EXPECT_EQ(o.status, 9) << asked;
        EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n") << asked;
        ASSERT_TRUE(volume_.Remount());
        EXPECT_EQ(StampsOf(file).write.tv_sec, kOldWrite) << asked;
        EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess) << asked;
    }
}

// The same volume seen through a second driver in user space (bindfs over exfat-fuse): a
// stamp that the FAT driver below cannot hold is refused, nothing changed, even though the
// driver on top shows what was asked until the volume below is mounted again.
using BindfsOverExfat = MountedFor<BindfsOverExfatFuseKind>;

TEST_F(BindfsOverExfat, ADriverThatNamesNoSubtypeGetsTheCarefulRange) {
    const std::string file = volume_ / "h";
    MakeOld(file);
    const Outcome o = Rewhen(volume_.path(), {"h", "wdate", "01-01-80", "00:00:00"}, "Etc/GMT-14");
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n");
    // The first instant every FAT volume holds is stored.
    const Outcome held = Rewhen(volume_.path(), {"h", "adate", "01-01-80", "12:00:00"}, "UTC0");
    EXPECT_EQ(held.status, 0) << held.out;
    ASSERT_TRUE(volume_.Remount());
    EXPECT_EQ(StampsOf(file).write.tv_sec, kOldWrite);
    EXPECT_EQ(StampsOf(file).access.tv_sec, UtcSeconds(1980, 1, 1, 12, 0, 0));
}

// rclone's mount shows the last write as the last access, whatever its remote keeps: a change
// of the last write is stored (the last access shown follows it, which is no fault of the
// set), and one of the last access is refused as not supported, nothing changed.
using Rclone = MountedFor<RcloneKind>;

TEST_F(Rclone, TheLastAccessFollowsTheLastWrite) {
    const std::string file = volume_ / "a.txt";
    testfiles::WriteFile(file, "contents\n");
    const Outcome write =
        Rewhen(volume_.path(), {"a.txt", "wdate", "01-20-96", "14:30:00"}, "America/New_York");
    EXPECT_EQ(write.status, 0) << write.out;
    const Outcome access =
        Rewhen(volume_.path(), {"a.txt", "adate", "07-04-99", "09:08:06"}, "America/New_York");
    EXPECT_EQ(access.status, 9);
    EXPECT_EQ(access.out, "DosSetfileInfo returned 50\n");
    ASSERT_TRUE(volume_.Remount());
    EXPECT_EQ(StampsOf(file).write.tv_sec, UtcSeconds(1996, 1, 20, 19, 30, 0));
    EXPECT_EQ(testfiles::ReadFile(file), "contents\n");
}

// A FAT driver in user space that a normal user started on an image file of their own, and
// rewhen run by that user: the mount is judged by what the system tells of it as for root's,
// so a stamp that not every FAT volume holds is refused before any set, and a set answers 0
// only where the driver stored it.
TEST(FuseFatOfAUser, IsJudgedAsAnyDriverInUserSpace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "making /dev/fuse open to a normal user in a namespace of its own needs "
                        "root";
    }
    for (const char* tool : {"fusefat", "fusermount", "mkfs.vfat", "unshare", "setpriv"}) {
        if (!Quietly(std::string("command -v ") + tool)) {
            GTEST_SKIP() << tool
                         << " is not installed (Debian packages fusefat, fuse3, dosfstools, "
                            "util-linux)";
        }
    }
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    if (RunsUnderEmulator()) {
        GTEST_SKIP() << "the tracer is this machine's, not the emulated one's";
    }
    const struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user 'nobody' to run as";
    }
    if (!Quietly("unshare -m --propagation private true")) {
        GTEST_SKIP() << "no mount namespace of its own can be made here (in a chroot, / is no "
                        "mount point)";
    }
    const testfiles::TempDir work;
    ASSERT_TRUE(Quietly("cd '" + work.path() +
                        "' && truncate -s 32M fat.img && mkfs.vfat fat.img " +
                        "&& mkdir m dev out && chown " + std::to_string(nobody->pw_uid) +
                        " fat.img m out && chmod 755 ."));
    const std::string rewhen = CopyForAnotherUser(UnsanitizedRewhenBinary(), work.path());
    if (!Quietly("setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" +
                 std::to_string(nobody->pw_gid) + " --clear-groups test -x '" + rewhen + "'")) {
        GTEST_SKIP() << "'nobody' cannot reach " << work.path()
                     << " (is TMPDIR in a directory only its owner may enter?)";
    }
    const std::string script = USER_FUSE_FAT_SCRIPT;
    const std::string command = "unshare -m --propagation private bash '" + script + "' '" +
                                work.path() + "' '" + rewhen + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::string> said;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const std::size_t space = text.find(' ');
        if (space != std::string::npos) {
            said[text.substr(0, space)] = text.substr(space + 1, text.size() - space - 2);
        }
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    if (said["mounted"] == "no") {
        GTEST_SKIP() << "fusefat could not mount the image as 'nobody'";
    }
    ASSERT_EQ(said["owner"], std::to_string(nobody->pw_uid)) << "the mount is not the user's";
    EXPECT_EQ(said["before-1980"], "9 DosSetfileInfo returned 87");
    EXPECT_EQ(said["sets"], "0") << "a stamp before 1980 was set on a FAT driver";
    EXPECT_EQ(said["contents"], "contents");
    const std::string stored = std::to_string(UtcSeconds(2010, 11, 12, 13, 14, 16)) + " " +
                               std::to_string(UtcSeconds(1996, 1, 20, 14, 30, 0));
    if (said["in-range"] == "0 ") {
        EXPECT_EQ(said["after"], stored) << "status 0, but the driver did not store the stamp";
    } else {
        EXPECT_EQ(said["in-range"], "9 DosSetfileInfo returned 87");
        EXPECT_EQ(said["after"], said["before"]) << "a refusal left a changed stamp";
    }
}

// A loop device detached and attached again to another volume between two files of one run
// (a stick swapped on the same device): the second volume has the same device number as the
// first, and is judged as the mount it is, not by the first one's judgement. On exfat-fuse,
// ext4's judgement would leave the untouched time out, which that driver answers by dropping
// the whole change, with nothing read back and status 0.
TEST(LoopDevice, AVolumeAttachedAgainMidRunIsJudgedAsItself) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "attaching loop devices needs root";
    }
    for (const char* tool : {"losetup", "mkfs.ext4", "mkfs.exfat", "mount.exfat-fuse"}) {
        if (!Quietly(std::string("command -v ") + tool)) {
            GTEST_SKIP() << tool
                         << " is not installed (Debian packages e2fsprogs, exfatprogs, "
                            "exfat-fuse)";
        }
    }
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    const testfiles::TempDir work;
    const std::string ext4 = work / "ext4.img";
    const std::string exfat = work / "exfat.img";
    const std::string mount = work / "m";
    const std::string links = work / "links";
    const std::string file = mount + "/x.txt";
    ASSERT_TRUE(Quietly("truncate -s 32M '" + ext4 + "' '" + exfat + "' && mkfs.ext4 -q -F '" +
                        ext4 + "' && mkfs.exfat '" + exfat + "' && mkdir '" + mount + "' '" +
                        links + "'"));
    ASSERT_TRUE(Quietly("mount -t exfat-fuse -o loop '" + exfat + "' '" + mount + "'"))
        << "exfat-fuse could not be mounted";
    MakeOld(file);
    ASSERT_TRUE(Quietly("umount '" + mount + "'"));
    // A device of a high number, which no mount that asks for a free one (as other tests do
    // meanwhile) is handed while it is detached between the two volumes.
    std::string loop;
    for (int i = 0; i < 100 && loop.empty(); ++i) {
        const std::string candidate = "/dev/loop" + std::to_string(100 + (getpid() + i) % 100);
        if (Quietly("losetup '" + candidate + "' '" + ext4 + "'")) {
            loop = candidate;
        }
    }
    if (loop.empty()) {
        GTEST_SKIP() << "no loop device could be attached here";
    }
    // Whatever happens, the device is let go of at the end.
    struct Detach {
        const std::string& loop;
        ~Detach() { Quietly("umount -l '" + loop + "'; losetup -d '" + loop + "'"); }
    } detach{loop};
    ASSERT_TRUE(Quietly("mount '" + loop + "' '" + mount + "'"));
    MakeOld(file);
    ASSERT_EQ(symlink(file.c_str(), (links + "/1.txt").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), (links + "/2.txt").c_str()), 0);

    // A run without a hold tells at which of its statx calls the second link is looked at.
    const std::string log = work / "calls";
    RunSetup dry;
    dry.binary = UnsanitizedRewhenBinary();
    dry.args = {"*.txt", "wdate", "01-20-96", "14:30:00"};
    dry.wrapper = {"strace", "-f", "-qq", "-o", log, "-e", "trace=statx"};
    ASSERT_EQ(RunRewhen(links, dry).status, 0);
    int call = 0;
    int second = 0;
    std::string firstLink;
    std::istringstream lines(testfiles::ReadFile(log));
    for (std::string line; std::getline(lines, line) && second == 0;) {
        if (line.find("statx(") == std::string::npos) {
            continue;
        }
        ++call;
        for (const char* name : {"\"1.txt\"", "\"2.txt\""}) {
            if (line.find(name) == std::string::npos) {
                continue;
            }
            if (firstLink.empty()) {
                firstLink = name;
            } else if (firstLink != name) {
                second = call;
            }
        }
    }
    ASSERT_GT(second, 0) << testfiles::ReadFile(log);
    MakeOld(file);

    RunSetup held = dry;
    held.args = {"*.txt", "wdate", "07-04-99", "09:08:06"};
    held.wrapper = {"strace", "-f",
                    "-o",     "/dev/null",
                    "-e",     "inject=statx:delay_enter=8000000:when=" + std::to_string(second)};
    const int pid = SpawnRewhen(links, held);
    ASSERT_GT(pid, 0);
    const std::time_t asked = UtcSeconds(1999, 7, 4, 9, 8, 6);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (StampsOf(file).write.tv_sec != asked && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(StampsOf(file).write.tv_sec, asked) << "the first file was not changed";
    // The first file is closed just after its set: the volume is let go of then, which a loaded
    // machine (or an emulator) may take a while to reach; the run is held for 8 s at its next
    // file, time for that and for the device to be attached again.
    bool swapped = false;
    for (int i = 0; i < 400 && !swapped; ++i) {
        swapped = Quietly("umount '" + mount + "'");
        if (!swapped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const bool unmounted = swapped;
    const bool detached = unmounted && Quietly("losetup -d '" + loop + "'");
    // A detach waits for the last opener of the device (another program's look at the loop
    // devices, a mount asking for a free one): until then the device cannot be attached.
    bool attached = false;
    for (int i = 0; detached && i < 200 && !attached; ++i) {
        attached = Quietly("losetup '" + loop + "' '" + exfat + "'");
        if (!attached) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    swapped = attached && Quietly("mount -t exfat-fuse '" + loop + "' '" + mount + "'");
    int wstatus = 0;
    EXPECT_TRUE(swapped) << "the loop device could not be attached to the second volume: "
                         << (!unmounted  ? "not unmounted"
                             : !detached ? "not detached"
                             : !attached ? "not attached again"
                                         : "the second volume not mounted");
    EXPECT_EQ(waitpid(pid, &wstatus, WNOHANG), 0) << "the run was not held up between its files";
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    // What the second volume stored, read after it is mounted again.
    ASSERT_TRUE(
        Quietly("umount '" + mount + "' && mount -t exfat-fuse '" + loop + "' '" + mount + "'"));
    EXPECT_EQ(StampsOf(file).write.tv_sec, asked) << "the second volume's file was not changed";
    EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess);
}

// Without mount ids (a kernel before Linux 5.8) a mount is known by its device alone, which is
// handed out again to another volume: a judgement of a device holds only while its file system
// is of the type judged. A preloaded library reports no mount id and one device for every file;
// a directory of the tests' own holds a file and a link to a file on exfat-fuse, which is judged
// again by its own type: ext4's judgement would leave the untouched time out, which that driver
// answers by dropping the whole change, with nothing read back and status 0.
TEST_F(ExfatFuse, WithoutMountIdsADeviceOfAnotherTypeIsJudgedAgain) {
    if (const char* why = WhyNoPreload(false)) {
        GTEST_SKIP() << why;
    }
    const testfiles::TempDir here;
    const std::string far = volume_ / "far.txt";
    MakeOld(far);
    MakeOld(here / "near.txt");
    ASSERT_EQ(symlink(far.c_str(), (here / "link.txt").c_str()), 0);
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"*.txt", "wdate", "01-20-96", "14:30:00"};
    run.wrapper = {"env", "LD_PRELOAD=" NO_MOUNT_FACTS_LIBRARY, "REWHEN_TEST_NO_MOUNT_ID=1",
                   "REWHEN_TEST_ONE_DEVICE=1"};
    const Outcome o = RunRewhen(here.path(), run);
    EXPECT_EQ(o.status, 0) << o.out;
    ASSERT_TRUE(volume_.Remount());
    EXPECT_EQ(StampsOf(far).write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0))
        << "the change was dropped on exfat-fuse";
    EXPECT_EQ(StampsOf(far).access.tv_sec, kOldAccess);
    EXPECT_EQ(StampsOf(here / "near.txt").write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0));
}

// The judgements of a run are kept in 16 slots; where more mounts are met, the oldest slot is
// used again, and what it knew of its old mount is not the new one's. A directory of links leads
// to files on 16 mounts of bindfs over folders of one ntfs-3g volume (drivers in user space that
// name no subtype, each asked for the NTFS creation attribute at its first file, which they pass
// on) and, listed last, to a file on the ntfs-3g mount itself, whose slot one of them used before:
// it is asked again, found to be the NTFS driver, and stores a last write that not every FAT
// volume holds (1980-01-01 05:00 UTC). The bindfs mounts are made in a mount and process
// namespace of the run's own, which takes them, and their daemons, with it when it ends.
TEST(ManyMounts, AMountInASlotUsedBeforeIsAskedForTheAttributeItself) {
    constexpr int kOthers = 16;
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    if (!Quietly("command -v bindfs")) {
        GTEST_SKIP() << "bindfs is not installed (Debian package bindfs)";
    }
    if (!Quietly("unshare --mount --propagation private --pid --fork --kill-child true")) {
        GTEST_SKIP() << "no namespace of its own can be made here (unshare, Debian package "
                        "util-linux)";
    }
    MountedVolume ntfs;
    MountedVolume links;
    std::string whyNot;
    if (!ntfs.Mount(NtfsKind(), whyNot) || !links.Mount(TmpfsKind(), whyNot)) {
        GTEST_SKIP() << whyNot;
    }
    const testfiles::TempDir points;
    std::vector<std::string> files = {ntfs / "n.txt"};
    MakeOld(files[0]);
    // A memory file system lists the newest entry first: the link to the ntfs-3g file is made
    // first, so that it is listed last.
    ASSERT_EQ(symlink(files[0].c_str(), (links / "ntfs.txt").c_str()), 0);
    for (int i = 0; i < kOthers; ++i) {
        const std::string folder = ntfs / ("d" + std::to_string(i));
        const std::string point = points / ("b" + std::to_string(i));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
        MakeOld(folder + "/f.txt");
        files.push_back(folder + "/f.txt");
        const std::string link = links / ("b" + std::to_string(i) + ".txt");
        ASSERT_EQ(symlink((point + "/f.txt").c_str(), link.c_str()), 0);
    }
    std::vector<std::string> order;
    for (const std::string& name : testfiles::DirectoryOrder(links.path())) {
        if (name.ends_with(".txt")) {
            order.push_back(name);
        }
    }
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kOthers + 1));
    ASSERT_EQ(order.back(), "ntfs.txt") << "the link to the ntfs-3g file is not listed last";
    // Mounts bindfs over each folder, runs rewhen, and unmounts them again.
    const char* const script = R"sh(
points=$1 lower=$2 count=$3
shift 3
i=0
while [ "$i" -lt "$count" ]; do
  bindfs "$lower/d$i" "$points/b$i" >/dev/null 2>&1 || { echo "bindfs failed"; exit 125; }
  i=$((i + 1))
done
"$@"
status=$?
i=0
while [ "$i" -lt "$count" ]; do umount "$points/b$i"; i=$((i + 1)); done
exit "$status"
)sh";
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"*.txt", "wdate", "01-01-80", "05:00:00"};
    run.wrapper = {"unshare",
                   "--mount",
                   "--propagation",
                   "private",
                   "--pid",
                   "--fork",
                   "--kill-child",
                   "sh",
                   "-c",
                   script,
                   "sh",
                   points.path(),
                   ntfs.path(),
                   std::to_string(kOthers)};
    const Outcome o = RunRewhen(links.path(), run);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "");
    ASSERT_TRUE(ntfs.Remount());
    for (const std::string& file : files) {
        EXPECT_EQ(StampsOf(file).write.tv_sec, UtcSeconds(1980, 1, 1, 5, 0, 0)) << file;
        EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess) << file;
    }
}

// A WebDAV share through davfs2, which uploads a file again when it is closed after an open
// for writing, with new stamps on the server: no file of it is opened, whatever is asked, and
// the server's file keeps its stamps (checked after the share is unmounted, when davfs2 would
// have uploaded it).
using Davfs = MountedFor<DavfsKind>;

TEST_F(Davfs, AFileSystemThatChangesAFileOpenedForWritingIsRefusedBeforeTheOpen) {
    const std::string served = volume_.served() + "/f.txt";
    MakeOld(served);
    ASSERT_TRUE(volume_.Remount());  // so that davfs2 sees the file made on the server
    for (const char* field : {"wdate", "cdate"}) {
        const Outcome o = Rewhen(volume_.path(), {"f.txt", field, "01-20-96", "14:30:00"}, "UTC0");
        EXPECT_EQ(o.status, 8) << field;
        EXPECT_EQ(o.out, "DosOpen returned 50\n") << field;
    }
    ASSERT_TRUE(volume_.Remount());
    EXPECT_EQ(StampsOf(served).write.tv_sec, kOldWrite);
    EXPECT_EQ(StampsOf(served).access.tv_sec, kOldAccess);
    EXPECT_EQ(testfiles::ReadFile(served), "contents\n");
}

// The mount table of this process with the line of the mount at `point` giving `source` as its
// source; empty where it has no such line.
std::string MountTableWithSource(const std::string& point, const std::string& source) {
    std::istringstream table(testfiles::ReadFile("/proc/self/mountinfo"));
    std::string out;
    bool found = false;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        const auto dash = std::find(words.begin(), words.end(), "-");
        if (words.size() > 4 && words[4] == point && words.end() - dash > 2) {
            *(dash + 2) = source;
            line.clear();
            for (const std::string& word : words) {
                line += (line.empty() ? "" : " ") + word;
            }
            found = true;
        }
        out += line + "\n";
    }
    return found ? out : std::string();
}

// A mount whose table line is davfs2's (the type fuse, a web address as its source) is one where
// opening a file for writing changes it. Where the share cannot list its files (davfs2 1.6 on
// recent kernels answers every listing with EINVAL) bindfs lists them, and the mount table that
// the run reads gives its line davfs2's source. A run over several of its files opens none for
// writing, not even ahead of its turn where every step is a round trip, and starts no worker to
// open them: the first open is refused and nothing is changed.
using BindfsAsDavfs = MountedFor<BindfsKind>;

TEST_F(BindfsAsDavfs, NoFileIsOpenedAheadOfTheRefusedOpen) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    if (const char* why = WhyNoPreload(false)) {
        GTEST_SKIP() << why;
    }
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"};
    for (const std::string& name : names) {
        MakeOld(volume_ / name);
    }
    const testfiles::TempDir work;
    const std::string table = work / "mountinfo";
    const std::string lines = MountTableWithSource(volume_.path(), "http://127.0.0.1:1/");
    ASSERT_FALSE(lines.empty()) << "no line of " << volume_.path() << " in the mount table";
    testfiles::WriteFile(table, lines);
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"*.txt", "wdate", "01-20-96", "14:30:00"};
    run.wrapper = {"strace",
                   "-f",
                   "-qq",
                   "-o",
                   work / "calls",
                   "-e",
                   "trace=openat,clone,clone3",
                   "-E",
                   "LD_PRELOAD=" NO_MOUNT_FACTS_LIBRARY,
                   "-E",
                   "REWHEN_TEST_MOUNT_TABLE=" + table};
    const Outcome o = RunRewhen(volume_.path(), run);
    EXPECT_EQ(o.status, 8);
    EXPECT_EQ(o.out, "DosOpen returned 50\n");
    std::istringstream calls(testfiles::ReadFile(work / "calls"));
    for (std::string line; std::getline(calls, line);) {
        EXPECT_EQ(line.find(".txt\""), std::string::npos) << "opened: " << line;
        EXPECT_EQ(line.find("clone"), std::string::npos) << "a worker was started: " << line;
    }
    for (const std::string& name : names) {
        EXPECT_EQ(StampsOf(volume_ / name).write.tv_sec, kOldWrite) << name;
    }
}

// rclone's mount of a WebDAV remote that keeps no modification time: a set is answered as done,
// and the mount then shows instants of its own whatever was set (until it is mounted again),
// while the server's file keeps its stamps. The run is refused as one that changed nothing,
// and nothing changed on the server.
using RcloneWebdav = MountedFor<RcloneWebdavKind>;

TEST_F(RcloneWebdav, ARemoteThatKeepsNoModificationTimeIsRefusedWithNothingChanged) {
    const std::string served = volume_.served() + "/f.txt";
    MakeOld(served);
    ASSERT_TRUE(volume_.Remount());  // so that the mount sees the file made on the server
    const Outcome o = Rewhen(volume_.path(), {"f.txt", "wdate", "01-20-96", "14:30:00"}, "UTC0");
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n");
    ASSERT_TRUE(volume_.Remount());
    EXPECT_EQ(StampsOf(served).write.tv_sec, kOldWrite);
    EXPECT_EQ(StampsOf(served).access.tv_sec, kOldAccess);
    EXPECT_EQ(StampsOf(volume_ / "f.txt").write.tv_sec, kOldWrite);
    EXPECT_EQ(testfiles::ReadFile(served), "contents\n");
}

// rclone's mounts of remotes that keep modification times, as users mount them (names and
// stamps kept for rclone's default time): a change of the last write is on the server's file
// when the run ends with 0, in every cache mode (without the cache of files, its default, a
// set on a file open for writing would be held for a close that rclone then refuses), and is
// what a new mount shows. These backends set the server's last access with it (the README
// says so: the mount shows the last write in its place anyway); a change of the last access is
// refused, nothing changed on the server.
class RcloneRemotes : public testing::TestWithParam<const VolumeKind*> {
  protected:
    void SetUp() override {
        std::string whyNot;
        if (!volume_.Mount(*GetParam(), whyNot)) {
            GTEST_SKIP() << whyNot;
        }
    }
    MountedVolume volume_;
};

TEST_P(RcloneRemotes, AChangeOfTheLastWriteIsOnTheServerWhenTheRunEnds) {
    const std::vector<std::string> names{"a.txt", "b.txt", "c.txt"};
    for (const std::string& name : names) {
        MakeOld(volume_.served() + "/" + name);
    }
    ASSERT_TRUE(volume_.Remount());  // so that the mount sees the files made on the server
    const Outcome o =
        Rewhen(volume_.path(), {"*.txt", "wdate", "01-20-96", "14:30:00"}, "America/New_York");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    const std::time_t asked = UtcSeconds(1996, 1, 20, 19, 30, 0);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const testfiles::Stamps server = StampsOf(volume_.served() + "/" + name);
        EXPECT_EQ(server.write.tv_sec, asked);
        EXPECT_EQ(server.access.tv_sec, asked);
        EXPECT_EQ(StampsOf(volume_ / name).write.tv_sec, asked);
        EXPECT_EQ(testfiles::ReadFile(volume_.served() + "/" + name), "contents\n");
    }
    const Outcome access =
        Rewhen(volume_.path(), {"a.txt", "adate", "07-04-99", "09:08:06"}, "Asia/Tokyo");
    EXPECT_EQ(access.status, 9);
    EXPECT_EQ(access.out, "DosSetfileInfo returned 50\n");
    ASSERT_TRUE(volume_.Remount());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StampsOf(volume_.served() + "/" + name).write.tv_sec, asked);
        EXPECT_EQ(StampsOf(volume_.served() + "/" + name).access.tv_sec, asked);
        EXPECT_EQ(StampsOf(volume_ / name).write.tv_sec, asked);
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RcloneRemotes,
                         testing::Values(&RcloneSftpKind(), &RcloneSftpWritesKind(),
                                         &RcloneSftpFullKind(), &RcloneFtpKind()),
                         [](const testing::TestParamInfo<const VolumeKind*>& info) {
                             return std::string(info.param->name);
                         });

// A file of rclone's mount without its cache of files is held only for reading: another
// program's lock of either kind that denies writers is met (32), and nothing changed; a
// reader's record lock is shared with it. A file of that mount reached through a name on
// another mount (bound over a local file) is judged by its own mount; where it was bound there
// only after the name was looked at, it was opened for writing as the other mount's files are,
// and is refused as not supported before anything changes, also in the mount's view; as is a
// local file bound over the mount's name in that moment, opened only for reading.
using RcloneSftp = MountedFor<RcloneSftpKind>;

TEST_F(RcloneSftp, AFileHeldOnlyForReadingStillDeniesWriters) {
    const std::string served = volume_.served() + "/f.txt";
    MakeOld(served);
    ASSERT_TRUE(volume_.Remount());
    struct Case {
        const char* what;
        int open;
        int lock;  // LOCK_EX for a flock, else the type of a record lock
        int status;
        const char* out;
    };
    for (const Case& c :
         {Case{"a flock", O_RDONLY, LOCK_EX, 8, "DosOpen returned 32\n"},
          Case{"a writer's record lock", O_RDWR, F_WRLCK, 8, "DosOpen returned 32\n"},
          Case{"a reader's record lock", O_RDONLY, F_RDLCK, 0, ""}}) {
        SCOPED_TRACE(c.what);
        const int held = open((volume_ / "f.txt").c_str(), c.open | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct flock whole {};
        whole.l_type = static_cast<short>(c.lock);
        ASSERT_EQ(
            c.lock == LOCK_EX ? flock(held, LOCK_EX | LOCK_NB) : fcntl(held, F_OFD_SETLK, &whole),
            0);
        const Outcome o =
            Rewhen(volume_.path(), {"f.txt", "wdate", "01-20-96", "14:30:00"}, "America/New_York");
        close(held);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(StampsOf(served).write.tv_sec,
                  c.status == 0 ? UtcSeconds(1996, 1, 20, 19, 30, 0) : kOldWrite);
    }
}

TEST_F(RcloneSftp, AFileReachedFromAnotherMountIsJudgedByItsOwn) {
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    const std::string served = volume_.served() + "/f.txt";
    MakeOld(served);
    ASSERT_TRUE(volume_.Remount());
    const testfiles::TempDir local;
    const testfiles::TempDir gate;
    // Bound over the local name before the run: the name's own mount is known when it is
    // looked at, and the file is opened for reading and changed.
    MakeOld(local / "b.txt");
    ASSERT_TRUE(
        Quietly("mount --bind " + Quoted(volume_ / "f.txt") + " " + Quoted(local / "b.txt")));
    Outcome o =
        Rewhen(local.path(), {"b.txt", "wdate", "01-20-96", "14:30:00"}, "America/New_York");
    EXPECT_TRUE(Quietly("umount " + Quoted(local / "b.txt")));
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(StampsOf(served).write.tv_sec, UtcSeconds(1996, 1, 20, 19, 30, 0));
    // Runs rewhen on `name` in `directory`, and binds `source` over `target` while the run
    // waits between its look at the name and its open.
    const auto boundMeanwhile = [&](const std::string& directory, const std::string& name,
                                    const std::string& source, const std::string& target) {
        std::filesystem::remove(gate / "reached");
        std::filesystem::remove(gate / "go");
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {name, "wdate", "01-20-96", "14:30:00"};
        run.wrapper = {"env", "LD_PRELOAD=" FAIL_STEP_LIBRARY, "REWHEN_TEST_FAIL_FILE=" + name,
                       "REWHEN_TEST_FAIL_STEP=openwait", "REWHEN_TEST_WAIT_DIR=" + gate.path()};
        std::future<Outcome> outcome =
            std::async(std::launch::async, [&] { return RunRewhen(directory, run); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (access((gate / "reached").c_str(), F_OK) != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(access((gate / "reached").c_str(), F_OK), 0) << "the run did not reach its open";
        EXPECT_TRUE(Quietly("mount --bind " + Quoted(source) + " " + Quoted(target)));
        testfiles::WriteFile(gate / "go", "");
        const Outcome done = outcome.get();
        EXPECT_TRUE(Quietly("umount " + Quoted(target)));
        return done;
    };
    // Bound over it between the look at the name and the open: opened for writing, as the
    // local mount's files are, it is refused before anything changes, in the mount's view too.
    MakeOld(served);
    ASSERT_TRUE(volume_.Remount());
    o = boundMeanwhile(local.path(), "b.txt", volume_ / "f.txt", local / "b.txt");
    EXPECT_EQ(o.status, 8);
    EXPECT_EQ(o.out, "DosOpen returned 50\n");
    EXPECT_EQ(StampsOf(volume_ / "f.txt").write.tv_sec, kOldWrite);
    EXPECT_EQ(StampsOf(served).write.tv_sec, kOldWrite);
    EXPECT_EQ(StampsOf(local / "b.txt").write.tv_sec, kOldWrite);
    // A local file bound over the mount's name in the same moment was opened only for reading,
    // as the mount's files are, and held by a shared record lock alone where its own mount
    // takes an exclusive one: refused as well, nothing changed.
    o = boundMeanwhile(volume_.path(), "f.txt", local / "b.txt", volume_ / "f.txt");
    EXPECT_EQ(o.status, 8);
    EXPECT_EQ(o.out, "DosOpen returned 50\n");
    EXPECT_EQ(StampsOf(local / "b.txt").write.tv_sec, kOldWrite);
    EXPECT_EQ(StampsOf(served).write.tv_sec, kOldWrite);
}

// rclone's mount of an HTTP remote, which it can only read though the mount is not mounted
// read only: the set fails, told as rclone tells every failure of a remote (an input/output
// error, the share's code 64), and nothing changed on the server or in the mount's view.
using RcloneHttp = MountedFor<RcloneHttpKind>;

TEST_F(RcloneHttp, ARemoteThatCannotBeWrittenRefusesTheSetWithNothingChanged) {
    const std::string served = volume_.served() + "/f.txt";
    MakeOld(served);
    ASSERT_TRUE(volume_.Remount());
    const Outcome o =
        Rewhen(volume_.path(), {"f.txt", "wdate", "01-20-96", "14:30:00"}, "America/New_York");
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 64\n");
    EXPECT_EQ(StampsOf(volume_ / "f.txt").write.tv_sec, kOldWrite);
    ASSERT_TRUE(volume_.Remount());
    EXPECT_EQ(StampsOf(served).write.tv_sec, kOldWrite);
    EXPECT_EQ(StampsOf(served).access.tv_sec, kOldAccess);
    EXPECT_EQ(StampsOf(volume_ / "f.txt").write.tv_sec, kOldWrite);
}

// A remote that keeps its times at a coarser grain (a library preloaded shows them to the
// minute once they were set) is no remote that keeps none: what it shows after the set and
// after the put-back is close to what was set, so the file may hold a changed stamp (29),
// never "nothing changed".
using RcloneCoarse = MountedFor<RcloneKind>;

TEST_F(RcloneCoarse, ARemoteOfACoarserGrainIsNotTakenForOneThatKeepsNoTime) {
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    const std::string file = volume_ / "f.txt";
    MakeOld(file);
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"f.txt", "wdate", "01-20-96", "14:30:10"};
    run.wrapper = {"env", "LD_PRELOAD=" COARSE_TIMES_LIBRARY};
    const Outcome o = RunRewhen(volume_.path(), run);
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 29\n");
}

// The edges of "instants of its own", a day from the instant asked for and a day from the old
// one: a remote at a day's grain shows, after the set, the start of the asked day and, after
// the put-back, the start of the old one, each just under a day away; one that stores nothing
// a client sets shows the start of the old day after both. Neither is more than a day from both
// instants, so the file may hold a changed stamp (29). Whatever was shown, the put-back was
// made.
TEST_F(RcloneCoarse, AnInstantWithinADayOfTheAskedOrTheOldIsNoneOfTheRemotesOwn) {
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* what;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        {"a day's grain", {"REWHEN_TEST_GRAIN=86400"}},
        {"nothing stored, a day's grain",
         {"REWHEN_TEST_GRAIN=86400", "REWHEN_TEST_SET_UNSTORED=1"}},
    };
    // The last even second of each day: its start is 86398 seconds before.
    const std::time_t oldWrite = UtcSeconds(2010, 11, 12, 23, 59, 58);
    const std::string file = volume_ / "f.txt";
    for (const Case& c : cases) {
        testfiles::WriteFile(file, "contents\n");
        testfiles::SetStamps(file, kOldAccess, 0, oldWrite, 0);
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"f.txt", "wdate", "01-20-96", "23:59:58"};
        run.wrapper = {"env"};
        run.wrapper.insert(run.wrapper.end(), c.environment.begin(), c.environment.end());
        run.wrapper.push_back("LD_PRELOAD=" COARSE_TIMES_LIBRARY);
        const Outcome o = RunRewhen(volume_.path(), run);
        EXPECT_EQ(o.status, 9) << c.what;
        EXPECT_EQ(o.out, "DosSetfileInfo returned 29\n") << c.what;
        ASSERT_TRUE(volume_.Remount());
        EXPECT_EQ(StampsOf(file).write.tv_sec, oldWrite) << c.what;
    }
}

// What a mount is, where the kernel cannot be asked for it by statmount: the mount table is
// read instead; where that cannot be read either (no /proc), the careful row holds, never a
// less careful one. One volume of ext4 through fuse2fs, which holds 1980-01-01 00:00 UTC
// that a FAT volume does not.
using Fuse2fsFacts = MountedFor<Fuse2fsKind>;

TEST_F(Fuse2fsFacts, AMountIsKnownByItsTableAndWithoutOneIsJudgedCarefully) {
    if (const char* why = WhyNoPreload(false)) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* what;
        std::vector<std::string> wrapper;
        int status;
        const char* out;
    };
    const std::string preload = "LD_PRELOAD=" NO_MOUNT_FACTS_LIBRARY;
    const Case cases[] = {
        {"no statmount: the table tells", {"env", preload}, 0, ""},
        {"neither",
         {"env", preload, "REWHEN_TEST_NO_MOUNT_TABLE=1"},
         9,
         "DosSetfileInfo returned 87\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = volume_ / "t.txt";
        MakeOld(file);
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"t.txt", "wdate", "01-01-80", "00:00:00"};
        run.wrapper = c.wrapper;
        const Outcome o = RunRewhen(volume_.path(), run);
        EXPECT_EQ(o.status, c.status) << o.out;
        EXPECT_EQ(o.out, c.out);
        ASSERT_TRUE(volume_.Remount());
        EXPECT_EQ(StampsOf(file).write.tv_sec,
                  c.status == 0 ? UtcSeconds(1980, 1, 1, 0, 0, 0) : kOldWrite);
    }
}

// What the volume tests read after a remount is what fuse2fs stored: it writes the blocks it
// still holds (the inode with the stamps set) to its image only as it exits, after the kernel's
// unmount of its `fuse` mount has returned, so the old driver is waited out before the image is
// mounted again. Here its way out is held up (each close it makes waits half a second, a tracer
// attached to it before the run), as a loaded machine may hold it up.
using Fuse2fsRemount = MountedFor<Fuse2fsKind>;

TEST_F(Fuse2fsRemount, ReadsWhatTheOldDriverWroteAsItExited) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    const std::string file = volume_ / "a.txt";
    MakeOld(file);
    const std::vector<pid_t> drivers = ProcessesHolding(volume_.image());
    ASSERT_EQ(drivers.size(), 1u) << "no single process holds " << volume_.image();
    const pid_t driver = drivers[0];
    const pid_t tracer = fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("strace", "strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=close", "-e",
               "inject=close:delay_enter=500000", "-p", std::to_string(driver).c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Every thread of the driver traced (a deadline of 10 s), or the tracer gone: not allowed.
    const auto allTraced = [driver] {
        std::error_code error;
        int tasks = 0;
        for (const auto& task : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(driver) + "/task", error)) {
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line) && line.rfind("TracerPid:", 0) != 0) {
            }
            if (std::stol(line.substr(10)) == 0) {
                return false;
            }
            ++tasks;
        }
        return tasks > 0;
    };
    int wstatus = 0;
    bool tracerGone = false;
    for (int i = 0; i < 200 && !allTraced(); ++i) {
        if (waitpid(tracer, &wstatus, WNOHANG) == tracer) {
            tracerGone = true;
            break;
        }
        usleep(50000);
    }
    if (tracerGone || !allTraced()) {
        kill(tracer, SIGKILL);
        waitpid(tracer, &wstatus, 0);
        GTEST_SKIP() << "strace could not attach to the running fuse2fs here";
    }

    const Outcome o = Rewhen(volume_.path(), {"a.txt", "wdate", "07-04-99", "09:08:06"}, "UTC");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(volume_.Remount());
    EXPECT_FALSE(StillRuns(driver)) << "the image was mounted again while its old driver ran";
    EXPECT_EQ(StampsOf(file).write.tv_sec, UtcSeconds(1999, 7, 4, 9, 8, 6));
    EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess);

    // The tracer ends with the driver it traced (a deadline of 10 s).
    int waited = 0;
    while (waitpid(tracer, &wstatus, WNOHANG) == 0 && waited++ < 200) {
        usleep(50000);
    }
    if (waited > 200) {
        kill(tracer, SIGKILL);
        waitpid(tracer, &wstatus, 0);
        ADD_FAILURE() << "the tracer outlived the driver it traced";
    }
}

// A set that the file system refuses (a full disk: ENOSPC) after it changed what it shows: the
// stamps are read back and put back, so that the refusal's promise, nothing of that file
// changed, holds; where they could not be put back the answer says so (29).
TEST(FailedSet, AStampShownAfterARefusedSetIsPutBack) {
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* what;
        std::vector<std::string> wrapper;
        const char* out;
        std::time_t write;  // what the file holds after the run
    };
    const std::string preload = "LD_PRELOAD=" KEEP_FAILED_SET_LIBRARY;
    const Case cases[] = {
        {"put back", {"env", preload}, "DosSetfileInfo returned 112\n", kOldWrite},
        {"the put-back fails",
         {"env", preload, "REWHEN_TEST_PUT_BACK_FAILS=1"},
         "DosSetfileInfo returned 29\n",
         UtcSeconds(1996, 1, 20, 14, 30, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testfiles::TempDir dir;
        const std::string file = dir / "f.txt";
        MakeOld(file);
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"f.txt", "wdate", "01-20-96", "14:30:00"};
        run.wrapper = c.wrapper;
        const Outcome o = RunRewhen(dir.path(), run);
        EXPECT_EQ(o.status, 9);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(StampsOf(file).write.tv_sec, c.write);
        EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess);
    }
}

// A share that stops answering in the middle of a change: its input/output error, and every
// error of a lost connection, is told as such (64), never as another program's lock (32), a
// permission (5) or a failure of the disk (31), which an input/output error of a local file
// system still is. Nothing of the file changed.
using SshfsFaults = MountedFor<SshfsKind>;

// A wdate of `date` on f.txt of `directory`, run through `wrapper`, that must answer `out` with
// `status` and leave the file's stamps as they were.
void ExpectRefusedUnchanged(const std::string& directory, const std::vector<std::string>& wrapper,
                            const char* out, int status, const char* date = "01-20-96") {
    const std::string file = directory + "/f.txt";
    MakeOld(file);
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"f.txt", "wdate", date, "14:30:00"};
    run.wrapper = wrapper;
    const Outcome o = RunRewhen(directory, run);
    EXPECT_EQ(o.status, status);
    EXPECT_EQ(o.out, out);
    EXPECT_EQ(StampsOf(file).write.tv_sec, kOldWrite);
    EXPECT_EQ(StampsOf(file).access.tv_sec, kOldAccess);
}

TEST_F(SshfsFaults, AShareThatStopsAnsweringIsToldAsSuch) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    const testfiles::TempDir local;
    struct Case {
        const char* what;
        std::string directory;
        std::string inject;
        const char* out;
        int status;
    };
    const Case cases[] = {
        {"the share's set fails", volume_.path(), "inject=utimensat:error=EIO",
         "DosSetfileInfo returned 64\n", 9},
        {"the share's client asks to try the set again", volume_.path(),
         "inject=utimensat:error=EAGAIN", "DosSetfileInfo returned 64\n", 9},
        {"the share's connection is gone at the lock", volume_.path(),
         "inject=flock:error=ENOTCONN", "DosOpen returned 64\n", 8},
        {"a local disk's set fails", local.path(), "inject=utimensat:error=EIO",
         "DosSetfileInfo returned 31\n", 9},
        {"a handle the server no longer knows", local.path(), "inject=utimensat:error=ESTALE",
         "DosSetfileInfo returned 64\n", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefusedUnchanged(c.directory, InjectingFaults("utimensat,flock", {c.inject}), c.out,
                               c.status);
    }
}

// A listing that fails with an input/output error, or as not found, after the first match: on
// the share, the share that stopped answering (64), as its set would tell it; on a local disk,
// the disk's own code (31, 2). The file found before was changed.
TEST_F(SshfsFaults, AListingCutByTheShareIsToldAsSuch) {
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    const testfiles::TempDir local;
    struct Case {
        std::string directory;
        const char* step;
        const char* out;
    };
    // A read that fails as not found is the listing's end to the C library; on a share it is
    // the listing lost with the connection, on a local disk the code of its error.
    for (const auto& [directory, step, out] :
         {Case{volume_.path(), "list", "DosFindNext returned 64\n"},
          Case{local.path(), "list", "DosFindNext returned 31\n"},
          Case{volume_.path(), "listgone", "DosFindNext returned 64\n"},
          Case{local.path(), "listgone", "DosFindNext returned 2\n"}}) {
        SCOPED_TRACE(directory + " " + step);
        MakeOld(directory + "/f.txt");
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"*.txt", "wdate", "01-20-96", "14:30:00"};
        run.wrapper = FailingStep(directory.substr(directory.rfind('/') + 1), step);
        const Outcome o = RunRewhen(directory, run);
        EXPECT_EQ(o.status, 6);
        EXPECT_EQ(o.out, out);
        EXPECT_EQ(StampsOf(directory + "/f.txt").write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0));
    }
}

// An entry whose kind the listing does not tell (here a link) is looked at by its name: where
// that look fails as a share that stopped answering (64) or a failing disk (31) fails it, the
// search ends with that failure; the file it leads to was not passed over as if it were none,
// which would end the run with 0 and the file unchanged. The name typed alone fails alike.
// Without the failure, the link's file is changed.
TEST_F(SshfsFaults, AnEntryWhoseKindCannotBeReadEndsTheSearch) {
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    const testfiles::TempDir local;
    struct Case {
        std::string directory;
        const char* pattern;
        const char* step;
        int status;
        const char* out;
    };
    for (const auto& [directory, pattern, step, status, out] :
         {Case{volume_.path(), "*.dat", "kind", 5, "DosFindFirst returned 64\n"},
          Case{local.path(), "*.dat", "kind", 5, "DosFindFirst returned 31\n"},
          Case{volume_.path(), "link.dat", "kind", 5, "DosFindFirst returned 64\n"},
          Case{local.path(), "link.dat", "kind", 5, "DosFindFirst returned 31\n"},
          Case{local.path(), "*.dat", "none", 0, ""}}) {
        SCOPED_TRACE(directory + " " + pattern + " " + step);
        MakeOld(directory + "/target.txt");
        ASSERT_EQ(symlink("target.txt", (directory + "/link.dat").c_str()), 0);
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {pattern, "wdate", "01-20-96", "14:30:00"};
        run.wrapper = FailingStep("link.dat", step);
        const Outcome o = RunRewhen(directory, run);
        EXPECT_EQ(o.status, status);
        EXPECT_EQ(o.out, out);
        EXPECT_EQ(StampsOf(directory + "/target.txt").write.tv_sec,
                  status == 0 ? UtcSeconds(1996, 1, 20, 14, 30, 0) : kOldWrite);
        unlink((directory + "/link.dat").c_str());
    }
}

// A share that stops answering at the lock: the lock's failure is a lost share (64), also where
// the file's kind then cannot be read either (never a permission, 5); on a local disk the same
// failure is the disk's (31). Nothing of the file changed.
TEST_F(SshfsFaults, ALockLostWithTheShareIsToldAsSuch) {
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    const testfiles::TempDir local;
    struct Case {
        const char* what;
        std::string directory;
        const char* out;
    };
    const Case cases[] = {
        {"on the share", volume_.path(), "DosOpen returned 64\n"},
        {"on a local disk", local.path(), "DosOpen returned 31\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefusedUnchanged(c.directory, FailingStep("f.txt", "gone"), c.out, 8);
    }
}

// A lock held by another, tried again (the holder might have been the run itself, under another
// name of the file) and then lost with the share: the conflict that one file at a time meets is
// told (32), on the share and on a local disk alike, not the second try's failure.
TEST_F(SshfsFaults, ALockHeldByAnotherIsToldAsSuchWhateverItsSecondTryMeets) {
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    const testfiles::TempDir local;
    for (const std::string& directory : {volume_.path(), local.path()}) {
        SCOPED_TRACE(directory);
        ExpectRefusedUnchanged(directory, FailingStep("f.txt", "held"), "DosOpen returned 32\n", 8);
    }
}

// An input/output error of a step of f.txt that a preload makes fail, after its locks or after
// its set: on the share, the share that stopped answering (64); on a local disk, the disk's
// (31). Each step's own error is told, not one of another step, and nothing of the file
// changed (a set whose read-back failed is put back).
TEST_F(SshfsFaults, TheHeldStatusAndTheReadBackTellAShareThatStoppedAnswering) {
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    const testfiles::TempDir local;
    struct Case {
        const char* what;
        std::string directory;
        const char* step;  // of fail_step.c
        const char* out;
        int status;
    };
    const Case cases[] = {
        {"the share's status of the held file", volume_.path(), "read", "DosOpen returned 64\n", 8},
        {"a local disk's status of the held file", local.path(), "read", "DosOpen returned 31\n",
         8},
        {"the share's read-back of the set", volume_.path(), "readback",
         "DosSetfileInfo returned 64\n", 9},
        {"a local disk's read-back of the set", local.path(), "readback",
         "DosSetfileInfo returned 31\n", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Past 2038, so that a local disk reads the set back too.
        ExpectRefusedUnchanged(c.directory, FailingStep("f.txt", c.step), c.out, c.status,
                               "01-01-140");
    }
}

// Another program's lock on the file, of either kind, is a lock (32) on the share as on a local
// disk: the client's answer to a conflict is the same error as the share's to try again, and
// is never told as the share that stopped answering (64). Nothing of the file changed.
TEST_F(SshfsFaults, AnotherProgramsLockOnTheShareIsALock) {
    const testfiles::TempDir local;
    struct Case {
        const char* what;
        std::string directory;
        bool flocked;  // else an open-file-description lock
    };
    const Case cases[] = {
        {"a flock on the share", volume_.path(), true},
        {"a record lock on the share", volume_.path(), false},
        {"a flock on a local disk", local.path(), true},
        {"a record lock on a local disk", local.path(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.directory + "/f.txt";
        MakeOld(file);
        // Held by this process, on a descriptor that the run does not inherit.
        const int held = open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(c.flocked ? flock(held, LOCK_EX | LOCK_NB) : fcntl(held, F_OFD_SETLK, &whole), 0);
        ExpectRefusedUnchanged(c.directory, {}, "DosOpen returned 32\n", 8);
        close(held);
    }
}

// One system call in a trace by `strace -f -qq -y`: whole at its end, or its start alone where
// another thread's call came between its start and its end (the trace then cuts it in two).
struct TracedCall {
    std::string thread;
    std::string name;
    std::string args;    // as strace shows them, descriptors with their paths
    std::string result;  // as strace shows it; empty at a start
    bool ends = true;
};

std::vector<TracedCall> TracedCalls(const std::string& trace) {
    constexpr std::string_view kCut = " <unfinished ...>";
    constexpr std::string_view kResumed = " resumed>";
    std::vector<TracedCall> calls;
    std::map<std::string, std::string> started;  // per thread: the start of a call cut in two
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // The thread's id, padded with spaces where it is short.
        const std::size_t space = line.find(' ');
        const std::size_t start =
            space == std::string::npos ? space : line.find_first_not_of(' ', space);
        if (start == std::string::npos) {
            continue;
        }
        TracedCall call;
        call.thread = line.substr(0, space);
        std::string text = line.substr(start);
        if (text.starts_with("+++") || text.starts_with("---")) {
            continue;
        }
        if (text.starts_with("<... ")) {
            const std::size_t resumed = text.find(kResumed);
            if (resumed == std::string::npos) {
                continue;
            }
            text = started[call.thread] + text.substr(resumed + kResumed.size());
            started.erase(call.thread);
        } else if (text.ends_with(kCut)) {
            text.resize(text.size() - kCut.size());
            started[call.thread] = text;
            call.ends = false;
        }
        const std::size_t open = text.find('(');
        if (open == std::string::npos) {
            continue;
        }
        call.name = text.substr(0, open);
        if (call.ends) {
            const std::size_t equals = text.rfind(" = ");
            const std::size_t close =
                equals == std::string::npos ? std::string::npos : text.rfind(')', equals);
            if (close == std::string::npos || close < open) {
                continue;
            }
            call.args = text.substr(open + 1, close - open - 1);
            call.result = text.substr(equals + 3);
        } else {
            call.args = text.substr(open + 1);
        }
        calls.push_back(call);
    }
    return calls;
}

// The descriptor that `text` begins with ("5</a/f.dat>..."), or -1.
int DescriptorIn(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
        ++digits;
    }
    return digits == 0 ? -1 : std::stoi(text.substr(0, digits));
}

// The last part of the path that strace -y shows with the descriptor `text` begins with
// ("5</a/f.dat>": "f.dat"); empty where it shows none.
std::string NameIn(const std::string& text) {
    const std::size_t from = text.find('<');
    const std::size_t to = from == std::string::npos ? std::string::npos : text.find('>', from);
    if (to == std::string::npos || DescriptorIn(text) < 0) {
        return "";
    }
    const std::string path = text.substr(from + 1, to - from - 1);
    return path.substr(path.rfind('/') + 1);
}

// What a trace of a run by `strace -f -qq -y` of openat (with fcntl, close and exit_group
// where asked) tells of the files whose names `matched` takes: which thread asked to open
// each name, whatever the answer, how many opens of each succeeded, which thread closed each
// descriptor of them that the run got (by an open or a duplicate), and how many of those were
// still open when the run's own thread began to close the directory it searched (opened as
// ".") and when it ended the process.
struct FileDescriptors {
    std::string runThread;  // the thread of the trace's first call
    std::set<std::string> threads;
    std::map<std::string, std::vector<std::string>> tried;
    std::map<std::string, int> opened;
    std::vector<std::string> closers;
    int openAtDirectoryClose = -1;  // -1: the run's thread closed no such directory
    int openAtExit = -1;            // -1: it made no exit_group

    // Whether some thread other than the run's asked to open `name`.
    bool TriedAhead(const std::string& name) const {
        const auto found = tried.find(name);
        return found != tried.end() &&
               std::any_of(found->second.begin(), found->second.end(),
                           [this](const std::string& thread) { return thread != runThread; });
    }
};

template <typename Matched>
FileDescriptors DescriptorsIn(const std::string& trace, Matched matched) {
    FileDescriptors seen;
    std::set<int> open;
    int directory = -1;
    for (const TracedCall& call : TracedCalls(trace)) {
        if (seen.runThread.empty()) {
            seen.runThread = call.thread;
        }
        seen.threads.insert(call.thread);
        const bool run = call.thread == seen.runThread;
        const int got = call.ends ? DescriptorIn(call.result) : -1;
        if (call.name == "openat" && call.ends) {
            const std::size_t quote = call.args.find('"');
            const std::size_t end =
                quote == std::string::npos ? std::string::npos : call.args.find('"', quote + 1);
            const std::string name =
                end == std::string::npos ? "" : call.args.substr(quote + 1, end - quote - 1);
            if (matched(name)) {
                seen.tried[name].push_back(call.thread);
            }
            if (got >= 0 && matched(NameIn(call.result))) {
                open.insert(got);
                ++seen.opened[NameIn(call.result)];
            }
            if (got >= 0 && run && name == "." &&
                call.args.find("O_DIRECTORY") != std::string::npos) {
                directory = got;
            }
        } else if (call.name == "fcntl" && got >= 0 && matched(NameIn(call.result))) {
            open.insert(got);
        } else if (call.name == "close") {
            const int fd = DescriptorIn(call.args);
            if (run && fd >= 0 && fd == directory && seen.openAtDirectoryClose < 0) {
                seen.openAtDirectoryClose = static_cast<int>(open.size());
            }
            // A close that the end of the process cut short ("= ?") closed nothing in time.
            if (call.ends && call.result != "?" && open.erase(fd) > 0) {
                seen.closers.push_back(call.thread);
            }
        } else if (call.name == "exit_group" && run && seen.openAtExit < 0) {
            seen.openAtExit = static_cast<int>(open.size());
        }
    }
    return seen;
}

// A run of the build without the sanitizers in `directory`, setting `pattern`'s files to a
// typed date, traced by `strace -f -y` for `calls` with strace's `options` besides (faults to
// inject, variables to set) and started through `before` (prlimit, timeout): its outcome and
// the trace.
struct TracedRun {
    ::Outcome outcome;
    std::string calls;
};

TracedRun RunTraced(const std::string& directory, const std::string& pattern,
                    const std::string& calls, const std::vector<std::string>& options = {},
                    const std::vector<std::string>& before = {}) {
    const testfiles::TempDir trace;
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {pattern, "wdate", "01-20-96", "14:30:00"};
    run.wrapper = before;
    run.wrapper.insert(run.wrapper.end(), {"strace", "-f", "-qq", "-y", "-o", trace / "calls", "-e",
                                           "trace=" + calls});
    run.wrapper.insert(run.wrapper.end(), options.begin(), options.end());
    TracedRun traced;
    traced.outcome = RunRewhen(directory, run);
    traced.calls = testfiles::ReadFile(trace / "calls");
    return traced;
}

// Looking ahead: where every step of a file is a round trip (a driver in user space), the next
// files of a search are opened, locked and read while the current one is changed; on the
// kernel's own local file systems they are not. Either way the outcome of a run is the one of
// opening each file in its turn, which a descriptor limit below what looking ahead needs
// gives: the same files changed, the same line and status, for a failure at any step of the
// first, a middle and the last file.
class LookAhead : public testing::TestWithParam<const VolumeKind*> {
  protected:
    static constexpr int kFiles = 12;

    void SetUp() override {
        if (const char* why = WhyNoPreload(true)) {
            GTEST_SKIP() << why;
        }
        std::string whyNot;
        if (!volume_.Mount(*GetParam(), whyNot)) {
            GTEST_SKIP() << whyNot;
        }
        MakeAll();
        for (const std::string& name : testfiles::DirectoryOrder(volume_.path())) {
            if (name.ends_with(".dat")) {
                order_.push_back(name);
            }
        }
        ASSERT_EQ(order_.size(), static_cast<std::size_t>(kFiles));
    }

    void MakeAll() {
        for (int i = 0; i < kFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.dat", i);
            MakeOld(volume_ / name);
        }
    }

    // Every file of the run has the last write the runs here ask for.
    void ExpectEveryWriteAsked(const std::string& context = "") {
        for (const std::string& name : order_) {
            EXPECT_EQ(StampsOf(volume_ / name).write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0))
                << name << context;
        }
    }

    // The stamps of every file, in the directory's order, and the run's outcome, as one text.
    std::string Outcome(const ::Outcome& o) {
        std::ostringstream text;
        text << o.status << " " << o.out;
        for (const std::string& name : order_) {
            const testfiles::Stamps s = StampsOf(volume_ / name);
            text << name << " " << s.access.tv_sec << "." << s.access.tv_nsec << " "
                 << s.write.tv_sec << "." << s.write.tv_nsec << "\n";
        }
        return text.str();
    }

    // A run over every file with `step` of `file` failing; one file at a time when `alone`.
    std::string RunFailing(const std::string& step, const std::string& file, bool alone) {
        MakeAll();
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        // Past 2038, so that every file system reads the set back.
        run.args = {"*.dat", "wdate", "01-01-140", "12:00:00"};
        run.wrapper = FailingStep(file, step);
        if (alone) {
            run.wrapper.insert(run.wrapper.end(), {"prlimit", "--nofile=48:48"});
        }
        return Outcome(RunRewhen(volume_.path(), run));
    }

    MountedVolume volume_;
    std::vector<std::string> order_;
};

TEST_P(LookAhead, AFailureAtAnyStepOfAnyFileEndsTheRunAsOneFileAtATimeWould) {
    for (const char* step :
         {"open", "lock", "gone", "flock", "read", "set", "readback", "putback", "close"}) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{kFiles / 2}, order_.size() - 1}) {
            const std::string alone = RunFailing(step, order_[at], true);
            const std::string ahead = RunFailing(step, order_[at], false);
            EXPECT_EQ(ahead, alone) << step << " of " << order_[at] << ", file " << at + 1;
            EXPECT_FALSE(alone.starts_with("0 "))
                << step << " of file " << at + 1 << " did not fail: " << alone;
        }
    }
}

// A program that holds a lock on a later file for the whole run: the run stops there, as it
// does one file at a time, with every earlier file changed and every later one as it was.
TEST_P(LookAhead, ALaterFileHeldByAnotherProgramStopsTheRunThere) {
    if (!Quietly("command -v flock")) {
        GTEST_SKIP() << "flock is not installed (Debian package util-linux)";
    }
    const std::size_t held = kFiles / 2;
    MakeAll();
    const std::string holder = "exec flock -x " + (volume_ / order_[held]) + " sleep 30";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);  // a group of its own, so that the command it starts is stopped with it
        execl("/bin/sh", "sh", "-c", holder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Until the holder has its lock, a run would not meet it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Quietly("flock -n -x " + (volume_ / order_[held]) + " true") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const ::Outcome o = Rewhen(volume_.path(), {"*.dat", "wdate", "01-20-96", "14:30:00"});
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(o.status, 11);
    EXPECT_EQ(o.out, "DosOpen returned 32\n");
    for (std::size_t i = 0; i < order_.size(); ++i) {
        EXPECT_EQ(StampsOf(volume_ / order_[i]).write.tv_sec,
                  i < held ? UtcSeconds(1996, 1, 20, 14, 30, 0) : kOldWrite)
            << order_[i] << ", file " << i + 1;
    }
}

// Every file changed, by the build of the tests (with the sanitizers, ThreadSanitizer in its
// own build), each run with another stamp.
TEST_P(LookAhead, EveryFileIsChanged) {
    MakeAll();
    for (const char* date : {"01-20-96", "01-21-96", "01-22-96"}) {
        const ::Outcome o = Rewhen(volume_.path(), {"*.dat", "wdate", date, "14:30:00"});
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.out, "");
    }
    for (const std::string& name : order_) {
        EXPECT_EQ(StampsOf(volume_ / name).write.tv_sec, UtcSeconds(1996, 1, 22, 14, 30, 0))
            << name;
        EXPECT_EQ(StampsOf(volume_ / name).access.tv_sec, kOldAccess) << name;
    }
}

// A run stopped by a signal at a moment of chance, while files are opened ahead: every file
// holds its old stamps or its new one, nothing else, and a second run changes them all.
TEST_P(LookAhead, AnInterruptedRunLeavesEveryFileOldOrNew) {
    std::mt19937 chance(std::random_device{}());
    std::uniform_int_distribution<int> after(0, 40);  // milliseconds
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        MakeAll();
        const int pid = SpawnRewhen(volume_.path(), {"*.dat", "wdate", "01-20-96", "14:30:00"});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(after(chance)));
        kill(pid, signal);
        ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
        for (const std::string& name : order_) {
            const testfiles::Stamps s = StampsOf(volume_ / name);
            EXPECT_EQ(s.access.tv_sec, kOldAccess) << name << " after signal " << signal;
            EXPECT_TRUE(s.write.tv_sec == kOldWrite ||
                        s.write.tv_sec == UtcSeconds(1996, 1, 20, 14, 30, 0))
                << name << " after signal " << signal << ": " << s.write.tv_sec;
        }
        const ::Outcome o = Rewhen(volume_.path(), {"*.dat", "wdate", "01-20-96", "14:30:00"});
        EXPECT_EQ(o.status, 0) << o.out;
        ExpectEveryWriteAsked();
    }
}

// Under a descriptor limit that leaves no room to open files ahead, a run on a driver in user
// space still changes every file, one at a time.
TEST_P(LookAhead, ASmallDescriptorLimitStillChangesEveryFile) {
    MakeAll();
    RunSetup run;
    run.args = {"*.dat", "wdate", "01-20-96", "14:30:00"};
    run.binary = UnsanitizedRewhenBinary();
    run.wrapper = {"prlimit", "--nofile=6:6"};  // one descriptor to spare
    const ::Outcome o = RunRewhen(volume_.path(), run);
    EXPECT_EQ(o.status, 0) << o.out;
    ExpectEveryWriteAsked();
}

// Whether the next files are opened ahead at all: by threads other than the run's own on a
// driver in user space, never on the kernel's own local file systems, nor where fewer than 64
// descriptors are free when the search begins (the standard three and the directory are open
// then, and any the run inherited).
TEST_P(LookAhead, IsMadeOnlyWhereEveryStepIsARoundTrip) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    const bool fuse = std::string(GetParam()->mount).find("bindfs") != std::string::npos;
    struct Case {
        int inherited;
        int limit;
        bool ahead;
    };
    for (const Case& c : {Case{0, 1024, true}, Case{0, 68, true}, Case{0, 67, false},
                          Case{50, 118, true}, Case{50, 117, false}, Case{50, 64, false}}) {
        MakeAll();
        const int limit = c.limit;
        const testfiles::TempDir trace;
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"*.dat", "wdate", "01-20-96", "14:30:00"};
        const std::string nofile =
            "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
        run.wrapper = {"prlimit", nofile,          "strace", "-f",          "-qq",
                       "-o",      trace / "calls", "-e",     "trace=openat"};
        if (c.inherited > 0) {
            // Descriptors 3 onwards open on /dev/null, inherited by rewhen.
            const std::string opens = "for fd in $(seq 3 " + std::to_string(c.inherited + 2) +
                                      "); do eval \"exec $fd</dev/null\"; done; exec \"$@\"";
            run.wrapper.insert(run.wrapper.begin() + 2, {"bash", "-c", opens, "inherit"});
        }
        const ::Outcome o = RunRewhen(volume_.path(), run);
        EXPECT_EQ(o.status, 0) << o.out;
        std::istringstream calls(testfiles::ReadFile(trace / "calls"));
        std::set<std::string> openers;
        for (std::string line; std::getline(calls, line);) {
            if (line.find(".dat\"") != std::string::npos) {
                openers.insert(line.substr(0, line.find(' ')));
            }
        }
        EXPECT_EQ(openers.size() > 1, fuse && c.ahead)
            << openers.size() << " threads opened the files under a limit of " << limit << " with "
            << c.inherited << " descriptors inherited";
        ExpectEveryWriteAsked(" under a limit of " + std::to_string(limit));
    }
}

// Where files are opened ahead, a file's release (its last descriptor, which ends its locks)
// trails behind: its own descriptor is closed by the run's thread after its set, as one file at
// a time closes it, and a second one afterwards, by a worker where one is free. Elsewhere a file
// has one close, the run's own.
TEST_P(LookAhead, AFileIsReleasedBehindOnlyAfterItsOwnClose) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    const bool fuse = std::string(GetParam()->mount).find("bindfs") != std::string::npos;
    const testfiles::TempDir trace;
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"*.dat", "wdate", "01-20-96", "14:30:00"};
    run.wrapper = {
        "strace", "-f", "-qq", "-y", "-o", trace / "calls", "-e", "trace=close,utimensat"};
    const ::Outcome o = RunRewhen(volume_.path(), run);
    EXPECT_EQ(o.status, 0) << o.out;
    // Per file, in the order of the trace: "s" for its set, "c" for a close by the run's own
    // thread, "w" for one by a worker.
    std::map<std::string, std::string> steps;
    std::istringstream calls(testfiles::ReadFile(trace / "calls"));
    std::string runThread;
    for (std::string line; std::getline(calls, line);) {
        const std::string thread = line.substr(0, line.find(' '));
        if (runThread.empty()) {
            runThread = thread;
        }
        const std::size_t end = line.find(".dat>");
        if (end == std::string::npos || line.find("resumed>") != std::string::npos) {
            continue;
        }
        const std::size_t start = line.rfind('/', end) + 1;
        const std::string name = line.substr(start, end + 4 - start);
        const bool set = line.find("utimensat(") != std::string::npos;
        steps[name] += set ? "s" : (thread == runThread ? "c" : "w");
    }
    ASSERT_EQ(steps.size(), order_.size());
    int behind = 0;
    for (const auto& [name, seen] : steps) {
        // Where every worker's slot is taken, the run releases the file itself at once.
        if (fuse) {
            EXPECT_TRUE(seen == "scw" || seen == "scc") << name << ": " << seen;
        } else {
            EXPECT_EQ(seen, "sc") << name;
        }
        behind += seen == "scw" ? 1 : 0;
    }
    EXPECT_EQ(behind > 0, fuse) << behind << " files released behind";
}

// A failure at a file ends the run there; before it is told, every later file that was opened
// ahead, and every earlier one still being released behind, is closed: no other program finds
// a file locked by a run that reported its end. Each descriptor of a file that the run got (an
// open, a duplicate) is closed before the line is written.
TEST_P(LookAhead, AfterAFailureNothingStaysHeldWhileItIsTold) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    for (const std::size_t at : {std::size_t{0}, std::size_t{kFiles / 2}}) {
        MakeAll();
        // The set of one file fails, after the files before it were changed.
        const TracedRun traced =
            RunTraced(volume_.path(), "*.dat", "openat,fcntl,close,write,utimensat",
                      {"-e", "inject=utimensat:error=EIO:when=" + std::to_string(at + 1)});
        const ::Outcome& o = traced.outcome;
        EXPECT_EQ(o.out, "DosSetfileInfo returned 31\n");
        std::istringstream calls(traced.calls);
        int held = 0;
        bool told = false;
        for (std::string line; std::getline(calls, line);) {
            if (line.find("write(1") != std::string::npos) {
                told = true;
                break;
            }
            // A descriptor of a file got by an open or a duplicate (also where a call's line is
            // split, with -f, into its start and its resumption).
            const std::size_t result = line.rfind(" = ");
            const bool got = (line.find("openat") != std::string::npos ||
                              line.find("fcntl") != std::string::npos) &&
                             result != std::string::npos &&
                             line.find(".dat>", result) != std::string::npos;
            const bool closed =
                line.find("close(") != std::string::npos && line.find(".dat>") != std::string::npos;
            held += got ? 1 : 0;
            held -= closed ? 1 : 0;
        }
        EXPECT_TRUE(told);
        // The file whose set failed stays open (the run ends with it), nothing else.
        EXPECT_EQ(held, 1) << "with the set of file " << at + 1 << " failing";
    }
}

// Where a worker cannot be started, the files are changed one at a time, and no other start is
// tried for the next entries.
TEST_P(LookAhead, AWorkerThatCannotBeStartedIsNotTriedAgain) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    MakeAll();
    const TracedRun traced = RunTraced(volume_.path(), "*.dat", "clone,clone3",
                                       {"-e", "inject=clone,clone3:error=EAGAIN"});
    const ::Outcome& o = traced.outcome;
    EXPECT_EQ(o.status, 0) << o.out;
    ExpectEveryWriteAsked();
    std::istringstream calls(traced.calls);
    int starts = 0;
    for (std::string line; std::getline(calls, line);) {
        starts += line.find("clone3(") != std::string::npos ? 1 : 0;
    }
    const bool fuse = std::string(GetParam()->mount).find("bindfs") != std::string::npos;
    EXPECT_EQ(starts, fuse ? 1 : 0);
}

// A file held ahead is checked at its turn by a status read past the kernel's cache, which the
// older status call cannot ask for: where statx is refused, every file is opened at its turn,
// and every file is changed.
TEST_P(LookAhead, WhereStatxIsRefusedNothingIsOpenedAhead) {
    if (const char* why = WhyStatxCannotBeRefused()) {
        GTEST_SKIP() << why;
    }
    MakeAll();
    const TracedRun traced = RunTraced(volume_.path(), "*.dat", "clone,clone3,statx",
                                       {"-e", "inject=statx:error=EPERM"});
    const ::Outcome& o = traced.outcome;
    EXPECT_EQ(o.status, 0) << o.out;
    for (const std::string& name : order_) {
        EXPECT_EQ(StampsOf(volume_ / name).write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0))
            << name;
        EXPECT_EQ(StampsOf(volume_ / name).access.tv_sec, kOldAccess) << name;
    }
    EXPECT_EQ(traced.calls.find("clone3("), std::string::npos) << traced.calls;
    EXPECT_EQ(traced.calls.find("clone("), std::string::npos) << traced.calls;
}

// Names that begin with another name of the run (g1, g10, g100, ...): each file opened ahead
// is asked for and found by its own name, for its own turn, and each file is opened once.
TEST_P(LookAhead, NamesThatBeginWithAnotherAreEachOpenedAheadForThemselves) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    const bool fuse = std::string(GetParam()->mount).find("bindfs") != std::string::npos;
    std::vector<std::string> names;
    for (std::string name = "g1"; names.size() < static_cast<std::size_t>(kFiles); name += "0") {
        MakeOld(volume_ / name);
        names.push_back(name);
    }
    const TracedRun traced = RunTraced(volume_.path(), "g1*", "openat");
    EXPECT_EQ(traced.outcome.status, 0) << traced.outcome.out;
    const FileDescriptors seen =
        DescriptorsIn(traced.calls, [](const std::string& name) { return name.starts_with("g1"); });
    int ahead = 0;
    for (const std::string& name : names) {
        EXPECT_EQ(StampsOf(volume_ / name).write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0))
            << name;
        const auto opened = seen.opened.find(name);
        EXPECT_EQ(opened == seen.opened.end() ? 0 : opened->second, 1) << name << " opened";
        ahead += seen.TriedAhead(name) ? 1 : 0;
    }
    EXPECT_EQ(ahead > 1, fuse) << ahead << " of " << names.size() << " files opened ahead";
}

// A hidden file (its name begins with "."), which `*.dat` does not match, is never opened: not
// ahead, where it would be held locked by the run, nor at all.
TEST_P(LookAhead, AHiddenFileIsNeverOpened) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    const bool fuse = std::string(GetParam()->mount).find("bindfs") != std::string::npos;
    MakeAll();
    std::vector<std::string> hidden;
    for (int i = 0; i < kFiles / 2; ++i) {
        hidden.push_back(".h" + std::to_string(i) + ".dat");
        MakeOld(volume_ / hidden.back());
    }
    const TracedRun traced = RunTraced(volume_.path(), "*.dat", "openat");
    EXPECT_EQ(traced.outcome.status, 0) << traced.outcome.out;
    const FileDescriptors seen =
        DescriptorsIn(traced.calls, [](const std::string& name) { return name.ends_with(".dat"); });
    for (const std::string& name : hidden) {
        EXPECT_EQ(StampsOf(volume_ / name).write.tv_sec, kOldWrite) << name;
        EXPECT_EQ(seen.tried.count(name), 0U) << name << " was opened";
    }
    int ahead = 0;
    for (const std::string& name : order_) {
        EXPECT_EQ(StampsOf(volume_ / name).write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0))
            << name;
        ahead += seen.TriedAhead(name) ? 1 : 0;
    }
    EXPECT_EQ(ahead > 0, fuse) << ahead << " files opened ahead";
}

// Where releases behind are slow (each close by a worker takes 100 ms, as on a slow server),
// the search still ends only once they are made: no descriptor of a file is left open when
// the run closes the directory it searched, nor when the process ends.
TEST_P(LookAhead, EveryFileIsReleasedBeforeTheSearchEnds) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    const bool fuse = std::string(GetParam()->mount).find("bindfs") != std::string::npos;
    MakeAll();
    const TracedRun traced =
        RunTraced(volume_.path(), "*.dat", "openat,fcntl,close,exit_group",
                  {"-E", "LD_PRELOAD=" FAIL_STEP_LIBRARY, "-E", "REWHEN_TEST_FAIL_STEP=slowclose"});
    const ::Outcome& o = traced.outcome;
    EXPECT_EQ(o.status, 0) << o.out;
    ExpectEveryWriteAsked();
    const FileDescriptors seen =
        DescriptorsIn(traced.calls, [](const std::string& name) { return name.ends_with(".dat"); });
    EXPECT_EQ(seen.openAtDirectoryClose, 0) << "files still open as the directory was closed";
    EXPECT_EQ(seen.openAtExit, 0) << "files still open as the process ended";
    const auto behind =
        std::count_if(seen.closers.begin(), seen.closers.end(),
                      [&seen](const std::string& t) { return t != seen.runThread; });
    EXPECT_EQ(behind > 0, fuse) << behind << " files released behind";
}

// Under a descriptor limit that leaves no room to open files ahead, on a driver in user space
// too: no worker is started, every descriptor of a file is closed by the run's own thread, and
// each before the process ends.
TEST_P(LookAhead, OneFileAtATimeTheRunClosesEveryFileItself) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    MakeAll();
    // A run that waits for a release nobody makes is stopped.
    const TracedRun traced = RunTraced(volume_.path(), "*.dat", "openat,fcntl,close,exit_group", {},
                                       {"timeout", "30", "prlimit", "--nofile=48:48"});
    const ::Outcome& o = traced.outcome;
    EXPECT_EQ(o.status, 0) << o.out;
    ExpectEveryWriteAsked();
    const FileDescriptors seen =
        DescriptorsIn(traced.calls, [](const std::string& name) { return name.ends_with(".dat"); });
    EXPECT_EQ(seen.threads.size(), 1U) << "threads in the trace";
    EXPECT_GE(seen.closers.size(), order_.size());
    for (const std::string& thread : seen.closers) {
        EXPECT_EQ(thread, seen.runThread);
    }
    EXPECT_EQ(seen.openAtExit, 0) << "files still open as the process ended";
}

// Entries of unknown type that prove to be no regular file (directories with a matching name)
// are looked at ahead, and passed over by the search: each gives up its place, so that the
// files listed after many of them are still opened ahead.
using LookAheadOverUnknownTypes = MountedFor<BindfsOverTypelessExt4Kind>;

TEST_F(LookAheadOverUnknownTypes, EntriesPassedOverGiveUpTheirPlaces) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%02d.dat", i);
        ASSERT_EQ(mkdir((volume_ / name).c_str(), 0755), 0);
    }
    for (int i = 0; i < 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.dat", i);
        MakeOld(volume_ / name);
    }
    // The files listed after more directories than there are places to open ahead.
    std::set<std::string> late;
    int directories = 0;
    for (const std::string& name : testfiles::DirectoryOrder(volume_.path())) {
        directories += name.starts_with("d") ? 1 : 0;
        if (name.starts_with("f") && directories > 16) {
            late.insert(name);
        }
    }
    ASSERT_FALSE(late.empty()) << "the directory lists every file before its 17th directory";
    const TracedRun traced = RunTraced(volume_.path(), "*.dat", "openat");
    EXPECT_EQ(traced.outcome.status, 0) << traced.outcome.out;
    std::istringstream calls(traced.calls);
    std::string runThread;
    int lateAhead = 0;
    for (std::string line; std::getline(calls, line);) {
        const std::string thread = line.substr(0, line.find(' '));
        if (runThread.empty()) {
            runThread = thread;
        }
        for (const std::string& name : late) {
            lateAhead +=
                thread != runThread && line.find("\"" + name + "\"") != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_GT(lateAhead, 0) << "none of " << late.size() << " files listed late was opened ahead";
}

// Files mounted over files (mount --bind), unmounted again at the end of the scope.
class BoundFiles {
  public:
    BoundFiles() = default;
    BoundFiles(const BoundFiles&) = delete;
    BoundFiles& operator=(const BoundFiles&) = delete;
    ~BoundFiles() {
        for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) {
            Quietly("umount " + Quoted(*it));
        }
    }

    // Mounts the file `source` over the file `target`; true when it is.
    bool Bind(const std::string& source, const std::string& target) {
        if (!Quietly("mount --bind " + Quoted(source) + " " + Quoted(target))) {
            return false;
        }
        targets_.push_back(target);
        return true;
    }

  private:
    std::vector<std::string> targets_;
};

// Entries of unknown type that lead to a file on another mount (a symbolic link to a file
// elsewhere, a file mounted over a file of the volume) are left to their turn: the run opens
// them itself then, judged by their own mount; no worker opens them ahead, where they would be
// held as the volume's own files.
TEST_F(LookAheadOverUnknownTypes, AnEntryThatLeadsToAnotherMountIsOpenedOnlyAtItsTurn) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    for (int i = 0; i < 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.dat", i);
        MakeOld(volume_ / name);
    }
    const testfiles::TempDir elsewhere;
    BoundFiles bound;
    std::vector<std::string> others;
    for (int i = 0; i < 3; ++i) {
        const std::string link = "l" + std::to_string(i) + ".dat";
        const std::string over = "m" + std::to_string(i) + ".dat";
        MakeOld(elsewhere / link);
        ASSERT_EQ(symlink((elsewhere / link).c_str(), (volume_ / link).c_str()), 0);
        MakeOld(elsewhere / over);
        MakeOld(volume_ / over);
        ASSERT_TRUE(bound.Bind(elsewhere / over, volume_ / over)) << "mount --bind over " << over;
        others.push_back(link);
        others.push_back(over);
    }
    const TracedRun traced = RunTraced(volume_.path(), "*.dat", "openat");
    EXPECT_EQ(traced.outcome.status, 0) << traced.outcome.out;
    const FileDescriptors seen =
        DescriptorsIn(traced.calls, [](const std::string& name) { return name.ends_with(".dat"); });
    for (const std::string& name : others) {
        EXPECT_EQ(StampsOf(elsewhere / name).write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0))
            << name;
        EXPECT_EQ(seen.tried.count(name), 1U) << name << " was not opened";
        EXPECT_FALSE(seen.TriedAhead(name)) << name << " was opened ahead";
    }
    int ahead = 0;
    for (int i = 0; i < 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.dat", i);
        ahead += seen.TriedAhead(name) ? 1 : 0;
    }
    EXPECT_GT(ahead, 0) << "none of the volume's own files was opened ahead";
}

// An entry of unknown type that was a file when it was opened ahead, and is a directory by the
// time the search reaches it (replaced meanwhile through the mount), is passed over: the file
// held for it is closed then, before the search ends.
TEST_F(LookAheadOverUnknownTypes, AFileHeldForAnEntryPassedOverIsClosed) {
    if (!CanTrace()) {
        GTEST_SKIP() << kNoTracer;
    }
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    for (int i = 0; i < 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.dat", i);
        MakeOld(volume_ / name);
    }
    const std::vector<std::string> order = testfiles::DirectoryOrder(volume_.path());
    std::vector<std::string> files;
    std::copy_if(order.begin(), order.end(), std::back_inserter(files),
                 [](const std::string& name) { return name.ends_with(".dat"); });
    ASSERT_EQ(files.size(), 12U);
    const std::string target = files[4];
    const testfiles::TempDir trace;
    const testfiles::TempDir gate;
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"*.dat", "wdate", "01-20-96", "14:30:00"};
    run.wrapper = {"strace", "-f",
                   "-qq",    "-y",
                   "-o",     trace / "calls",
                   "-e",     "trace=openat,fcntl,close,exit_group",
                   "-E",     "LD_PRELOAD=" FAIL_STEP_LIBRARY,
                   "-E",     "REWHEN_TEST_FAIL_STEP=wait",
                   "-E",     "REWHEN_TEST_WAIT_DIR=" + gate.path()};
    std::future<::Outcome> outcome =
        std::async(std::launch::async, [&] { return RunRewhen(volume_.path(), run); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto ready = [&] {
        return access((gate / "reached").c_str(), F_OK) == 0 && SomeoneHasOpen(volume_ / target);
    };
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(ready()) << "within 20 s, the run did not reach its first set with " << target
                         << " held ahead";
    EXPECT_EQ(unlink((volume_ / target).c_str()), 0);
    EXPECT_EQ(mkdir((volume_ / target).c_str(), 0755), 0);
    testfiles::WriteFile(gate / "go", "");
    const ::Outcome o = outcome.get();
    EXPECT_EQ(o.status, 0) << o.out;
    for (const std::string& name : files) {
        if (name != target) {
            EXPECT_EQ(StampsOf(volume_ / name).write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0))
                << name;
        }
    }
    const FileDescriptors seen =
        DescriptorsIn(testfiles::ReadFile(trace / "calls"),
                      [](const std::string& name) { return name.ends_with(".dat"); });
    EXPECT_TRUE(seen.TriedAhead(target));
    EXPECT_EQ(seen.openAtDirectoryClose, 0) << "files still open as the directory was closed";
    EXPECT_EQ(seen.openAtExit, 0) << "files still open as the process ended";
}

// What happens to files that are opened ahead, on drivers in user space (one that passes
// calls on to a local file system, and a share), compared with one file at a time.
class LookAheadOnDrivers : public LookAhead {
  protected:
    // What the lower file system or the server holds (so that no driver's cache shows another)
    // at each name of `order`, the run's files in the order of the directory, and at that name
    // with ".moved": a regular file with its stamps, anything else with its kind and whether it
    // got the stamp asked for.
    std::string Entries(const std::vector<std::string>& order) {
        const auto at = [this](const std::string& name) -> std::string {
            const std::string path = volume_.served() + "/" + name;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) {
                return "";
            }
            const testfiles::Stamps s = StampsOf(path);
            if (S_ISREG(st.st_mode)) {
                return " " + std::to_string(s.access.tv_sec) + " " + std::to_string(s.write.tv_sec);
            }
            return std::string(S_ISDIR(st.st_mode) ? " directory" : " other") +
                   (s.write.tv_sec == kAsked ? " set" : "");
        };
        std::ostringstream text;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::string moved = at(order[i] + ".moved");
            text << "file " << i + 1 << at(order[i]) << (moved.empty() ? "" : ", moved:" + moved)
                 << "\n";
        }
        return text.str();
    }

    // Makes the files of a run anew, with names of their own (the kernel may still hold what
    // it saw of an earlier run's names, replaced below), and returns them in the order of the
    // directory.
    std::vector<std::string> MakeAnew() {
        EXPECT_TRUE(Quietly("find " + Quoted(volume_.served()) + " -mindepth 1 -delete"));
        const std::string prefix = "r" + std::to_string(++runs_) + "-";
        for (int i = 0; i < kFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.dat", i);
            MakeOld(volume_.served() + "/" + prefix + name);
        }
        std::vector<std::string> order;
        for (const std::string& name : testfiles::DirectoryOrder(volume_.path())) {
            if (name.ends_with(".dat")) {
                order.push_back(name);
            }
        }
        EXPECT_EQ(order.size(), static_cast<std::size_t>(kFiles));
        return order;
    }

    // A run over every file in which `act`, a shell command, is run once the first file's set
    // is reached: when looking ahead, once the fifth file is held ahead. In the command "$1" is
    // the lower directory or the server's, "$2" the mount's, "$3" the fifth file's name. One
    // file at a time when `alone`.
    std::string RunMeanwhile(const std::string& act, bool alone) {
        const std::vector<std::string> order = MakeAnew();
        if (order.size() != static_cast<std::size_t>(kFiles)) {
            return "";
        }
        const std::string target = order[4];
        const testfiles::TempDir gate;
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"*.dat", "wdate", "01-20-96", "14:30:00"};
        run.wrapper = {"env", "LD_PRELOAD=" FAIL_STEP_LIBRARY, "REWHEN_TEST_FAIL_STEP=wait",
                       "REWHEN_TEST_WAIT_DIR=" + gate.path()};
        if (alone) {
            run.wrapper.insert(run.wrapper.end(), {"prlimit", "--nofile=48:48"});
        }
        std::future<::Outcome> outcome =
            std::async(std::launch::async, [&] { return RunRewhen(volume_.path(), run); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto ready = [&] {
            return access((gate / "reached").c_str(), F_OK) == 0 &&
                   (alone || SomeoneHasOpen(volume_ / target));
        };
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(ready()) << "within 20 s, the run did not reach its first set"
                             << (alone ? "" : " with " + target + " held ahead");
        EXPECT_TRUE(Quietly("sh -c " + Quoted(act) + " act " + Quoted(volume_.served()) + " " +
                            Quoted(volume_.path()) + " " + target));
        testfiles::WriteFile(gate / "go", "");
        const ::Outcome o = outcome.get();
        return std::to_string(o.status) + " " + o.out + Entries(order);
    }

    static inline const std::time_t kAsked = UtcSeconds(1996, 1, 20, 14, 30, 0);
    int runs_ = 0;
};

// Another program renames, deletes or replaces a later file, or changes its other stamp,
// after it was opened ahead and before its turn: the file changed is the one at the name at
// its turn, with its stamps as they are then, as one file at a time finds it.
TEST_P(LookAheadOnDrivers, AFileIsTheOneAtItsNameAtItsTurn) {
    const bool share = std::string(GetParam()->mount).find("sshfs") != std::string::npos;
    struct Case {
        const char* what;
        const char* act;
        int aloneStatus;  // one file at a time
        bool onShares;    // an SFTP server's open of a FIFO waits for a reader, and hangs
    };
    const Case cases[] = {
        {"renamed away through the mount", R"(mv "$2/$3" "$2/$3.moved")", 11, true},
        {"renamed away below", R"(mv "$1/$3" "$1/$3.moved")", 11, true},
        {"deleted below", R"(rm "$1/$3")", 11, true},
        {"replaced below by another file",
         R"(printf new >"$1/new" && touch -d '2003-03-03 03:03:03' "$1/new" && mv "$1/new" "$1/$3")",
         0, true},
        // The driver keeps a file that is open when it is replaced under a hidden name, and a
        // set through a descriptor held from before lands there.
        {"replaced through the mount by another file",
         R"(printf new >"$2/new" && touch -d '2003-03-03 03:03:03' "$2/new" && mv "$2/new" "$2/$3")",
         0, true},
        {"replaced below by a directory", R"(rm "$1/$3" && mkdir "$1/$3")", 11, true},
        {"replaced below by a FIFO", R"(rm "$1/$3" && mkfifo "$1/$3")", 11, false},
        {"its last access changed below", R"(touch -a -d '2005-05-05 05:05:05' "$1/$3")", 0, true},
        {"its last access changed through the mount",
         R"(touch -a -d '2005-05-05 05:05:05' "$2/$3")", 0, true},
    };
    for (const Case& c : cases) {
        if (share && !c.onShares) {
            continue;
        }
        SCOPED_TRACE(c.what);
        const std::string alone = RunMeanwhile(c.act, true);
        const std::string ahead = RunMeanwhile(c.act, false);
        EXPECT_EQ(ahead, alone);
        EXPECT_TRUE(alone.starts_with(std::to_string(c.aloneStatus) + " ")) << alone;
    }
}

// Two names of one file in the directory, a symbolic link and its target, both matched: the
// run's own holding of the file by one name (opened ahead, or released behind) never stops the
// other's turn. Pairs in both orders of listing, over several runs.
TEST_P(LookAheadOnDrivers, TwoNamesOfOneFileAreBothChanged) {
    MakeAnew();
    for (int i = 0; i < 6; ++i) {
        const std::string a = testfiles::Numbered("p", i, "a.dat");
        const std::string b = testfiles::Numbered("p", i, "b.dat");
        const std::string& link = i % 2 == 0 ? a : b;
        const std::string& file = i % 2 == 0 ? b : a;
        MakeOld(volume_.served() + "/" + file);
        ASSERT_EQ(symlink(file.c_str(), (volume_.served() + "/" + link).c_str()), 0);
    }
    for (const char* date : {"01-20-96", "01-21-96", "01-22-96", "01-23-96"}) {
        const ::Outcome o = Rewhen(volume_.path(), {"*.dat", "wdate", date, "14:30:00"});
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.out, "");
    }
    for (const std::string& name : testfiles::DirectoryOrder(volume_.served())) {
        struct stat st {};
        if (name.ends_with(".dat") && lstat((volume_.served() + "/" + name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            EXPECT_EQ(StampsOf(volume_.served() + "/" + name).write.tv_sec,
                      UtcSeconds(1996, 1, 23, 14, 30, 0))
                << name;
        }
    }
}

// A change that another program makes on the lower file system or the server, within the time
// that the kernel keeps the driver's answers: what decides the change of a file (whether there
// is anything to do, the stamp handed back) is read from the file system itself at its turn.
TEST_P(LookAheadOnDrivers, AChangeBelowIsSeenAtTheFilesTurn) {
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "one file at a time" : "looking ahead");
        const std::vector<std::string> order = MakeAnew();
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kFiles));
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        if (alone) {
            run.wrapper = {"prlimit", "--nofile=48:48"};
        }
        const std::string below = volume_.served() + "/" + order[4];
        run.args = {"*.dat", "wdate", "01-20-96", "14:30:00"};
        EXPECT_EQ(RunRewhen(volume_.path(), run).status, 0);
        // The asked stamp is undone below: the same run again must set it once more.
        testfiles::SetStamps(below, kOldAccess, 0, kOldWrite, 0);
        EXPECT_EQ(RunRewhen(volume_.path(), run).status, 0);
        EXPECT_EQ(StampsOf(below).write.tv_sec, kAsked);
        // The other stamp is changed below: another set must keep it.
        const std::time_t access = UtcSeconds(2005, 5, 5, 5, 5, 5);
        testfiles::SetStamps(below, access, 0, kAsked, 0);
        run.args = {"*.dat", "wdate", "01-21-96", "14:30:00"};
        EXPECT_EQ(RunRewhen(volume_.path(), run).status, 0);
        EXPECT_EQ(StampsOf(below).access.tv_sec, access);
        EXPECT_EQ(StampsOf(below).write.tv_sec, UtcSeconds(1996, 1, 21, 14, 30, 0));
    }
}

// A file mounted over a file of an SMB share: the share's client makes flock and record locks
// one lock, so that only the record lock is taken there, but the file's own mount takes both.
// Its whole-file lock is then taken at its turn, after its status was read, and the status is
// read again once both are held: another program that holds the whole-file lock meanwhile and
// changes the last access is not undone by a copy of it into the last write (the copy is of the
// new one). The share is a local directory whose file system answers the SMB client's type
// (the kernel here may have no SMB client).
TEST(AFileMountedOverAShareFile, IsReadAgainOnceBothLocksAreHeld) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a file over another needs root";
    }
    if (const char* why = WhyNoPreload(true)) {
        GTEST_SKIP() << why;
    }
    const testfiles::TempDir share;
    const testfiles::TempDir elsewhere;
    const testfiles::TempDir gate;
    const std::string file = elsewhere / "b";
    MakeOld(file);
    MakeOld(share / "b.dat");
    BoundFiles bound;
    ASSERT_TRUE(bound.Bind(file, share / "b.dat"));
    RunSetup run;
    run.binary = UnsanitizedRewhenBinary();
    run.args = {"*.dat", "wdate", "adate"};
    run.wrapper = {"env",
                   "LD_PRELOAD=" FAIL_STEP_LIBRARY ":" SEEN_AS_SMB_LIBRARY,
                   "REWHEN_TEST_FAIL_FILE=b.dat",
                   "REWHEN_TEST_FAIL_STEP=flockwait",
                   "REWHEN_TEST_WAIT_DIR=" + gate.path(),
                   "REWHEN_TEST_SMB_DIRECTORY=" + share.path()};
    std::future<::Outcome> outcome =
        std::async(std::launch::async, [&] { return RunRewhen(share.path(), run); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access((gate / "reached").c_str(), F_OK) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(access((gate / "reached").c_str(), F_OK), 0)
        << "within 20 s, the run did not reach the whole-file lock of the file";
    const std::time_t access = UtcSeconds(2005, 5, 5, 5, 5, 4);  // an even second: a copy keeps it
    const int holder = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(holder, 0);
    EXPECT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    testfiles::SetStamps(file, access, 0, kOldWrite, 0);
    close(holder);
    testfiles::WriteFile(gate / "go", "");
    const ::Outcome o = outcome.get();
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(StampsOf(file).access.tv_sec, access);
    EXPECT_EQ(StampsOf(file).write.tv_sec, access);
}

// sshfs keeps a cache of its own of the server's names and stamps, which no call of a client
// reaches past: the share here is mounted without it (the README says so).
INSTANTIATE_TEST_SUITE_P(FileSystems, LookAheadOnDrivers,
                         testing::Values(&BindfsKind(), &SshfsUncachedKind()),
                         [](const testing::TestParamInfo<const VolumeKind*>& info) {
                             return std::string(info.param->name);
                         });

INSTANTIATE_TEST_SUITE_P(FileSystems, LookAhead, testing::Values(&Ext4Kind(), &BindfsKind()),
                         [](const testing::TestParamInfo<const VolumeKind*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
