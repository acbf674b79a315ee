// The judgement of how each file system's files are changed.
#include "platform/posix/handling.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace {

struct Expected {
    const char* name;
    FileSystemFacts facts;
    Locks locks;
    Untouched untouched;
    bool exactTo2038;
    bool accessDayOnly;
    bool accessShownAtLeastWrite;
    bool keepsNoAccess;
    bool fatInUserSpace;
    const CreationWay* creation;
};

constexpr std::uint32_t kExt4 = 0xEF53U;
constexpr std::uint32_t kXfs = 0x58465342U;
constexpr std::uint32_t kVfat = 0x4D44U;
constexpr std::uint32_t kExfat = 0x2011BAB0U;
constexpr std::uint32_t kOverlay = 0x794C7630U;
constexpr std::uint32_t kNfs = 0x6969U;
constexpr std::uint32_t kNilfs2 = 0x3434U;
constexpr std::uint32_t kCifs = 0xFF534D42U;
constexpr std::uint32_t kSmb3 = 0xFE534D42U;
constexpr std::uint32_t kFuse = 0x65735546U;
constexpr std::uint32_t k9p = 0x01021997U;

TEST(Handling, EachFileSystemIsJudgedByWhatItsDriverDoes) {
    const CreationWay* const ntfs = &NtfsCreationWay();
    const CreationWay* const smb = &SmbCreationWay();
    constexpr Locks kBoth = Locks::FlockAndRecord;
    constexpr Locks kOne = Locks::RecordOnly;
    constexpr Untouched kOmit = Untouched::Omitted;
    constexpr Untouched kAsRead = Untouched::AsRead;
    // One row a file system.
    // clang-format off
    const Expected cases[] = {
        // name, facts {type, block device, mount names a medium, NTFS attribute}, locks,
        // untouched, exact, day only,
        // access shown at least write, keeps no access, FAT in user space, creation way
        {"ext4", {kExt4, true, false, false}, kBoth, kOmit, true, false, false, false, false, nullptr},
        {"xfs", {kXfs, true, false, false}, kBoth, kOmit, true, false, false, false, false, nullptr},
        {"vfat", {kVfat, true, false, false}, kBoth, kOmit, false, true, false, false, false, nullptr},
        {"exfat", {kExfat, true, false, false}, kBoth, kOmit, false, false, false, false, false, nullptr},
        {"overlay", {kOverlay, false, false, false}, kBoth, kOmit, false, false, false, false, false, nullptr},
        {"nilfs2", {kNilfs2, true, false, false}, kBoth, kOmit, false, false, false, true, false, nullptr},
        {"nfs", {kNfs, false, false, false}, kBoth, kOmit, false, false, false, false, false, nullptr},
        {"cifs", {kCifs, false, false, false}, kOne, kOmit, false, false, true, false, false, smb},
        {"smb3", {kSmb3, false, false, false}, kOne, kOmit, false, false, true, false, false, smb},
        // An NTFS attribute reported on SMB is none of the client's: its own way is used.
        {"cifs, attribute", {kCifs, false, false, true}, kOne, kOmit, false, false, true, false, false, smb},
        {"ntfs-3g", {kFuse, true, false, true}, kBoth, kAsRead, false, false, false, false, false, ntfs},
        {"exfat-fuse", {kFuse, true, false, false}, kBoth, kAsRead, false, false, false, false, true, nullptr},
        {"sshfs", {kFuse, false, false, false}, kBoth, kAsRead, false, false, false, false, false, nullptr},
        // A FAT driver in user space started by a normal user on an image file: an anonymous
        // device whose mount names the image.
        {"exfat-fuse, image", {kFuse, false, true, false}, kBoth, kAsRead, false, false, false, false, true, nullptr},
        {"ntfs-3g, image", {kFuse, false, true, true}, kBoth, kAsRead, false, false, false, false, false, ntfs},
        // Only a driver in user space is judged by what its mount names.
        {"ext4, image", {kExt4, false, true, false}, kBoth, kOmit, true, false, false, false, false, nullptr},
        {"9p", {k9p, false, false, false}, kBoth, kAsRead, false, false, false, false, false, nullptr},
        {"unknown", {0, false, false, false}, kBoth, kAsRead, false, false, false, false, false, nullptr},
        // An exact file system never takes the NTFS way, whatever a probe said.
        {"ext4, attribute", {kExt4, true, false, true}, kBoth, kOmit, true, false, false, false, false, nullptr},
    };
    // clang-format on
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.name);
        const Handling h = HandlingFor(c.facts);
        EXPECT_EQ(h.locks, c.locks);
        EXPECT_EQ(h.untouched, c.untouched);
        EXPECT_EQ(h.exactTo2038, c.exactTo2038);
        EXPECT_EQ(h.accessDayOnly, c.accessDayOnly);
        EXPECT_EQ(h.accessShownAtLeastWrite, c.accessShownAtLeastWrite);
        EXPECT_EQ(h.keepsNoAccess, c.keepsNoAccess);
        EXPECT_EQ(h.fatInUserSpace, c.fatInUserSpace);
        EXPECT_EQ(h.creation, c.creation);
    }
}

