// The judgement of how each file system's files are changed.
#include "platform/posix/file_systems.h"
#include "platform/posix/mounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <array>
#include <cstdint>
#include <string_view>

namespace {

constexpr std::uint32_t kExt4 = 0xEF53U;
constexpr std::uint32_t kXfs = 0x58465342U;
constexpr std::uint32_t kVfat = 0x4D44U;
constexpr std::uint32_t kExfat = 0x2011BAB0U;
constexpr std::uint32_t kOverlay = 0x794C7630U;
constexpr std::uint32_t kNfs = 0x6969U;
constexpr std::uint32_t kNilfs2 = 0x3434U;
constexpr std::uint32_t kCifs = 0xFF534D42U;
constexpr std::uint32_t kSmb3 = 0xFE534D42U;
constexpr std::uint32_t kCoda = 0x73757245U;
constexpr std::uint32_t kFuse = 0x65735546U;
constexpr std::uint32_t k9p = 0x01021997U;

struct Expected {
    const char* what;
    MountFacts facts;
    const char* row;  // the row's name
};

TEST(Handling, EachMountGetsTheRowOfWhatItIs) {
    // clang-format off
    const Expected cases[] = {
        {"ext4", {kExt4, "ext4", "/dev/sda1"}, "ext2, ext3, ext4"},
        {"ext4 from an image", {kExt4, "ext4", "/home/me/disk.img"}, "ext2, ext3, ext4"},
        {"xfs", {kXfs, "", ""}, "XFS"},
        {"vfat", {kVfat, "vfat", "/dev/sdb1"}, "vfat, msdos"},
        {"exfat", {kExfat, "exfat", "/dev/sdb1"}, "exFAT"},
        {"overlay", {kOverlay, "overlay", "overlay"}, "overlay"},
        {"nfs", {kNfs, "nfs4", "server:/export"}, "NFS"},
        {"nilfs2", {kNilfs2, "nilfs2", "/dev/vdb"}, "nilfs2"},
        {"cifs", {kCifs, "cifs", "//server/share"}, "SMB (cifs)"},
        {"smb3", {kSmb3, "smb3", "//server/share"}, "SMB (smb3)"},
        {"coda", {kCoda, "coda", "coda"}, "Coda"},
        {"sshfs", {kFuse, "fuse.sshfs", "me@host:/srv"}, "sshfs"},
        {"fuse2fs, absolute image", {kFuse, "fuse.ext4", "/abs/ext4.img"}, "fuse2fs (ext4)"},
        {"fuse2fs, relative image", {kFuse, "fuse.ext4", "ext4.img"}, "fuse2fs (ext4)"},
        {"rclone", {kFuse, "fuse.rclone", "remote:path"}, "rclone"},
        {"davfs2", {kFuse, "fuse", "http://127.0.0.1:8080/"}, "davfs2"},
        {"davfs2, https", {kFuse, "fuse", "https://cloud.example/remote.php/dav/"}, "davfs2"},
        // A driver that names no subtype is not judged by its source, whatever it names.
        {"exfat-fuse", {kFuse, "fuseblk", "/dev/loop0"}, "any other"},
        {"ntfs-3g", {kFuse, "fuse", "/tmp/ntfs.img"}, "any other"},
        {"bindfs", {kFuse, "fuse", "/media/stick"}, "any other"},
        {"a name like a URL's", {kFuse, "fuse", "httpd/data"}, "any other"},
        // davfs2 mounts only the type "fuse": a web address as the source of another FUSE type
        // (a block device's driver, or one that names its own subtype) is none of its.
        {"fuseblk from a web address", {kFuse, "fuseblk", "http://127.0.0.1:8080/"}, "any other"},
        {"an unknown subtype from a web address", {kFuse, "fuse.httpdirfs", "https://h/d/"}, "any other"},
        {"a known subtype from a web address", {kFuse, "fuse.rclone", "http://h/"}, "rclone"},
        {"a subtype the table does not know", {kFuse, "fuse.bindfs", "/srv"}, "any other"},
        {"a subtype that only begins alike", {kFuse, "fuse.sshfsx", "h:/"}, "any other"},
        {"a kernel type that looks like a subtype", {kFuse, "ext4", "/dev/sda1"}, "any other"},
        {"FUSE, table unread", {kFuse, "", ""}, "any other"},
        {"9p", {k9p, "9p", "share"}, "any other"},
        {"statfs failed", {0, "", ""}, "any other"},
    };
    // clang-format on
    for (const Expected& c : cases) {
        EXPECT_STREQ(RowFor(c.facts).name, c.row) << c.what;
    }
}

TEST(Handling, TheCarefulRowAllowsOnlyWhatEveryFatDriverHolds) {
    const Handling careful = HandlingFor(RowFor({kFuse, "fuse", "/media/stick"}), false);
    EXPECT_EQ(careful.untouched, Untouched::AsRead);
    EXPECT_EQ(careful.readBack, ReadBack::Always);
    EXPECT_EQ(careful.instants, Instants::HeldByEveryFatVolume);
    EXPECT_EQ(careful.locks, Locks::FlockAndRecord);
    EXPECT_FALSE(careful.openingForWritingChangesIt);
    EXPECT_EQ(careful.creation, nullptr);
    // Only the NTFS driver's row widens the range, and gives its creation way.
    const Handling ntfs = HandlingFor(NtfsInUserSpaceRow(), true);
    EXPECT_EQ(ntfs.instants, Instants::Any);
    EXPECT_EQ(ntfs.creation, &NtfsCreationWay());
    EXPECT_EQ(ntfs.untouched, Untouched::AsRead);
}

TEST(Handling, TheFactsOfARowAreWhatItsDriverDoes) {
    const CreationWay* const ntfs = &NtfsCreationWay();
    const CreationWay* const smb = &SmbCreationWay();
    struct Case {
        MountFacts facts;
        bool offersNtfs;
        Locks locks;
        Untouched untouched;
        ReadBack readBack;
        Instants instants;
        AccessGrain access;
        bool askServer;
        bool openingChanges;
        const CreationWay* creation;
    };
    constexpr Locks kBoth = Locks::FlockAndRecord;
    constexpr Untouched kOmit = Untouched::Omitted;
    constexpr Untouched kAsRead = Untouched::AsRead;
    constexpr ReadBack kLate = ReadBack::OnlyPast2038;
    constexpr ReadBack kAlways = ReadBack::Always;
    constexpr Instants kAny = Instants::Any;
    constexpr Instants kFat = Instants::HeldByEveryFatVolume;
    constexpr AccessGrain kInstant = AccessGrain::Instant;
    // clang-format off
    const Case cases[] = {
        {{kExt4, "ext4", "/dev/sda1"}, false, kBoth, kOmit, kLate, kAny, kInstant, false, false, nullptr},
        // An exact file system never takes the NTFS way, whatever a probe said.
        {{kExt4, "ext4", "/dev/sda1"}, true, kBoth, kOmit, kLate, kAny, kInstant, false, false, nullptr},
        {{kVfat, "vfat", "/dev/sdb1"}, false, kBoth, kOmit, kAlways, kAny, AccessGrain::Day, false, false, nullptr},
        {{kOverlay, "overlay", "overlay"}, false, kBoth, kOmit, kAlways, kAny, kInstant, false, false, nullptr},
        {{kNilfs2, "nilfs2", "/dev/vdb"}, false, kBoth, kOmit, kAlways, kAny, AccessGrain::FollowsWrite, false, false, nullptr},
        // An NTFS attribute reported on SMB is none of the client's: its own way is used.
        {{kCifs, "cifs", "//s/x"}, true, Locks::RecordOnly, kOmit, kAlways, kAny, kInstant, true, false, smb},
        {{kFuse, "fuse.sshfs", "h:/"}, false, kBoth, kAsRead, kAlways, kAny, kInstant, false, false, nullptr},
        {{kFuse, "fuse.rclone", "r:"}, false, kBoth, kAsRead, kAlways, kFat, AccessGrain::FollowsWrite, false, false, nullptr},
        {{kFuse, "fuse", "http://h/"}, false, kBoth, kAsRead, kAlways, kFat, kInstant, false, true, nullptr},
        {{kCoda, "coda", "coda"}, false, kBoth, kAsRead, kAlways, kFat, kInstant, false, true, nullptr},
        // The careful row takes the NTFS way where its files offer it.
        {{k9p, "9p", "share"}, true, kBoth, kAsRead, kAlways, kFat, kInstant, false, false, ntfs},
        {{kFuse, "fuse", "/x.img"}, false, kBoth, kAsRead, kAlways, kFat, kInstant, false, false, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.facts.type) + " " + std::string(c.facts.source));
        const Handling h = HandlingFor(RowFor(c.facts), c.offersNtfs);
        EXPECT_EQ(h.locks, c.locks);
        EXPECT_EQ(h.untouched, c.untouched);
        EXPECT_EQ(h.readBack, c.readBack);
        EXPECT_EQ(h.instants, c.instants);
        EXPECT_EQ(h.access, c.access);
        EXPECT_EQ(h.askServer, c.askServer);
        EXPECT_EQ(h.openingForWritingChangesIt, c.openingChanges);
        EXPECT_EQ(h.creation, c.creation);
    }
}

