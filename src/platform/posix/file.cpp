// The file services on one open file: open, read and write its stamps, close.
//
// Contract of this system's implementation:
// - DosOpen opens an existing regular file, never creating or truncating one, for writing
//   (OPEN_ACCESS_WRITEONLY or OPEN_ACCESS_READWRITE), non-blocking, never as a controlling
//   terminal and closed on exec. The only sharing mode is OPEN_SHARE_DENYREADWRITE, which holds
//   an exclusive whole-file lock that both flock and fcntl (open-file-description) lockers see
//   (on SMB, where the client makes both the same lock on the server, the fcntl lock alone);
//   a file locked by another gives ERROR_SHARING_VIOLATION. Where a driver applies a set at
//   once only on a file open for reading (file_systems.h), the file is opened so, and the record
//   lock is a shared one beside the exclusive flock; a file opened otherwise than its own
//   mount asks (reached through a name judged as another mount's) gives ERROR_NOT_SUPPORTED. A name that vanished since the search gives ERROR_OPEN_FAILED;
//   anything but a regular file gives ERROR_ACCESS_DENIED.
// - DosQueryFileInfo reports the file as it is while this handle holds it: creation (where the file
//   system keeps it), last access and last write in local time, seconds halved; a stamp that is
//   not kept or that the words cannot hold is a zero pair. On SMB a last access that the client
//   shows as the last write is the one the server holds. Sizes saturate at 4 GiB - 1; the
//   attributes are FILE_ARCHIVED, plus FILE_READONLY where no write permission bit is set.
// - DosSetFileInfo stores the pairs that changed, and checks what was stored (stored_set.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/backend/argument_checks.h"
#include "platform/backend/frame.h"
#include "platform/backend/handle_table.h"
#include "platform/file_services.h"
#include "platform/posix/creation.h"
#include "platform/posix/file_systems.h"
#include "platform/posix/handling.h"
#include "platform/posix/held_file.h"
#include "platform/posix/local_time.h"
#include "platform/posix/look_ahead.h"
#include "platform/posix/mounts.h"
#include "platform/posix/opened_file.h"
#include "platform/posix/searched_directory.h"
#include "platform/posix/smb_server.h"
#include "platform/posix/status.h"
#include "platform/posix/stored_set.h"
#include "platform/posix/system_interfaces.h"
#include "platform/result_codes.h"

