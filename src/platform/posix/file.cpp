// The file services on one open file: open, read and write its stamps, close.
//
// Contract of this system's implementation:
// - DosOpen opens an existing regular file, never creating or truncating one, for writing
//   (OPEN_ACCESS_WRITEONLY or OPEN_ACCESS_READWRITE), non-blocking, never as a controlling
//   terminal and closed on exec. The only sharing mode is OPEN_SHARE_DENYREADWRITE, which holds
//   an exclusive whole-file lock that both flock and fcntl (open-file-description) lockers see;
//   a file locked by another gives ERROR_SHARING_VIOLATION. A name that vanished since the
//   search gives ERROR_OPEN_FAILED; anything but a regular file gives ERROR_ACCESS_DENIED.
// - DosQueryFileInfo reports the file as it is while this handle holds it: creation (where the file
//   system keeps it), last access and last write in local time, seconds halved; a stamp that is
//   not kept or that the words cannot hold is a zero pair. Sizes saturate at 4 GiB - 1; the
//   attributes are FILE_ARCHIVED, plus FILE_READONLY where no write permission bit is set.
// - DosSetFileInfo stores the pairs that changed. A pair whose two words are zero, or that is
//   equal to the pair DosQueryFileInfo reported on this handle, is left as it is on disk, to the
//   nanosecond. Every other pair must be a real local date and time, else ERROR_INVALID_PARAMETER
//   and nothing is written. A changed creation pair that this file offers no way to store
//   (creation.h) gives ERROR_NOT_SUPPORTED and nothing is written. Changed stamps are set to
//   the whole second: creation first, then last access and last write together in one call,
//   which is always handed both (the one not asked for exactly as read while the file is held).
//   If that call fails, the creation stamp is put back as it was; only if putting it back
//   fails as well does a failed call leave a changed creation stamp behind.
// - A set is read back while the file is held wherever the file system may store another
//   instant without an error: on every file system not known to be exact (FAT, exFAT, file
//   systems in user space, network and overlay file systems, any unknown type), and on the
//   exact ones for a stamp past 2038-01-19 03:14:07 UTC. If an asked stamp was not stored as
//   that instant (FAT: a last access as the start of its day), or a stamp not asked for moved by
//   a second or more, every stamp is put back and the answer is ERROR_INVALID_PARAMETER. Sizes
//   and attributes in the record are not applied.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/backend/argument_checks.h"
#include "platform/backend/frame.h"
#include "platform/backend/handle_table.h"
#include "platform/file_services.h"
#include "platform/posix/creation.h"
#include "platform/posix/errors.h"
#include "platform/posix/local_time.h"
#include "platform/posix/searched_directory.h"
#include "platform/posix/system_interfaces.h"
#include "platform/result_codes.h"

namespace {

// How far the file system of a file is trusted to store what it is asked for, without an error
// when it does not.
struct Trust {
    // Whether it holds every instant from 1980 to 2038 as asked, so that only later stamps are
    // read back; otherwise every set is.
    bool exactTo2038 = false;
    // Whether it keeps only the day of last access (FAT): a last access stored as the start of
    // the day asked for is then what it can hold.
    bool accessDayOnly = false;
    // Whether it is a FAT-family driver in user space, which shows a stamp as asked until the
    // volume is mounted again but stores it clamped to 1980-2107 in a zone of its own: only
    // instants that such a volume holds whatever its zone are asked of it (kHeldEverywhere).
    bool fatInUserSpace = false;
};

// The instants that a FAT or exFAT volume holds whatever zone it keeps its local times in
// (UTC-12 to UTC+14): from 1980-01-01 00:00:00 at UTC-12 to 2107-12-31 23:59:58 at UTC+14.
constexpr std::time_t kFirstHeldEverywhere = 315576000;  // 1980-01-01 12:00:00 UTC
constexpr std::time_t kLastHeldEverywhere = 4354768798;  // 2107-12-31 09:59:58 UTC

// The file systems known to store every instant of the packed words' range to the second, and
// every other stamp as it is handed back, to the nanosecond (magic numbers of statfs).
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
constexpr std::uint32_t kFatFileSystem = 0x4D44U;  // msdos, vfat
constexpr std::uint32_t kFuseFileSystem = 0x65735546U;

// `onBlockDevice`: whether the file's device is a block device's rather than an anonymous one,
// as a file system in user space that serves a disk image or a medium (ntfs-3g, exFAT and FAT
// drivers) has. Of those, only the NTFS driver offers a way to the creation stamp.
Trust JudgeFileSystem(int fd, bool onBlockDevice) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) {
        return Trust{};
    }
    const auto type = static_cast<std::uint32_t>(fs.f_type);
    Trust trust;
    for (const std::uint32_t exact : kExactFileSystems) {
        trust.exactTo2038 = trust.exactTo2038 || type == exact;
    }
    trust.accessDayOnly = type == kFatFileSystem;
    trust.fatInUserSpace = type == kFuseFileSystem && onBlockDevice && !OffersCreationWay(fd);
    return trust;
}