TEST(Handling, OnlyAServersFilesAreRemote) {
    for (const MountFacts& facts :
         {MountFacts{kNfs, "nfs4", "s:/x"}, MountFacts{kCifs, "cifs", "//s/x"},
          MountFacts{kSmb3, "smb3", "//s/x"}, MountFacts{kFuse, "fuse.sshfs", "h:/"},
          MountFacts{kFuse, "fuse.rclone", "r:"}, MountFacts{kFuse, "fuse", "http://h/"}}) {
        EXPECT_TRUE(HandlingFor(RowFor(facts), false).remote) << facts.type;
    }
    // An input/output error of a local disk, or of a file system nothing is known of, is its
    // own.
    for (const MountFacts& facts :
         {MountFacts{kExt4, "ext4", "/dev/sda1"}, MountFacts{kOverlay, "overlay", "overlay"},
          MountFacts{kFuse, "fuse", "/dev/loop0"}, MountFacts{k9p, "9p", "share"}}) {
        EXPECT_FALSE(HandlingFor(RowFor(facts), false).remote) << facts.type;
    }
}

TEST(Handling, TheMountOfAnIdIsReadFromItsLine) {
    const char* const line =
        "46 28 0:41 / /media/my\\040stick rw,relatime shared:1 master:2 - fuse.sshfs "
        "me@host:/my\\040dir rw,user_id=1000,group_id=1000";
    std::string_view type;
    std::string_view source;
    const auto id = [](std::uint64_t n) { return MountKey{.id = n, .hasId = true}; };
    ASSERT_TRUE(ReadMountLine(line, id(46), type, source));
    EXPECT_EQ(type, "fuse.sshfs");
    EXPECT_EQ(source, "me@host:/my\\040dir");
    // Another mount's line, an id that only begins alike, and lines cut short.
    EXPECT_FALSE(ReadMountLine(line, id(4), type, source));
    EXPECT_FALSE(ReadMountLine(line, id(460), type, source));
    EXPECT_FALSE(ReadMountLine(line, id(28), type, source));
    EXPECT_FALSE(ReadMountLine("46 28 0:41 / /m rw,relatime", id(46), type, source));
    EXPECT_FALSE(ReadMountLine("46 28 0:41 / /m rw - fuse", id(46), type, source));
    EXPECT_FALSE(ReadMountLine("", id(46), type, source));
    EXPECT_FALSE(ReadMountLine("x46 28 0:41 / /m rw - fuse s rw", id(46), type, source));
    EXPECT_FALSE(
        ReadMountLine("99999999999999999999999 2 0:4 / /m rw - fuse s rw", id(46), type, source));
    // Without an id, by the device; a device that only begins alike is another.
    ASSERT_TRUE(ReadMountLine(line, MountKey{.major = 0, .minor = 41}, type, source));
    EXPECT_EQ(type, "fuse.sshfs");
    EXPECT_FALSE(ReadMountLine(line, MountKey{.major = 0, .minor = 4}, type, source));
    EXPECT_FALSE(ReadMountLine(line, MountKey{.major = 10, .minor = 41}, type, source));
}

