// Stamps past 2038: set, copied and read back on every architecture, and refused, with
// nothing changed, on file systems that cannot hold them and store another instant instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_rewhen.h"
#include "test_files.h"
#include "volumes.h"

namespace {

using testfiles::SameTime;
using testfiles::StampsOf;
using testfiles::TempDir;
using testfiles::UtcSeconds;

TEST(LateStamps, AreSetCopiedAndReadBackUpTo2107) {
    TempDir dir;
    testfiles::WriteFile(dir / "f", "contents\n");
    struct Case {
        std::vector<std::string> args;
        const char* zone;
        std::time_t wantWrite;
    };
    const Case cases[] = {
        {{"f", "wdate", "06-15-140", "12:00:00"}, "EST5", UtcSeconds(2040, 6, 15, 17, 0, 0)},
        {{"f", "wdate", "12-31-207", "23:59:58"}, "JST-9", UtcSeconds(2107, 12, 31, 14, 59, 58)},
        {{"f", "wdate", "12-31-207", "23:59:58"}, "UTC0", UtcSeconds(2107, 12, 31, 23, 59, 58)},
    };
    for (const Case& c : cases) {
        testfiles::SetStamps(dir / "f", UtcSeconds(2001, 2, 3, 4, 5, 6), 0,
                             UtcSeconds(2010, 11, 12, 13, 14, 16), 0);
        Outcome o = Rewhen(dir.path(), c.args, c.zone);
        EXPECT_EQ(o.status, 0) << c.args[2] << " " << c.zone << ": " << o.out;
        EXPECT_TRUE(SameTime(StampsOf(dir / "f").write, {c.wantWrite, 0}))
            << c.args[2] << " " << c.zone;
        // Read back as a pair and copied into the other stamp.
        o = Rewhen(dir.path(), {"f", "adate", "wdate"}, c.zone);
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_TRUE(SameTime(StampsOf(dir / "f").access, {c.wantWrite, 0}))
            << c.args[2] << " " << c.zone;
    }
    EXPECT_EQ(testfiles::ReadFile(dir / "f"), "contents\n");
}

// A file system image that holds no stamp past 2038-01-19 03:14:07 UTC, loop-mounted.
class ClampingVolume : public testing::TestWithParam<const VolumeKind*> {
  protected:
    void SetUp() override {
        std::string whyNot;
        if (!volume_.Mount(*GetParam(), whyNot)) {
            GTEST_SKIP() << whyNot;
        }
        mount_ = volume_.path();
    }

    MountedVolume volume_;
    std::string mount_;
};

TEST_P(ClampingVolume, RefusesAStampItCannotHoldAndKeepsTheOldOnes) {
    for (const char* name : {"a", "b"}) {
        testfiles::WriteFile(mount_ + "/" + name, "contents\n");
        testfiles::SetStamps(mount_ + "/" + name, UtcSeconds(2001, 2, 3, 4, 5, 6), 0,
                             UtcSeconds(2010, 11, 12, 13, 14, 16), 0);
    }
    const testfiles::Stamps before = StampsOf(mount_ + "/a");

    Outcome o = Rewhen(mount_, {"a", "wdate", "01-01-139", "12:00:00"});
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n");
    EXPECT_TRUE(SameTime(StampsOf(mount_ + "/a").write, before.write));
    EXPECT_TRUE(SameTime(StampsOf(mount_ + "/a").access, before.access));

    // One second past the last instant every file system holds.
    o = Rewhen(mount_, {"a", "wdate", "01-19-138", "03:14:08"}, "UTC0");
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "DosSetfileInfo returned 87\n");
    EXPECT_TRUE(SameTime(StampsOf(mount_ + "/a").write, before.write));

    // A typed date alone is refused alike; the run stops at its first file.
    o = Rewhen(mount_, {"?", "adate", "06-15-140"});
    EXPECT_EQ(o.status, 9);
    EXPECT_TRUE(SameTime(StampsOf(mount_ + "/a").access, before.access));
    EXPECT_TRUE(SameTime(StampsOf(mount_ + "/b").access, before.access));

    // What it can hold is set as usual.
    o = Rewhen(mount_, {"?", "wdate", "01-19-138", "03:14:06"}, "UTC0");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(StampsOf(mount_ + "/a").write.tv_sec, UtcSeconds(2038, 1, 19, 3, 14, 6));
    EXPECT_EQ(StampsOf(mount_ + "/b").write.tv_sec, UtcSeconds(2038, 1, 19, 3, 14, 6));
    EXPECT_EQ(testfiles::ReadFile(mount_ + "/a"), "contents\n");
}

// A put-back is judged by what the file then holds, not by its answer: one that answers success
// and stores nothing, and one of a stamp the status never reported (which cannot be put back),
// leave the file holding the stamp the file system stored in place of the one asked for, which
// only the code after which a file may hold a changed stamp (29) may say.
TEST_P(ClampingVolume, APutBackThatDidNotHoldIsNeverToldAsARefusal) {
    if (const char* why = WhyNoPreload(false)) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* what;
        std::vector<std::string> wrapper;
        // 2038-01-19 03:14:08, or 2040-06-15 12:00:00: years from what the file system
        // stores in its place, and from the old stamp.
        const char* date;
        const char* time;
    };
    // The put-back is the second change of the times. A 32-bit system makes a change whose
    // times fit in 32 bits (the put-back's) through another call than one past 2038 (the
    // set's), and strace counts each call apart.
    const std::vector<std::string> failedPutBack =
        InjectingFaults("utimensat,?utimensat_time64",
                        {sizeof(long) < 8 ? "inject=utimensat:retval=0:when=1"
                                          : "inject=utimensat,?utimensat_time64:retval=0:when=2"});
    const Case cases[] = {
        {"the put-back answers success and stores nothing", failedPutBack, "01-19-138", "03:14:08"},
        {"the put-back answers success and stores nothing, far from both", failedPutBack,
         "06-15-140", "12:00:00"},
        {"the last access was not reported",
         {"env", "LD_PRELOAD=" HIDE_ACCESS_LIBRARY},
         "01-19-138",
         "03:14:08"},
    };
    for (const Case& c : cases) {
        if (c.wrapper[0] == "strace" && !CanTrace()) {
            continue;
        }
        const std::string file = mount_ + "/a";
        testfiles::WriteFile(file, "contents\n");
        testfiles::SetStamps(file, UtcSeconds(2001, 2, 3, 4, 5, 6), 0,
                             UtcSeconds(2010, 11, 12, 13, 14, 16), 0);
        RunSetup run;
        run.binary = UnsanitizedRewhenBinary();
        run.args = {"a", "adate", c.date, c.time};
        run.wrapper = c.wrapper;
        const Outcome o = RunRewhen(mount_, run);
        EXPECT_EQ(o.status, 9) << c.what;
        EXPECT_EQ(o.out, "DosSetfileInfo returned 29\n") << c.what;
        ASSERT_TRUE(volume_.Remount());
        // What the file system stored instead of the asked second.
        EXPECT_EQ(StampsOf(file).access.tv_sec, UtcSeconds(2038, 1, 19, 3, 14, 7)) << c.what;
        EXPECT_EQ(StampsOf(file).write.tv_sec, UtcSeconds(2010, 11, 12, 13, 14, 16)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ClampingVolume,
                         testing::Values(&Ext4SmallInodesKind(), &XfsNoBigtimeKind()),
                         [](const testing::TestParamInfo<const VolumeKind*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