// The trust of the file system of a file on the device `major`:`minor`, judged once per device
// and run: the files of one search are on its directory's file system, save the rare link that
// leads elsewhere, so a run costs one statfs.
Trust TrustOf(int fd, std::uint32_t major, std::uint32_t minor) {
    static bool judged = false;
    static std::uint32_t judgedMajor = 0;
    static std::uint32_t judgedMinor = 0;
    static Trust judgement;
    if (!judged || major != judgedMajor || minor != judgedMinor) {
        judgement = JudgeFileSystem(fd, major != 0);
        judged = true;
        judgedMajor = major;
        judgedMinor = minor;
    }
    return judgement;
}

struct OpenedFile {
    int fd = -1;
    struct statx status {};  // as read once the file was held, kept up to date by a change
    ReportedRecord reported;
    Trust trust;

    bool InUse() const { return fd >= 0; }
};

HandleTable<OpenedFile, 64> gFiles;

std::optional<NewStamp> PairOf(bool kept, std::time_t instant) {
    return kept ? PairFromInstant(instant) : std::nullopt;
}

APIRET Refuse(int fd, APIRET code) {
    close(fd);
    return code;
}

// The last instant that every file system holds: 2038-01-19 03:14:07 UTC, the end of a signed
// 32-bit count of seconds. Some (ext4 with small inodes, XFS without big timestamps) store a
// later stamp as this one, without an error.
constexpr std::time_t kLastInstantEverywhere = 2147483647;

constexpr std::time_t kDay = 86400;

using Changes = PairChanges<std::time_t>;

const std::optional<std::time_t>& ChangeOf(const Changes& changes, StampField field) {
    return changes[static_cast<std::size_t>(field)];
}

// Whether a stamp was stored as the file system can hold it: an asked one as that instant (or,
// where only the day is kept, as the start of its day), one not asked for as it was, to the
// second (a file system that sets times to the second or the microsecond drops the fraction).
bool StoredAsAsked(const struct statx_timestamp& stored, const std::optional<std::time_t>& asked,
                   const struct statx_timestamp& before, bool dayOnly) {
    if (!asked.has_value()) {
        return stored.tv_sec == before.tv_sec;
    }
    if (dayOnly) {
        const std::time_t into = *asked - static_cast<std::time_t>(stored.tv_sec);
        return stored.tv_nsec == 0 && into >= 0 && into < kDay;
    }
    return stored.tv_sec == *asked && stored.tv_nsec == 0;
}

