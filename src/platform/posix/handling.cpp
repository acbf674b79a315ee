// The table of file systems, and the judgement of each mount by it.
#include "platform/posix/handling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/posix/errors.h"
#include "platform/posix/status.h"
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
// - davfs2 on FUSE names no subtype: its mount's source is the share's http or https address,
//   and it uploads every file that was opened for writing when it is closed.
// clang-format off
constexpr std::array<FileSystemRow, 24> kRows{{
    // name, magic, subtype, locks, untouched, read-back, instants, last access, creation,
    // ask the server, opening for writing changes it, remote (false where left out)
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
    {"rclone", kFuseMagic, "rclone", kBoth, kAsRead, kAlways, kFatHeld, AccessGrain::FollowsWrite, CreationKind::None, false, false, true, true},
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
    if (row.creation == CreationKind::Smb) {
        handling.creation = &SmbCreationWay();
    } else if (row.creation == CreationKind::NtfsWhereOffered && offersNtfsCreation) {
        handling.creation = &NtfsCreationWay();
    }
    return handling;
}

namespace {

// The next field of a mount table line from `at` (fields are separated by one space), or an
// empty view at its end.
std::string_view NextField(std::string_view line, std::size_t& at) {
    if (at >= line.size()) {
        return {};
    }
    const std::size_t end = std::min(line.find(' ', at), line.size());
    const std::string_view field(line.data() + at, end - at);
    at = end + 1;
    return field;
}

// Whether `field` is the decimal number `id`.
bool IsNumber(std::string_view field, std::uint64_t id) {
    if (field.empty() || field.size() > 20) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return value == id;
}

}  // namespace

bool ReadMountLine(std::string_view line, const MountKey& mount, std::string_view& type,
                   std::string_view& source) {
    std::size_t at = 0;
    const std::string_view id = NextField(line, at);
    NextField(line, at);  // the parent's id
    const std::string_view device = NextField(line, at);
    if (mount.hasId) {
        if (!IsNumber(id, mount.id)) {
            return false;
        }
    } else {
        const std::size_t colon = device.find(':');
        if (colon == std::string_view::npos ||
            !IsNumber(std::string_view(device.data(), colon), mount.major) ||
            !IsNumber(std::string_view(device.data() + colon + 1, device.size() - colon - 1),
                      mount.minor)) {
            return false;
        }
    }
    // Past the root, the mount point, its options and the optional fields, to the separator.
    for (std::string_view field = NextField(line, at); field != "-"; field = NextField(line, at)) {
        if (field.empty()) {
            return false;
        }
    }
    type = NextField(line, at);
    source = NextField(line, at);
    return !type.empty() && !source.empty();
}

bool FindMountLine(int fd, const MountKey& mount, char* buffer, std::size_t size,
                   MountFacts& facts) {
    std::size_t filled = 0;
    bool skipping = false;  // within a line longer than the buffer, which is passed over
    for (;;) {
        const ssize_t got = read(fd, buffer + filled, size - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // The table's end (a last line without its newline is judged too) or a failed read.
            std::string_view type;
            std::string_view source;
            if (got == 0 && !skipping && filled > 0 &&
                ReadMountLine(std::string_view(buffer, filled), mount, type, source)) {
                facts.type = type;
                facts.source = source;
                return true;
            }
            return false;
        }
        filled += static_cast<std::size_t>(got);
        std::size_t start = 0;
        for (;;) {
            const void* newline = std::memchr(buffer + start, '\n', filled - start);
            if (newline == nullptr) {
                break;
            }
            const std::size_t end =
                static_cast<std::size_t>(static_cast<const char*>(newline) - buffer);
            std::string_view type;
            std::string_view source;
            if (!skipping &&
                ReadMountLine(std::string_view(buffer + start, end - start), mount, type, source)) {
                facts.type = type;
                facts.source = source;
                return true;
            }
            skipping = false;
            start = end + 1;
        }
        if (start == 0 && filled == size) {
            skipping = true;  // no newline in a whole buffer: the rest of this line is dropped
            filled = 0;
        } else {
            std::memmove(buffer, buffer + start, filled - start);
            filled -= start;
        }
    }
}

namespace {

#ifndef STATX_MNT_ID_UNIQUE
constexpr unsigned STATX_MNT_ID_UNIQUE = 0x4000U;  // Linux 6.8: an id never handed out again
#endif

// The mount id of a status, from the kernel's layout of struct statx: the 64-bit word just
// after the device's minor number (which C libraries before 2.39 have no name for).
std::uint64_t MountIdField(const struct statx& status) {
    std::uint64_t id = 0;
    std::memcpy(&id,
                reinterpret_cast<const char*>(&status) + offsetof(struct statx, stx_dev_minor) +
                    sizeof(status.stx_dev_minor),
                sizeof(id));
    return id;
}

// The mount that a judgement holds, and the judgement.
struct JudgedMount {
    bool used = false;
    MountKey key;
    std::uint32_t magic = 0;  // of statfs, 0 where it failed
    const FileSystemRow* row = nullptr;
    bool probed = false;  // whether an open file was asked for the NTFS attribute
    Handling handling;
};

// Enough for the mounts of one run (the matches of one directory are on one mount but for the
// rare link elsewhere); when they are all taken, the oldest judgement is made again if needed.
std::array<JudgedMount, 16> gMounts;
std::size_t gNextSlot = 0;

JudgedMount* Find(const MountKey& key) {
    for (JudgedMount& mount : gMounts) {
        if (mount.used && mount.key == key) {
            return &mount;
        }
    }
    return nullptr;
}

// The mount table's line of `mount` (by the id the table numbers mounts by, or else by its
// device), read into a buffer of this file's own: the mount's facts stay valid until the next
// judgement.
std::array<char, 16384> gTableBuffer;

void ReadTypeAndSource(const MountKey& mount, MountFacts& facts) {
    const int table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (table < 0) {
        return;
    }
    if (!FindMountLine(table, mount, gTableBuffer.data(), gTableBuffer.size(), facts)) {
        facts.type = {};
        facts.source = {};
    }
    close(table);
}

// statmount (Linux 6.8), which tells one mount's type, subtype and source by its unique id
// without the whole mount table, which the kernel writes out in full however little of it is
// read. Its number is the same on every architecture of the common system call table; where
// the C library does not know it, it is given for those alone. Its records are the kernel's
// (linux/mount.h), written here from their layout: a request of 24 bytes, and a reply whose
// strings are offsets into its part from byte 512.
#if defined(SYS_statmount)
constexpr long kStatmountCall = SYS_statmount;
#elif defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__s390__) || defined(__powerpc__) || defined(__riscv) || defined(__loongarch__)
constexpr long kStatmountCall = 457;
#else
constexpr long kStatmountCall = -1;
#endif

struct StatmountRequest {
    std::uint32_t size;
    std::uint32_t spare;
    std::uint64_t mountId;
    std::uint64_t param;  // the parts asked for
};

constexpr std::uint64_t kStatmountFsType = 0x20U;
constexpr std::uint64_t kStatmountFsSubtype = 0x100U;
constexpr std::uint64_t kStatmountSbSource = 0x200U;
constexpr std::uint64_t kStatmountSupportedMask = 0x1000U;
constexpr std::size_t kStatmountMaskAt = 8;
constexpr std::size_t kStatmountFsTypeAt = 36;
constexpr std::size_t kStatmountFsSubtypeAt = 120;
constexpr std::size_t kStatmountSbSourceAt = 124;
constexpr std::size_t kStatmountSupportedAt = 144;
constexpr std::size_t kStatmountStringsAt = 512;

// The reply, and the type as the mount table would give it ("fuse.sshfs").
alignas(8) std::array<char, 8192> gStatmountBuffer;
std::array<char, 256> gStatmountType;

template <typename T>
T FieldAt(std::size_t at) {
    T value{};
    std::memcpy(&value, gStatmountBuffer.data() + at, sizeof(value));
    return value;
}

// The string at the offset that the field at `at` holds, or an empty view where it lies
// outside the reply of `size` bytes.
std::string_view StringAt(std::size_t at, std::size_t size) {
    const std::size_t from = kStatmountStringsAt + FieldAt<std::uint32_t>(at);
    if (from >= size) {
        return {};
    }
    const void* end = std::memchr(gStatmountBuffer.data() + from, '\0', size - from);
    return end == nullptr
               ? std::string_view{}
               : std::string_view(gStatmountBuffer.data() + from,
                                  static_cast<std::size_t>(static_cast<const char*>(end) -
                                                           (gStatmountBuffer.data() + from)));
}

// The type and source of the mount with the unique id `id`, by statmount; false where the
// kernel has no such call or its version cannot tell a subtype and a source, and the
// mount table must be read instead.
bool StatMount(std::uint64_t id, MountFacts& facts) {
    if (kStatmountCall < 0) {
        return false;
    }
    StatmountRequest request{
        24, 0, id,
        kStatmountFsType | kStatmountFsSubtype | kStatmountSbSource | kStatmountSupportedMask};
    if (syscall(kStatmountCall, &request, gStatmountBuffer.data(), gStatmountBuffer.size(), 0) !=
        0) {
        return false;
    }
    const auto size = std::min<std::size_t>(FieldAt<std::uint32_t>(0), gStatmountBuffer.size());
    const auto mask = FieldAt<std::uint64_t>(kStatmountMaskAt);
    const std::uint64_t needed = kStatmountFsType | kStatmountFsSubtype | kStatmountSbSource;
    // Only a kernel that says it can report a subtype tells by its absence that there is none.
    if ((mask & kStatmountSupportedMask) == 0 ||
        (FieldAt<std::uint64_t>(kStatmountSupportedAt) & needed) != needed ||
        (mask & kStatmountFsType) == 0 || (mask & kStatmountSbSource) == 0) {
        return false;
    }
    const std::string_view type = StringAt(kStatmountFsTypeAt, size);
    const std::string_view subtype =
        (mask & kStatmountFsSubtype) != 0 ? StringAt(kStatmountFsSubtypeAt, size) : "";
    if (type.empty() || type.size() + subtype.size() + 2 > gStatmountType.size()) {
        return false;
    }
    std::memcpy(gStatmountType.data(), type.data(), type.size());
    std::size_t length = type.size();
    if (!subtype.empty()) {
        gStatmountType[length++] = '.';
        std::memcpy(gStatmountType.data() + length, subtype.data(), subtype.size());
        length += subtype.size();
    }
    facts.type = std::string_view(gStatmountType.data(), length);
    facts.source = StringAt(kStatmountSbSourceAt, size);
    return true;
}

// Whether the files of a mount of `row`, whose statfs gave `magic`, are opened ahead: where
// every step is a round trip to a driver's process or a server.
bool LooksAhead(const FileSystemRow& row, std::uint32_t magic) {
    return (magic == kFuseMagic || row.remote) && !row.openingForWritingChangesIt;
}

// Judges the mount `key` whose statfs answered `fs` (false: it failed), with the table's line
// of its mount found by statx of `dirFd` and `path` (as statx takes them) where its row needs
// it; the judgement is kept in a slot, the oldest one when all are taken.
JudgedMount& Judge(const MountKey& key, bool statfsDone, const struct statfs& fs, int dirFd,
                   const char* path, int flags) {
    MountFacts facts;
    if (statfsDone) {
        facts.magic = static_cast<std::uint32_t>(fs.f_type);
    }
    if (RowNeedsMountTable(facts.magic) && !(key.unique && StatMount(key.id, facts))) {
        // The table numbers mounts by their old ids, not the unique ones of the key; where none
        // is reported (an emulator may report the bit and leave the id 0), by the device.
        MountKey line = key;
        struct statx plain {};
        line.hasId = ReadStatus(dirFd, path, flags, STATX_MNT_ID, plain) == 0 &&
                     (plain.stx_mask & STATX_MNT_ID) != 0 && MountIdField(plain) != 0;
        line.id = line.hasId ? MountIdField(plain) : 0;
        ReadTypeAndSource(line, facts);
    }
    JudgedMount& slot = gMounts[gNextSlot];
    gNextSlot = (gNextSlot + 1) % gMounts.size();
    slot.used = true;
    slot.key = key;
    slot.magic = facts.magic;
    slot.row = &RowFor(facts);
    slot.probed = false;
    slot.handling = HandlingFor(*slot.row, false);
    slot.handling.lookAhead = LooksAhead(*slot.row, slot.magic);
    return slot;
}

}  // namespace

unsigned MountIdMask() {
    return STATX_MNT_ID | STATX_MNT_ID_UNIQUE;
}

MountKey MountKeyOf(const struct statx& status) {
    MountKey key;
    // No mount has the id 0: an emulator that passes the mask on but not the id reports none.
    key.id =
        (status.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) != 0 ? MountIdField(status) : 0;
    key.hasId = key.id != 0;
    key.unique = key.hasId && (status.stx_mask & STATX_MNT_ID_UNIQUE) != 0;
    key.major = status.stx_dev_major;
    key.minor = status.stx_dev_minor;
    return key;
}

// The judgement kept for `key`, or null. Without a mount id (a kernel before Linux 5.8, or an
// emulator that passes none on) a device may carry another volume than the one judged, so the
// judgement holds only while the file system's type, from `fs` (when `statfsDone`), is the one
// judged; that costs a statfs per file there alone. Else the statfs is made only for a mount
// not judged yet.
template <typename Statfs>
JudgedMount* Kept(const MountKey& key, Statfs statfsOf, bool& statfsDone, struct statfs& fs) {
    JudgedMount* const judged = Find(key);
    if (judged == nullptr || !key.hasId) {
        statfsDone = statfsOf(fs) == 0;
    }
    if (judged != nullptr && !key.hasId &&
        (!statfsDone || static_cast<std::uint32_t>(fs.f_type) != judged->magic)) {
        judged->used = false;
        return nullptr;
    }
    return judged;
}

const Handling& HandlingBeforeOpen(const MountKey& key, const char* path) {
    struct statfs fs {};
    bool done = false;
    if (JudgedMount* const judged = Kept(
            key, [path](struct statfs& out) { return statfs(path, &out); }, done, fs)) {
        return judged->handling;
    }
    return Judge(key, done, fs, AT_FDCWD, path, 0).handling;
}

const Handling& HandlingOfOpenFile(const MountKey& key, int fd) {
    struct statfs fs {};
    bool done = false;
    JudgedMount* judged = Kept(
        key, [fd](struct statfs& out) { return fstatfs(fd, &out); }, done, fs);
    if (judged == nullptr) {
        judged = &Judge(key, done, fs, fd, "", AT_EMPTY_PATH);
    }
    if (!judged->probed && judged->row->creation == CreationKind::NtfsWhereOffered) {
        struct timespec ignored {};
        const bool offers = NtfsCreationWay().read(fd, ignored);
        // A driver in user space that names no subtype and offers the NTFS driver's own
        // attribute is that driver.
        if (offers && judged->magic == kFuseMagic && judged->row == &kCarefulRow) {
            judged->row = &kRows[kNtfsRow];
        }
        judged->probed = true;
        judged->handling = HandlingFor(*judged->row, offers);
        judged->handling.lookAhead = LooksAhead(*judged->row, judged->magic);
    }
    return judged->handling;
}
