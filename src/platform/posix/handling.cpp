// The handling of each device's files, judged by its file system's type (the magic number of
// statfs) and, where the type leaves it open, a probe of one of its files.
#include "platform/posix/handling.h"

#include <sys/statfs.h>

#include <array>

namespace {

// The file systems known to store every instant of the packed words' range to the second, and
// every other stamp as it is handed back, to the nanosecond.
constexpr std::array<std::uint32_t, 8> kExactFileSystems{
    0xEF53U,      // ext2, ext3, ext4
    0x58465342U,  // XFS
    0x9123683EU,  // Btrfs
    0x01021994U,  // tmpfs
    0x858458F6U,  // ramfs
    0xF2F52010U,  // F2FS
    0x2FC12FC1U,  // ZFS
    0xCA451A4EU,  // bcachefs
};
// The kernel's own drivers that honour a time left out but may store another instant than
// the one asked for, and the network clients that hand a time left out on as such (the server
// keeps its own).
constexpr std::array<std::uint32_t, 8> kOmitFileSystems{
    0x4D44U,      // msdos, vfat
    0x3434U,      // nilfs2
    0x2011BAB0U,  // exFAT
    0x7366746EU,  // ntfs3
    0x794C7630U,  // overlay
    0x6969U,      // NFS
    0xFF534D42U,  // SMB (cifs)
    0xFE534D42U,  // SMB (smb3)
};
constexpr std::uint32_t kFatFileSystem = 0x4D44U;
constexpr std::uint32_t kNilfs2FileSystem = 0x3434U;
constexpr std::uint32_t kFuseFileSystem = 0x65735546U;

template <std::size_t N>
bool OneOf(const std::array<std::uint32_t, N>& types, std::uint32_t type) {
    for (const std::uint32_t known : types) {
        if (type == known) {
            return true;
        }
    }
    return false;
}

bool IsSmb(std::uint32_t type) {
    return type == 0xFF534D42U || type == 0xFE534D42U;
}

}  // namespace

bool NeedsNtfsProbe(std::uint32_t type) {
    return !OneOf(kExactFileSystems, type) && !OneOf(kOmitFileSystems, type);
}

Handling HandlingFor(const FileSystemFacts& facts) {
    const std::uint32_t type = facts.type;
    Handling handling;
    handling.exactTo2038 = OneOf(kExactFileSystems, type);
    handling.untouched = handling.exactTo2038 || OneOf(kOmitFileSystems, type) ? Untouched::Omitted
                                                                               : Untouched::AsRead;
    handling.accessDayOnly = type == kFatFileSystem;
    handling.keepsNoAccess = type == kNilfs2FileSystem;
    if (IsSmb(type)) {
        handling.locks = Locks::RecordOnly;
        handling.accessShownAtLeastWrite = true;
        handling.creation = &SmbCreationWay();
    } else if (facts.offersNtfsCreation && NeedsNtfsProbe(type)) {
        handling.creation = &NtfsCreationWay();
    }
    // A driver in user space that serves a medium (its device is a block device's) and offers
    // no NTFS attribute is of the FAT family.
    handling.fatInUserSpace =
        type == kFuseFileSystem && facts.onBlockDevice && handling.creation == nullptr;
    return handling;
}

const Handling& HandlingOf(int fd, std::uint32_t major, std::uint32_t minor) {
    static bool judged = false;
    static std::uint32_t judgedMajor = 0;
    static std::uint32_t judgedMinor = 0;
    static Handling judgement;
    if (!judged || major != judgedMajor || minor != judgedMinor) {
        FileSystemFacts facts;
        struct statfs fs {};
        if (fstatfs(fd, &fs) == 0) {
            facts.type = static_cast<std::uint32_t>(fs.f_type);
        }
        facts.onBlockDevice = major != 0;
        if (NeedsNtfsProbe(facts.type)) {
            struct timespec ignored {};
            facts.offersNtfsCreation = NtfsCreationWay().read(fd, ignored);
        }
        judgement = HandlingFor(facts);
        judged = true;
        judgedMajor = major;
        judgedMinor = minor;
    }
    return judgement;
}