// The mount table as a pipe holds it, read in pieces of whatever size the buffer allows.
class MountTable : public ::testing::Test {
  protected:
    // Whether FindMountLine finds the mount `id` in `table` with a buffer of `size` bytes.
    bool Find(const std::string& table, std::uint64_t id, std::size_t size, MountFacts& facts) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], table.data(), table.size()), static_cast<ssize_t>(table.size()));
        close(fds[1]);
        buffer_.assign(size, '\0');
        const bool found =
            FindMountLine(fds[0], MountKey{.id = id, .hasId = true}, buffer_.data(), size, facts);
        close(fds[0]);
        return found;
    }

  private:
    std::string buffer_;
};

TEST_F(MountTable, ALineIsFoundWhereverItLies) {
    const std::string first = "21 1 0:20 / /proc rw - proc proc rw\n";
    const std::string longLine = "22 1 0:21 / /" + std::string(300, 'x') + " rw - tmpfs tmpfs rw\n";
    const std::string wanted = "23 1 0:42 / /m rw - fuse.sshfs me@h:/ rw\n";
    const std::string last = "24 1 0:43 / /n rw - fuse.rclone r: rw";  // no newline at the end
    const std::string table = first + longLine + wanted + last;
    for (const std::size_t size : {std::size_t{64}, std::size_t{100}, std::size_t{4096}}) {
        SCOPED_TRACE(size);
        MountFacts facts;
        ASSERT_TRUE(Find(table, 23, size, facts));
        EXPECT_EQ(facts.type, "fuse.sshfs");
        EXPECT_EQ(facts.source, "me@h:/");
        ASSERT_TRUE(Find(table, 24, size, facts));
        EXPECT_EQ(facts.type, "fuse.rclone");
        EXPECT_EQ(facts.source, "r:");
        EXPECT_TRUE(Find(table, 21, size, facts));
        EXPECT_FALSE(Find(table, 25, size, facts));
    }
    // A line longer than the buffer is passed over, and so is its tail: it is never taken for
    // a line of its own.
    MountFacts facts;
    EXPECT_FALSE(Find(table, 22, 64, facts));
    EXPECT_TRUE(Find(table, 22, 4096, facts));
    EXPECT_FALSE(Find("1 0 0:1 / /" + std::string(100, 'y') + " 23 1 0:42 / /m rw - fuse s rw\n",
                      23, 64, facts));
    // Exactly as long as the buffer, with its newline: it fits.
    const std::string exact = "23 1 0:42 / /m rw - fuse.sshfs s rw\n";
    EXPECT_TRUE(Find(exact, 23, exact.size(), facts));
    EXPECT_FALSE(Find(exact, 23, exact.size() - 2, facts));
}