namespace {

HandleTable<OpenedFile, 64> gFiles;

std::optional<NewStamp> PairOf(bool kept, std::time_t instant) {
    return kept ? PairFromInstant(instant) : std::nullopt;
}

APIRET Refuse(int fd, APIRET code) {
    close(fd);
    return code;
}

// A file that could not be locked: what cannot be locked may be no regular file at all, which
// is refused as such. Where not even its kind can be read (a share that stopped answering),
// the lock's own failure is told, not a permission.
APIRET RefuseUnlocked(int fd, APIRET code) {
    struct stat kind {};
    const bool other = fstat(fd, &kind) == 0 && !S_ISREG(kind.st_mode);
    return Refuse(fd, other ? ERROR_ACCESS_DENIED : code);
}

// Whether a lock failed with `error` because another holds it (a conflict answers these three
// on every file system).
bool IsConflict(int error) {
    return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}

// The code of a lock that could not be taken: another program's lock, else what the call's
// error says on `handling`'s file system.
APIRET LockFailure(const Handling& handling, int error) {
    return IsConflict(error) ? ERROR_SHARING_VIOLATION : CodeOn(handling, error);
}

// Takes a lock on `fd` by `take`. Where another holds it, that may be this run itself: another
// name of the same file (a link, a hard link) opened ahead, or released behind. Everything the
// run holds is then released, and the lock tried once more: a conflict that remains is another
// program's. False with errno set where it cannot be had: where the second try fails too, the
// conflict of the first, as one file at a time would have met it.
template <typename Take>
bool TakeLock(int fd, Take take) {
    if (take(fd)) {
        return true;
    }
    const int conflict = errno;
    if (!IsConflict(conflict)) {
        return false;
    }
    ReleaseAllHeld();
    if (take(fd)) {
        return true;
    }
    errno = conflict;
    return false;
}

bool TakeFlock(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// The status of a file just held, with the last access that the server holds where the client
// may show another: where it shows the last write in its place (the two are then the same
// instant), or reports none (the SMB client of some kernels leaves it out of every status).
void CorrectShownAccess(int fd, const Handling& handling, struct statx& status) {
    const bool shownAsWrite = status.stx_atime.tv_sec == status.stx_mtime.tv_sec &&
                              status.stx_atime.tv_nsec == status.stx_mtime.tv_nsec;
    if (!handling.askServer || ((status.stx_mask & STATX_ATIME) != 0 && !shownAsWrite)) {
        return;
    }
    ServerTimes server;
    if (QueryServerTimes(fd, server)) {
        status.stx_atime = StatxTime(server.access);
        status.stx_mask |= STATX_ATIME;
    }
}

}  // namespace

namespace {

APIRET Open(const char* pszFileName, ULONG* pHf, ULONG* pulAction, ULONG fsOpenFlags,
            ULONG fsOpenMode, void* peaop2) {
    const OpenStart<OpenedFile> start = SlotForOpen(gFiles, fsOpenFlags, fsOpenMode, peaop2);
    if (start.slot == nullptr) {
        return start.rc;
    }
    OpenedFile* const slot = start.slot;
    const int access = start.access == OpenAccess::WriteOnly ? O_WRONLY : O_RDWR;
    // Judged before the file is opened: on some file systems opening a file for writing is
    // already a change of it.
    MountKey expected;
    bool known = MountOfSearchedName(pszFileName, expected);
    if (!known) {
        struct statx found {};
        known = ReadStatus(AT_FDCWD, pszFileName, 0, STATX_TYPE | MountIdMask(), found) == 0;
        expected = MountKeyOf(found);
    }
    // Where the name cannot be looked at, the open will tell why; a file it opens all the
    // same is judged on its descriptor below.
    const Handling before = known ? HandlingBeforeOpen(expected, pszFileName) : Handling{};
    if (before.openingForWritingChangesIt) {
        return ERROR_NOT_SUPPORTED;
    }
    const int flags = HeldOpenFlags(access, before);
    const auto takeRecordLock = [flags](int held) { return TakeRecordLock(held, flags); };
    int fd = -1;
    struct statx status {};
    // A file opened ahead was opened, locked as `before` says and read just as below; any step
    // that failed ahead is done here again, and fails here if it still does.
    const bool openedAhead = TakeOpenedAheadForPath(pszFileName, flags, fd, status);
    bool flocked = openedAhead && before.locks == Locks::FlockAndRecord;
    if (!openedAhead) {
        fd = OpenInSearchedDirectory(pszFileName, flags);
        if (fd < 0) {
            switch (errno) {
                case ENOENT:
                    return ERROR_OPEN_FAILED;
                case EISDIR:  // a directory, a FIFO without a reader, a socket or a device gone
                case ENXIO:
                case ENODEV:
                    return ERROR_ACCESS_DENIED;
                default:
                    return CodeOn(before, errno);
            }
        }
        if (!TakeLock(fd, takeRecordLock)) {
            return RefuseUnlocked(fd, LockFailure(before, errno));
        }
        if (before.locks == Locks::FlockAndRecord) {
            if (!TakeLock(fd, TakeFlock)) {
                return RefuseUnlocked(fd, LockFailure(before, errno));
            }
            flocked = true;
        }
        // Read only now that the file is held by both locks: another run may change it until
        // they are taken, and a record read before would be stale (a copy would then undo that
        // change).
        if (!ReadHeldStatus(fd, status)) {
            return Refuse(fd, CodeOn(before, errno));
        }
    }
    if (!S_ISREG(status.stx_mode)) {
        return Refuse(fd, ERROR_ACCESS_DENIED);
    }
    const MountKey key = MountKeyOf(status);
    const Handling handling = HandlingOfOpenFile(key, fd);
    if (!known || !(key == expected)) {
        // The file opened is on another mount than the one judged before (a file mounted over
        // the name found, or the name replaced meanwhile): its own mount's handling holds.
        if (handling.openingForWritingChangesIt ||
            handling.opensForReading != ((flags & O_ACCMODE) == O_RDONLY)) {
            return Refuse(fd, ERROR_NOT_SUPPORTED);
        }
        if (handling.locks == Locks::RecordOnly && flocked) {
            flock(fd, LOCK_UN);
        } else if (handling.locks == Locks::FlockAndRecord && !flocked) {
            if (!TakeLock(fd, TakeFlock)) {
                return RefuseUnlocked(fd, LockFailure(handling, errno));
            }
            if (!ReadHeldStatus(fd, status)) {
                return Refuse(fd, CodeOn(handling, errno));
            }
        }
    }
    CorrectShownAccess(fd, handling, status);
    slot->fd = fd;
    slot->status = status;
    slot->reported = ReportedRecord{};
    slot->handling = handling;
    return HandOut(gFiles, *slot, pHf, pulAction);
}

APIRET QueryFileInfo(ULONG hf, ULONG ulInfoLevel, void* pInfo, ULONG cbInfoBuf) {
    const SlotFound<OpenedFile> found = FileForRecord(gFiles, hf, ulInfoLevel, pInfo, cbInfoBuf);
    if (found.slot == nullptr) {
        return found.rc;
    }
    OpenedFile* const file = found.slot;
    const struct statx& st = file->status;
    FILESTATUS3 record{};
    struct timespec creation {};
    const bool hasCreation = ReadCreationTime(file->fd, st, file->handling.creation, creation);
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

APIRET SetFileInfo(ULONG hf, ULONG ulInfoLevel, void* pInfoBuf, ULONG cbInfoBuf) {
    const SlotFound<OpenedFile> found = FileForRecord(gFiles, hf, ulInfoLevel, pInfoBuf, cbInfoBuf);
    if (found.slot == nullptr) {
        return found.rc;
    }
    OpenedFile* const file = found.slot;
    return SetChangedPairs<std::time_t>(
        file->reported, pInfoBuf, InstantFromPair,
        [file](const Changes& changes) { return WriteChanges(*file, changes); });
}

APIRET Close(ULONG hFile) {
    OpenedFile* file = gFiles.Find(hFile);
    if (file == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    const int fd = file->fd;
    file->fd = -1;
    // What a close reports is the flush of its descriptor; the release of the open file with
    // its locks follows the last one, reports nothing, and is where a share spends its round
    // trips. Where the next files are opened ahead, a second descriptor keeps the file open
    // past this close, and a worker releases it behind while the next file is changed.
    const int behind = file->handling.lookAhead ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    const bool closed = close(fd) == 0;
    const int error = errno;
    if (behind >= 0 && !ReleaseBehind(behind)) {
        close(behind);
    }
    if (!closed) {
        return CodeOn(file->handling, error);
    }
    return NO_ERROR;
}

// A failure ends the run at that file: what the run holds of later files, opened ahead, and of
// earlier ones, released behind, is released before the failure is told, so that no other
// program finds them locked by a run that has ended with them unchanged.
APIRET Released(APIRET rc) {
    if (rc != NO_ERROR) {
        ReleaseAllHeld();
    }
    return rc;
}

}  // namespace

APIRET DosOpen(const char* pszFileName, ULONG* pHf, ULONG* pulAction, ULONG /*cbFile*/,
               ULONG /*ulAttribute*/, ULONG fsOpenFlags, ULONG fsOpenMode, void* peaop2) {
    return Released(Open(pszFileName, pHf, pulAction, fsOpenFlags, fsOpenMode, peaop2));
}

APIRET DosQueryFileInfo(ULONG hf, ULONG ulInfoLevel, void* pInfo, ULONG cbInfoBuf) {
    return Released(QueryFileInfo(hf, ulInfoLevel, pInfo, cbInfoBuf));
}

APIRET DosSetFileInfo(ULONG hf, ULONG ulInfoLevel, void* pInfoBuf, ULONG cbInfoBuf) {
    return Released(SetFileInfo(hf, ulInfoLevel, pInfoBuf, cbInfoBuf));
}

APIRET DosClose(ULONG hFile) {
    return Released(Close(hFile));
}