TEST(Handling, AMountNamesAMediumByItsSourceOrItsDriver) {
    struct Case {
        const char* type;
        MountSource source;
        bool names;
    };
    const Case cases[] = {
        {"fuse", MountSource::ImageFile, true},       // exfat-fuse, ntfs-3g on an image
        {"fuseblk", MountSource::BlockDevice, true},  // a driver given a device
        {"fuse", MountSource::Other, false},          // bindfs over a directory
        {"fuse.sshfs", MountSource::Other, false},   {"fuse.exfat", MountSource::Other, true},
        {"fuse.fusefat", MountSource::Other, true},  {"fuseblk.vfat", MountSource::Other, true},
        {"fuse.exfatx", MountSource::Other, false},  {"fuse.", MountSource::Other, false},
        {"exfat", MountSource::Other, false},  // no subtype: the kernel's type is judged apart
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MountNamesAMedium(c.type, c.source), c.names) << c.type;
    }
}

TEST(Handling, TheMountOfADeviceIsReadFromItsLine) {
    const char* const line =
        "46 28 0:41 / /media/my\\040stick rw,relatime shared:1 master:2 - fuse "
        "/home/me/my\\040stick.img rw,user_id=1000,group_id=1000";
    std::string_view type;
    std::array<char, 64> source{};
    ASSERT_TRUE(ReadMountLine(line, 0, 41, type, source.data(), source.size()));
    EXPECT_EQ(type, "fuse");
    EXPECT_STREQ(source.data(), "/home/me/my stick.img");
    // Another device's line, a device that only begins alike, and lines cut short.
    EXPECT_FALSE(ReadMountLine(line, 0, 4, type, source.data(), source.size()));
    EXPECT_FALSE(ReadMountLine(line, 10, 41, type, source.data(), source.size()));
    EXPECT_FALSE(
        ReadMountLine("46 28 0:41 / /m rw,relatime", 0, 41, type, source.data(), source.size()));
    EXPECT_FALSE(ReadMountLine("46 28 0:41 / /m rw -", 0, 41, type, source.data(), source.size()));
    EXPECT_FALSE(ReadMountLine("", 0, 41, type, source.data(), source.size()));
    // The source with its NUL must fit: 21 characters need 22 bytes.
    EXPECT_TRUE(ReadMountLine(line, 0, 41, type, source.data(), 22));
    EXPECT_STREQ(source.data(), "/home/me/my stick.img");
    EXPECT_FALSE(ReadMountLine(line, 0, 41, type, source.data(), 21));
    // A backslash that starts no escape stays as it is.
    ASSERT_TRUE(ReadMountLine("1 2 0:41 / /m rw - fuse.exfat a\\9b\\", 0, 41, type, source.data(),
                              source.size()));
    EXPECT_EQ(type, "fuse.exfat");
    EXPECT_STREQ(source.data(), "a\\9b\\");
}

TEST(Handling, TheNtfsAttributeIsProbedOnlyWhereADriverMayOfferIt) {
    for (const std::uint32_t type :
         {kExt4, kXfs, kVfat, kExfat, kOverlay, kNfs, kNilfs2, kCifs, kSmb3}) {
        EXPECT_FALSE(NeedsNtfsProbe(type)) << std::hex << type;
    }
    for (const std::uint32_t type : {kFuse, k9p, 0U}) {
        EXPECT_TRUE(NeedsNtfsProbe(type)) << std::hex << type;
    }
}

}  // namespace
