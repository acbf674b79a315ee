// The table of file systems, its rows' sources, and the handling a row gives.
#include "platform/posix/file_systems.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "platform/posix/errors.h"
#include "platform/result_codes.h"

namespace {

constexpr std::uint32_t kFuseMagic = 0x65735546U;

constexpr Locks kBoth = Locks::FlockAndRecord;
constexpr Untouched kOmit = Untouched::Omitted;
constexpr Untouched kAsRead = Untouched::AsRead;
constexpr ReadBack kLate = ReadBack::OnlyPast2038;
constexpr ReadBack kAlways = ReadBack::Always;
constexpr Instants kAny = Instants::Any;
constexpr Instants kFatHeld = Instants::HeldByEveryFatVolume;
constexpr AccessGrain kInstant = AccessGrain::Instant;

// One row a file system. Where each fact comes from:
// - The kernel's local file systems (ext2 to ext4, XFS, Btrfs, tmpfs, ramfs, F2FS, ZFS,
//   bcachefs) store every instant to 2038 as asked, honour a time left out, and keep their
//   flock and record locks apart; ext4 with small inodes and XFS without big timestamps store
//   a later stamp as 2038-01-19 03:14:07 without an error, hence the late read-back.
// - vfat and msdos keep the day of last access and 2 s of the last write within 1980-2107 and
//   clamp the rest; the kernel's exFAT clamps likewise; ntfs3 keeps 100 ns; overlay hands a set
//   to its upper layer, whatever that is; all honour a time left out, so only what was asked is
//   judged, by a read-back of every set.
// - nilfs2 keeps no last access on disk: it shows the one set until the volume is mounted again
//   and the last write from then on (checked through Debian's kernel).
// - NFS hands a time left out on as such, and the server stores what it can.
// - The SMB client makes flock and record locks one lock on the server, shows an earlier last
//   access as the last write, and sets the creation stamp through an attribute of its own.
// - Coda's client, which davfs2 may also use, writes a file back to its server when it is
//   closed after an open for writing.
// - Drivers in user space replace a time left out by the current time, or drop the whole
//   change (exfat-fuse, sshfs): both are always handed. Only a subtype names the driver; an
//   unnamed one may be a FAT driver (exfat-fuse and ntfs-3g name none), a file system over
//   another (bindfs over exfat-fuse shows what was asked until the lower volume is mounted
//   again) or anything else, so it gets the careful row.
//   - sshfs: the server's file system stores what SFTP names (whole seconds from 1970).
//   - ext2 to ext4 (fuse2fs): the image is written at every set, and read back.
//   - rclone: the remote decides; what the mount shows of the last access is the last write.
//     Where the remote keeps no modification time (WebDAV of an unknown vendor), a set answers
//     success, and the mount then shows one instant of its own whatever was set, until it is
//     mounted again; the server's file keeps its stamps (rclone 1.60 with its WebDAV server).
//     Without its cache of files (its default), a set on a file open for writing is held
//     until the close, which then fails (the mount shows the set, the remote keeps the old
//     stamps); a set on a file open only for reading goes to the remote at once, in every
//     cache mode.
// - davfs2 on FUSE names no subtype: its mount's source is the share's http or https address,
//   and it uploads every file that was opened for writing when it is closed.
// clang-format off
constexpr std::array<FileSystemRow, 24> kRows{{
    // name, magic, subtype, locks, untouched, read-back, instants, last access, creation,
    // ask the server, opening for writing changes it, remote, shows instants of its own where a
    // set is not kept, opened only for reading (false where left out)
    {"ext2, ext3, ext4", 0xEF53U, "", kBoth, kOmit, kLate, kAny, kInstant, CreationKind::None, false, false},
    {"XFS", 0x58465342U, "", kBoth, kOmit, kLate, kAny, kInstant, CreationKind::None, false, false},
    {"Btrfs", 0x9123683EU, "", kBoth, kOmit, kLate, kAny, kInstant, CreationKind::None, false, false},
    {"tmpfs", 0x01021994U, "", kBoth, kOmit, kLate, kAny, kInstant, CreationKind::None, false, false},
    {"ramfs", 0x858458F6U, "", kBoth, kOmit, kLate, kAny, kInstant, CreationKind::None, false, false},
    {"F2FS", 0xF2F52010U, "", kBoth, kOmit, kLate, kAny, kInstant, CreationKind::None, false, false},
    {"ZFS", 0x2FC12FC1U, "", kBoth, kOmit, kLate, kAny, kInstant, CreationKind::None, false, false},
    {"bcachefs", 0xCA451A4EU, "", kBoth, kOmit, kLate, kAny, kInstant, CreationKind::None, false, false},
    {"vfat, msdos", 0x4D44U, "", kBoth, kOmit, kAlways, kAny, AccessGrain::Day, CreationKind::None, false, false},
    {"exFAT", 0x2011BAB0U, "", kBoth, kOmit, kAlways, kAny, kInstant, CreationKind::None, false, false},
    {"ntfs3", 0x7366746EU, "", kBoth, kOmit, kAlways, kAny, kInstant, CreationKind::None, false, false},
    {"nilfs2", 0x3434U, "", kBoth, kOmit, kAlways, kAny, AccessGrain::FollowsWrite, CreationKind::None, false, false},
    {"overlay", 0x794C7630U, "", kBoth, kOmit, kAlways, kAny, kInstant, CreationKind::None, false, false},
    {"NFS", 0x6969U, "", kBoth, kOmit, kAlways, kAny, kInstant, CreationKind::None, false, false, true},
    {"SMB (cifs)", 0xFF534D42U, "", Locks::RecordOnly, kOmit, kAlways, kAny, kInstant, CreationKind::Smb, true, false, true},
    {"SMB (smb3)", 0xFE534D42U, "", Locks::RecordOnly, kOmit, kAlways, kAny, kInstant, CreationKind::Smb, true, false, true},
    {"Coda", 0x73757245U, "", kBoth, kAsRead, kAlways, kFatHeld, kInstant, CreationKind::None, false, true, true},
    {"sshfs", kFuseMagic, "sshfs", kBoth, kAsRead, kAlways, kAny, kInstant, CreationKind::None, false, false, true},
    {"fuse2fs (ext2)", kFuseMagic, "ext2", kBoth, kAsRead, kAlways, kAny, kInstant, CreationKind::None, false, false},
    {"fuse2fs (ext3)", kFuseMagic, "ext3", kBoth, kAsRead, kAlways, kAny, kInstant, CreationKind::None, false, false},
    {"fuse2fs (ext4)", kFuseMagic, "ext4", kBoth, kAsRead, kAlways, kAny, kInstant, CreationKind::None, false, false},
    {"rclone", kFuseMagic, "rclone", kBoth, kAsRead, kAlways, kFatHeld, AccessGrain::FollowsWrite, CreationKind::None, false, false, true, true, true},
    // Found by what a mount names or offers rather than by its type alone.
    {"davfs2", kFuseMagic, "", kBoth, kAsRead, kAlways, kFatHeld, kInstant, CreationKind::None, false, true, true},
    {"NTFS in user space", kFuseMagic, "", kBoth, kAsRead, kAlways, kAny, kInstant, CreationKind::NtfsWhereOffered, false, false},
}};
// The row of every other file system, and of a driver in user space that names no subtype
// the table knows: every set read back, both times handed, only what every FAT volume holds.
constexpr FileSystemRow kCarefulRow{"any other", 0, "", kBoth, kAsRead, kAlways, kFatHeld, kInstant,
                                    CreationKind::NtfsWhereOffered, false, false};
// clang-format on
constexpr std::size_t kDavfsRow = kRows.size() - 2;
constexpr std::size_t kNtfsRow = kRows.size() - 1;

// The subtype of a mount table type such as "fuse.sshfs" or "fuseblk.vfat"; empty where it
// names none.
std::string_view SubtypeOf(std::string_view type) {
    for (const std::string_view fuse : {"fuse.", "fuseblk."}) {
        if (type.starts_with(fuse)) {
            type.remove_prefix(fuse.size());
            return type;
        }
    }
    return {};
}

bool IsWebAddress(std::string_view source) {
    return source.starts_with("http://") || source.starts_with("https://");
}

}  // namespace

