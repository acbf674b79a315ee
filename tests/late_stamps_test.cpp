// Stamps past 2038: set, copied and read back on every architecture, and refused, with
// nothing changed, on file systems that cannot hold them and store another instant instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "run_rewhen.h"
#include "test_files.h"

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

// Runs a command quietly; true when it exits with 0.
bool Quietly(const std::string& command) {
    return std::system((command + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

struct Volume {
    const char* name;
    const char* tool;     // the program that makes it
    const char* package;  // Debian's package of that program
    const char* make;     // how to make it, on the image "$1"
    const char* size;
};

// A file system image that holds no stamp past 2038-01-19 03:14:07 UTC, loop-mounted.
class ClampingVolume : public testing::TestWithParam<Volume> {
  protected:
    void SetUp() override {
        const Volume& v = GetParam();
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting a file system image needs root";
        }
        if (!Quietly(std::string("command -v ") + v.tool)) {
            GTEST_SKIP() << v.tool << " is not installed (Debian package " << v.package << ")";
        }
        image_ = work_ / "volume.img";
        mount_ = work_ / "mnt";
        ASSERT_EQ(mkdir(mount_.c_str(), 0755), 0);
        ASSERT_TRUE(Quietly("truncate -s " + std::string(v.size) + " '" + image_ + "'"));
        ASSERT_TRUE(Quietly("sh -c '" + std::string(v.make) + "' sh '" + image_ + "'"))
            << "could not make " << v.name;
        if (!Quietly("mount -o loop '" + image_ + "' '" + mount_ + "'")) {
            GTEST_SKIP() << "cannot loop-mount an image here (no loop device, or not allowed)";
        }
        mounted_ = true;
    }

    void TearDown() override {
        if (mounted_) {
            EXPECT_TRUE(Quietly("umount '" + mount_ + "'")) << "could not unmount " << mount_;
        }
    }

    testfiles::TempDir work_;
    std::string image_;
    std::string mount_;
    bool mounted_ = false;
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

INSTANTIATE_TEST_SUITE_P(
    FileSystems, ClampingVolume,
    testing::Values(Volume{"ext4 with 128-byte inodes", "mkfs.ext4", "e2fsprogs",
                           "mkfs.ext4 -q -F -I 128 \"$1\"", "32M"},
                    Volume{"XFS without big timestamps", "mkfs.xfs", "xfsprogs",
                           "mkfs.xfs -q -f -m bigtime=0 \"$1\"", "300M"}),
    [](const testing::TestParamInfo<Volume>& info) {
        return std::string(info.param.tool == std::string("mkfs.ext4") ? "Ext4SmallInodes"
                                                                       : "XfsNoBigtime");
    });

}  // namespace