TEST(Handling, AMountIsKeyedByItsIdAndItsDevice) {
    struct statx status {};
    status.stx_mask = 0;
    status.stx_dev_major = 7;
    status.stx_dev_minor = 0;
    const MountKey withoutId = MountKeyOf(status);
    EXPECT_FALSE(withoutId.hasId);
    // An id of 0 (an emulator that passes the mask on but not the id) is none.
    status.stx_mask = MountIdMask();
    EXPECT_FALSE(MountKeyOf(status).hasId);
    status.stx_mask = 0;
    struct statx other = status;
    other.stx_dev_minor = 1;
    EXPECT_FALSE(MountKeyOf(other) == withoutId);
    // Two mounts of one device (a loop device attached again to another volume) differ.
    status.stx_mask = MountIdMask();
    const std::uint64_t first = 0x100000001ULL;
    std::memcpy(reinterpret_cast<char*>(&status) + offsetof(struct statx, stx_dev_minor) + 4,
                &first, sizeof(first));
    const MountKey one = MountKeyOf(status);
    EXPECT_TRUE(one.hasId);
    EXPECT_EQ(one.id, first);
    const std::uint64_t second = 0x100000002ULL;
    std::memcpy(reinterpret_cast<char*>(&status) + offsetof(struct statx, stx_dev_minor) + 4,
                &second, sizeof(second));
    EXPECT_FALSE(MountKeyOf(status) == one);
}

}  // namespace