bool RowNeedsMountTable(std::uint32_t magic) {
    return magic == kFuseMagic;
}

const FileSystemRow& RowFor(const MountFacts& facts) {
    if (facts.magic == kFuseMagic) {
        const std::string_view subtype = SubtypeOf(facts.type);
        if (!subtype.empty()) {
            for (const FileSystemRow& row : kRows) {
                if (row.magic == kFuseMagic && row.subtype == subtype) {
                    return row;
                }
            }
        } else if (facts.type == "fuse" && IsWebAddress(facts.source)) {
            return kRows[kDavfsRow];
        }
        return kCarefulRow;
    }
    for (const FileSystemRow& row : kRows) {
        if (row.magic == facts.magic && row.magic != kFuseMagic) {
            return row;
        }
    }
    return kCarefulRow;
}

const FileSystemRow& NtfsInUserSpaceRow() {
    return kRows[kNtfsRow];
}

APIRET CodeOn(const Handling& handling, int error) {
    return handling.remote && (error == EIO || error == EAGAIN) ? ERROR_NETNAME_DELETED
                                                                : CodeFromErrno(error);
}

Handling HandlingFor(const FileSystemRow& row, bool offersNtfsCreation) {
    Handling handling;
    handling.locks = row.locks;
    handling.untouched = row.untouched;
    handling.readBack = row.readBack;
    handling.instants = row.instants;
    handling.access = row.access;
    handling.askServer = row.askServer;
    handling.openingForWritingChangesIt = row.openingForWritingChangesIt;
    handling.remote = row.remote;
    handling.showsOwnInstantsWhenUnkept = row.showsOwnInstantsWhenUnkept;
    handling.opensForReading = row.opensForReading;
    if (row.creation == CreationKind::Smb) {
        handling.creation = &SmbCreationWay();
    } else if (row.creation == CreationKind::NtfsWhereOffered && offersNtfsCreation) {
        handling.creation = &NtfsCreationWay();
    }
    return handling;
}

const FileSystemRow& RowOfferingNtfsCreation(const FileSystemRow& row, std::uint32_t magic) {
    if (magic == kFuseMagic && &row == &kCarefulRow) {
        return kRows[kNtfsRow];
    }
    return row;
}

bool LooksAhead(const FileSystemRow& row, std::uint32_t magic) {
    return (magic == kFuseMagic || row.remote) && !row.openingForWritingChangesIt;
}