struct timespec Exact(const struct statx_timestamp& t) {
    return timespec{static_cast<std::time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

// The times argument of futimens: the instants asked for, and the others exactly as they were
// read while the file was held. Both are always given: file systems in user space (SFTP mounts,
// exFAT drivers) mishandle a time left out, replacing it by the current time or dropping the
// whole change while answering success.
std::array<struct timespec, 2> TimesOf(const OpenedFile& file,
                                       const std::optional<std::time_t>& access,
                                       const std::optional<std::time_t>& write) {
    return {access.has_value() ? timespec{*access, 0} : Exact(file.status.stx_atime),
            write.has_value() ? timespec{*write, 0} : Exact(file.status.stx_mtime)};
}

// Whether the file system kept every stamp just set as it was asked to, and the others as they
// were. Where it is known to be exact, only stamps past kLastInstantEverywhere are read back, so
// that other changes cost no extra call; elsewhere every set is.
APIRET CheckStoredStamps(const OpenedFile& file, const Changes& changes,
                         const CreationWay* creationWay) {
    bool late = false;
    for (const std::optional<std::time_t>& change : changes) {
        late = late || (change.has_value() && *change > kLastInstantEverywhere);
    }
    if (file.trust.exactTo2038 && !late) {
        return NO_ERROR;
    }
    struct statx now {};
    if (statx(file.fd, "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME, &now) != 0) {
        return CodeFromErrno(errno);
    }
    const std::optional<std::time_t>& access = ChangeOf(changes, StampField::LastAccess);
    const std::optional<std::time_t>& write = ChangeOf(changes, StampField::LastWrite);
    if (access.has_value() || write.has_value()) {
        if (!StoredAsAsked(now.stx_atime, access, file.status.stx_atime,
                           file.trust.accessDayOnly) ||
            !StoredAsAsked(now.stx_mtime, write, file.status.stx_mtime, false)) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    const std::optional<std::time_t>& creation = ChangeOf(changes, StampField::Creation);
    struct timespec stored {};
    if (creation.has_value() && (creationWay == nullptr || !creationWay->read(file.fd, stored) ||
                                 stored.tv_sec != *creation || stored.tv_nsec != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    return NO_ERROR;
}

// Stores the changes on the open file: creation first, then last access and last write in
// one call, as the contract at the top of this file says.
APIRET WriteChanges(OpenedFile& file, const Changes& changes) {
    const std::optional<std::time_t>& creation = ChangeOf(changes, StampField::Creation);
    const std::optional<std::time_t>& access = ChangeOf(changes, StampField::LastAccess);
    const std::optional<std::time_t>& write = ChangeOf(changes, StampField::LastWrite);
    const bool setsTimes = access.has_value() || write.has_value();
    if (file.trust.fatInUserSpace) {
        for (const std::optional<std::time_t>& change : changes) {
            if (change.has_value() &&
                (*change < kFirstHeldEverywhere || *change > kLastHeldEverywhere)) {
                return ERROR_INVALID_PARAMETER;
            }
        }
    }
    const CreationWay* creationWay = nullptr;
    struct timespec previousCreation {};
    if (creation.has_value()) {
        creationWay = FindCreationWay(file.fd, previousCreation);
        if (creationWay == nullptr) {
            return ERROR_NOT_SUPPORTED;
        }
        const APIRET rc = creationWay->write(file.fd, timespec{*creation, 0});
        if (rc != NO_ERROR) {
            return rc;
        }
    }
    if (setsTimes && futimens(file.fd, TimesOf(file, access, write).data()) != 0) {
        const APIRET rc = CodeFromErrno(errno);
        if (creationWay != nullptr) {
            // Best effort: a failure here leaves the new creation stamp in place.
            (void)creationWay->write(file.fd, previousCreation);
        }
        return rc;
    }
    const APIRET kept = CheckStoredStamps(file, changes, creationWay);
    if (kept != NO_ERROR) {
        // The file system stored another instant than the one asked for: everything is put
        // back as it was (best effort, as above), so that the refusal changes nothing.
        if (setsTimes) {
            (void)futimens(file.fd, TimesOf(file, std::nullopt, std::nullopt).data());
        }
        if (creationWay != nullptr) {
            (void)creationWay->write(file.fd, previousCreation);
        }
        return kept;
    }
    // What a later set or put-back on this handle hands on as the untouched stamps.
    if (access.has_value()) {
        file.status.stx_atime = statx_timestamp{*access, 0, 0};
    }
    if (write.has_value()) {
        file.status.stx_mtime = statx_timestamp{*write, 0, 0};
    }
    return NO_ERROR;
}

APIRET LockWholeFile(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : CodeFromErrno(errno);
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        return (errno == EAGAIN || errno == EACCES) ? ERROR_SHARING_VIOLATION
                                                    : CodeFromErrno(errno);
    }
    return NO_ERROR;
}

}  // namespace

APIRET DosOpen(const char* pszFileName, ULONG* pHf, ULONG* pulAction, ULONG /*cbFile*/,
               ULONG /*ulAttribute*/, ULONG fsOpenFlags, ULONG fsOpenMode, void* peaop2) {
    const OpenStart<OpenedFile> start = SlotForOpen(gFiles, fsOpenFlags, fsOpenMode, peaop2);
    if (start.slot == nullptr) {
        return start.rc;
    }
    OpenedFile* const slot = start.slot;
    const int access = start.access == OpenAccess::WriteOnly ? O_WRONLY : O_RDWR;
    const int fd = OpenInSearchedDirectory(pszFileName, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
            case ENOENT:
                return ERROR_OPEN_FAILED;
            case EISDIR:  // a directory, a FIFO without a reader, a socket or a device gone
            case ENXIO:
            case ENODEV:
                return ERROR_ACCESS_DENIED;
            default:
                return CodeFromErrno(errno);
        }
    }
    const APIRET locked = LockWholeFile(fd);
    if (locked != NO_ERROR) {
        // What cannot be locked may be no regular file at all, which is refused as such.
        struct stat kind {};
        const bool regular = fstat(fd, &kind) == 0 && S_ISREG(kind.st_mode);
        return Refuse(fd, regular ? locked : ERROR_ACCESS_DENIED);
    }
    // Read only now that the file is held: another run may change it until the locks are
    // taken, and a record read before would be stale (a copy would then undo that change).
    struct statx status {};
    if (statx(fd, "", AT_EMPTY_PATH,
              STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_BLOCKS | STATX_ATIME | STATX_MTIME |
                  STATX_BTIME,
              &status) != 0) {
        return Refuse(fd, CodeFromErrno(errno));
    }
    if (!S_ISREG(status.stx_mode)) {
        return Refuse(fd, ERROR_ACCESS_DENIED);
    }
    slot->fd = fd;
    slot->status = status;
    slot->reported = ReportedRecord{};
    slot->trust = TrustOf(fd, status.stx_dev_major, status.stx_dev_minor);
    return HandOut(gFiles, *slot, pHf, pulAction);
}

APIRET DosQueryFileInfo(ULONG hf, ULONG ulInfoLevel, void* pInfo, ULONG cbInfoBuf) {
    const SlotFound<OpenedFile> found = FileForRecord(gFiles, hf, ulInfoLevel, pInfo, cbInfoBuf);
    if (found.slot == nullptr) {
        return found.rc;
    }
    OpenedFile* const file = found.slot;
    const struct statx& st = file->status;
    FILESTATUS3 record{};
    struct timespec creation {};
    const bool hasCreation = ReadCreationTime(file->fd, st, creation);
    PutPair(record, StampField::Creation, PairOf(hasCreation, creation.tv_sec));
    PutPair(
        record, StampField::LastAccess,
        PairOf((st.stx_mask & STATX_ATIME) != 0, static_cast<std::time_t>(st.stx_atime.tv_sec)));
    PutPair(
        record, StampField::LastWrite,
        PairOf((st.stx_mask & STATX_MTIME) != 0, static_cast<std::time_t>(st.stx_mtime.tv_sec)));
    record.cbFile = SaturatedSize(st.stx_size);
    record.cbFileAlloc = SaturatedSize(st.stx_blocks * 512U);
    record.attrFile = FILE_ARCHIVED | ((st.stx_mode & 0222U) == 0 ? FILE_READONLY : 0U);
    return DeliverRecord(file->reported, record, pInfo);
}

APIRET DosSetFileInfo(ULONG hf, ULONG ulInfoLevel, void* pInfoBuf, ULONG cbInfoBuf) {
    const SlotFound<OpenedFile> found = FileForRecord(gFiles, hf, ulInfoLevel, pInfoBuf, cbInfoBuf);
    if (found.slot == nullptr) {
        return found.rc;
    }
    OpenedFile* const file = found.slot;
    return SetChangedPairs<std::time_t>(
        file->reported, pInfoBuf, InstantFromPair,
        [file](const Changes& changes) { return WriteChanges(*file, changes); });
}

APIRET DosClose(ULONG hFile) {
    OpenedFile* file = gFiles.Find(hFile);
    if (file == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    const int fd = file->fd;
    file->fd = -1;
    if (close(fd) != 0) {
        return CodeFromErrno(errno);
    }
    return NO_ERROR;
}
