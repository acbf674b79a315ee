// The file services on one open file: open, read and write its stamps, close.
//
// Contract of this system's implementation:
// - DosOpen opens an existing regular file, never creating or truncating one, for writing
//   (OPEN_ACCESS_WRITEONLY or OPEN_ACCESS_READWRITE), non-blocking, never as a controlling
//   terminal and closed on exec. The only sharing mode is OPEN_SHARE_DENYREADWRITE, which holds
//   an exclusive whole-file lock that both flock and fcntl (open-file-description) lockers see
//   (on SMB, where the client makes both the same lock on the server, the fcntl lock alone);
//   a file locked by another gives ERROR_SHARING_VIOLATION. A name that vanished since the
//   search gives ERROR_OPEN_FAILED; anything but a regular file gives ERROR_ACCESS_DENIED.
// - DosQueryFileInfo reports the file as it is while this handle holds it: creation (where the file
//   system keeps it), last access and last write in local time, seconds halved; a stamp that is
//   not kept or that the words cannot hold is a zero pair. On SMB a last access that the client
//   shows as the last write is the one the server holds. Sizes saturate at 4 GiB - 1; the
//   attributes are FILE_ARCHIVED, plus FILE_READONLY where no write permission bit is set.
// - DosSetFileInfo stores the pairs that changed. A pair whose two words are zero, or that is
//   equal to the pair DosQueryFileInfo reported on this handle, is left as it is on disk, to the
//   nanosecond; but a zero pair where that record held a stamp (a copy of one this file does not
//   keep) gives ERROR_NOT_SUPPORTED and nothing is written. Every other pair must be a real local
//   date and time, else ERROR_INVALID_PARAMETER and nothing is written. A changed creation pair
//   that this file offers no way to store, or a changed last access on a file system that keeps
//   none on disk (handling.h), gives ERROR_NOT_SUPPORTED and nothing is written. Changed stamps are
//   set to the whole second: creation first, then last access and last write together in one call,
//   in which the one not asked for is left out where the device's driver honours that, and
//   handed back exactly as read while the file is held elsewhere (handling.h).
//   If that call fails, the times are read back and put back where they moved anyway, and the
//   creation stamp is put back as it was.
// - A set is read back while the file is held wherever the file system may store another
//   instant without an error: on every file system not known to be exact (FAT, exFAT, file
//   systems in user space, network and overlay file systems, any unknown type), and on the
//   exact ones for a stamp past 2038-01-19 03:14:07 UTC; on SMB what the server answers, not
//   the client's view. If an asked stamp was not stored as that instant (FAT: a last access as
//   the start of its day), or a stamp not asked for moved by a second or more where it was
//   handed back (where it was left out: moved to the present, as a driver that does not honour
//   a time left out stores it), every stamp is put back and the answer is
//   ERROR_INVALID_PARAMETER (or the code of a read-back that failed).
// - On SMB, a creation stamp that the server worked out from the other stamps and that moved
//   with a set of them is put back as the client showed it when the file was held.
// - Every put-back is checked, and read back: a refusal whose put-back failed, or could not be
//   seen to hold the old stamps, gives ERROR_WRITE_FAULT instead of its own code, the one
//   answer after which the file may hold a changed stamp. Sizes and attributes in the record
//   are not applied.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/backend/argument_checks.h"
#include "platform/backend/frame.h"
#include "platform/backend/handle_table.h"
#include "platform/file_services.h"
#include "platform/posix/creation.h"
#include "platform/posix/errors.h"
#include "platform/posix/handling.h"
#include "platform/posix/held_file.h"
#include "platform/posix/local_time.h"
#include "platform/posix/look_ahead.h"
#include "platform/posix/searched_directory.h"
#include "platform/posix/smb_server.h"
#include "platform/posix/status.h"
#include "platform/posix/system_interfaces.h"
#include "platform/result_codes.h"

namespace {

// The instants that a FAT or exFAT volume holds whatever zone it keeps its local times in
// (UTC-12 to UTC+14): from 1980-01-01 00:00:00 at UTC-12 to 2107-12-31 23:59:58 at UTC+14.
constexpr std::time_t kFirstHeldEverywhere = 315576000;  // 1980-01-01 12:00:00 UTC
constexpr std::time_t kLastHeldEverywhere = 4354768798;  // 2107-12-31 09:59:58 UTC

struct OpenedFile {
    int fd = -1;
    struct statx status {};  // as read once the file was held, kept up to date by a change
    ReportedRecord reported;
    Handling handling;  // of the file's mount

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

// A file that could not be locked: what cannot be locked may be no regular file at all, which
// is refused as such. Where not even its kind can be read (a share that stopped answering),
// the lock's own failure is told, not a permission.
APIRET RefuseUnlocked(int fd, APIRET code) {
    struct stat kind {};
    const bool other = fstat(fd, &kind) == 0 && !S_ISREG(kind.st_mode);
    return Refuse(fd, other ? ERROR_ACCESS_DENIED : code);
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

// What the file system holds of a file's stamps after a set, in the terms of statx.
struct StoredStamps {
    struct statx_timestamp access {};
    struct statx_timestamp write {};
    std::optional<struct timespec> creation;  // where it was asked of the server
};

struct statx_timestamp StatxTime(const struct timespec& t) {
    return statx_timestamp{static_cast<std::int64_t>(t.tv_sec),
                           static_cast<std::uint32_t>(t.tv_nsec), 0};
}

// Whether a stamp was stored as the file system can hold it: an asked one as that instant (or,
// where only the day is kept, as the start of its day), one not asked for as it was, to the
// second (a file system that sets times to the second or the microsecond drops the fraction),
// where it is `judged` (it was read, and its handling judges it).
bool StoredAsAsked(const struct statx_timestamp& stored, const std::optional<std::time_t>& asked,
                   const struct statx_timestamp& before, bool judged, bool dayOnly) {
    if (!asked.has_value()) {
        return !judged || stored.tv_sec == before.tv_sec;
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

// The seconds in which a set was made and read back. A stamp left out of the set that now
// shows an instant within them, where it showed another before, was stored as the present by a
// driver that does not honour a time left out: another program's change of it meanwhile is
// told apart by its instant, which is rarely the present one.
struct SetWindow {
    std::time_t from = 0;
    std::time_t to = 0;
};

// The current second of the clock the file system stamps files with, `by` seconds away: the
// system's coarse clock may run a tick behind the precise one.
std::time_t SecondsNow(std::time_t by) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec + by;
}

// Whether a stamp left out of a set (`stored` now, `before` as read when the file was held)
// was stored as the present during `window`.
bool MovedToThePresent(const struct statx_timestamp& stored, const struct statx_timestamp& before,
                       const SetWindow& window) {
    const std::time_t now = static_cast<std::time_t>(stored.tv_sec);
    return stored.tv_sec != before.tv_sec && now >= window.from && now <= window.to;
}

// Whether the status read when the file was held reported the stamp `bit` (STATX_ATIME or
// STATX_MTIME): one it left out is not known, and is never handed back.
bool WasRead(const OpenedFile& file, unsigned bit) {
    return (file.status.stx_mask & bit) != 0;
}

// The times argument of futimens for a set of `access` and `write` (the instants asked for, or
// nothing for a stamp left alone). A stamp left alone is left out where the device's driver
// honours that, so that a change another program made to it since is kept, and wherever the
// status did not report it; elsewhere it is handed back exactly as it was read while the file
// was held.
std::array<struct timespec, 2> TimesOf(const OpenedFile& file,
                                       const std::optional<std::time_t>& access,
                                       const std::optional<std::time_t>& write) {
    const bool omit = file.handling.untouched == Untouched::Omitted;
    const auto given = [omit, &file](const std::optional<std::time_t>& asked,
                                     const struct statx_timestamp& before, unsigned bit) {
        if (asked.has_value()) {
            return timespec{*asked, 0};
        }
        return omit || !WasRead(file, bit) ? timespec{0, UTIME_OMIT} : Exact(before);
    };
    return {given(access, file.status.stx_atime, STATX_ATIME),
            given(write, file.status.stx_mtime, STATX_MTIME)};
}

// The times argument that puts back the stamps that `access` and `write` asked to change,
// exactly as they were read, and every stamp that was read when `handBack` (the driver stored a
// stamp left out as the present); the others as TimesOf leaves them. False when a stamp to put
// back was not read, and so cannot be put back.
bool PutBackTimesOf(const OpenedFile& file, const std::optional<std::time_t>& access,
                    const std::optional<std::time_t>& write, bool handBack,
                    std::array<struct timespec, 2>& times) {
    times = TimesOf(file, std::nullopt, std::nullopt);
    if (access.has_value() || (handBack && WasRead(file, STATX_ATIME))) {
        times[0] = Exact(file.status.stx_atime);
    }
    if (write.has_value() || (handBack && WasRead(file, STATX_MTIME))) {
        times[1] = Exact(file.status.stx_mtime);
    }
    return (!access.has_value() || WasRead(file, STATX_ATIME)) &&
           (!write.has_value() || WasRead(file, STATX_MTIME));
}

// What the file system now holds of the stamps of `file`: where the client's view may differ
// from the server's, what the server answers, else what the system shows.
APIRET ReadStoredStamps(const OpenedFile& file, StoredStamps& stored) {
    ServerTimes server;
    if (file.handling.askServer && QueryServerTimes(file.fd, server)) {
        stored.access = StatxTime(server.access);
        stored.write = StatxTime(server.write);
        stored.creation = server.creation;
        return NO_ERROR;
    }
    struct statx now {};
    if (ReadStatus(file.fd, "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME, now) != 0) {
        return CodeOn(file.handling, errno);
    }
    stored.access = now.stx_atime;
    stored.write = now.stx_mtime;
    return NO_ERROR;
}

// Whether a stamp that a set left alone is judged after it: where it was handed back as read
// (what was handed must hold), and not where it was left out (another program may change it
// meanwhile, and that change is not this one's), nor a last access that shows the last write.
bool JudgesUntouched(const OpenedFile& file, StampField field) {
    return file.handling.untouched == Untouched::AsRead &&
           !(field == StampField::LastAccess && file.handling.access == AccessGrain::FollowsWrite);
}

// Whether the last access and last write that the file system now holds (`stored`) are the ones
// asked for in `access` and `write`, and those `putBack` as they were read (StoredAsAsked); the
// others as they were read where they are judged at all (JudgesUntouched).
bool TimesStoredAsAsked(const OpenedFile& file, const StoredStamps& stored,
                        const std::optional<std::time_t>& access,
                        const std::optional<std::time_t>& write, bool accessPutBack = false,
                        bool writePutBack = false) {
    const bool judgeAccess = accessPutBack || JudgesUntouched(file, StampField::LastAccess);
    const bool judgeWrite = writePutBack || JudgesUntouched(file, StampField::LastWrite);
    return StoredAsAsked(stored.access, access, file.status.stx_atime,
                         judgeAccess && WasRead(file, STATX_ATIME),
                         file.handling.access == AccessGrain::Day) &&
           StoredAsAsked(stored.write, write, file.status.stx_mtime,
                         judgeWrite && WasRead(file, STATX_MTIME), false);
}

// The creation time that the file system now holds: the server's where it was asked, else what
// the device's creation way reads; false where neither can tell.
bool StoredCreation(const OpenedFile& file, const StoredStamps& stored, struct timespec& now) {
    if (stored.creation.has_value()) {
        now = *stored.creation;
        return true;
    }
    return file.handling.creation != nullptr && file.handling.creation->read(file.fd, now);
}

// Whether a stamp that the set of `access` and `write` left out (omitted) was stored as the
// present in `window` instead of being left alone; such a stamp is then handed back on put-back.
bool LeftOutStampMoved(const OpenedFile& file, const StoredStamps& stored,
                       const std::optional<std::time_t>& access,
                       const std::optional<std::time_t>& write, const SetWindow& window) {
    if (file.handling.untouched != Untouched::Omitted) {
        return false;
    }
    return (!access.has_value() && WasRead(file, STATX_ATIME) &&
            MovedToThePresent(stored.access, file.status.stx_atime, window)) ||
           (!write.has_value() && WasRead(file, STATX_MTIME) &&
            MovedToThePresent(stored.write, file.status.stx_mtime, window));
}

// A server that keeps no creation stamp for a file (one placed on its disk by other means has
// no DOS attributes yet) reports one worked out from the other stamps, which a set of them moves,
// and stores as it then is. Where the server's creation after a set (`stored`) is not the one the
// client showed when the file was held, it is put back through the client's attribute, which the
// server stores where the share can keep it. The asked stamps are stored either way, so its
// outcome does not change the answer; a share that keeps no DOS attributes cannot keep it.
void KeepServerCreation(const OpenedFile& file, const StoredStamps& stored) {
    if (!stored.creation.has_value() || file.handling.creation == nullptr ||
        !WasRead(file, STATX_BTIME) ||
        stored.creation->tv_sec == static_cast<std::time_t>(file.status.stx_btime.tv_sec)) {
        return;
    }
    file.handling.creation->set(file.fd, Exact(file.status.stx_btime));
}

// Whether the file system kept every stamp just set as it was asked to, and the others as they
// were. Where it is known to be exact, only stamps past kLastInstantEverywhere are read back, so
// that other changes cost no extra call; elsewhere every set is. `handBack` is set where a stamp
// left out of the set was stored as the present (setFrom: the second the set began).
APIRET CheckStoredStamps(const OpenedFile& file, const Changes& changes, std::time_t setFrom,
                         bool& handBack, std::optional<StoredStamps>& shown) {
    bool late = false;
    for (const std::optional<std::time_t>& change : changes) {
        late = late || (change.has_value() && *change > kLastInstantEverywhere);
    }
    if (file.handling.readBack == ReadBack::OnlyPast2038 && !late) {
        return NO_ERROR;
    }
    StoredStamps stored;
    const APIRET rc = ReadStoredStamps(file, stored);
    if (rc != NO_ERROR) {
        return rc;
    }
    shown = stored;
    const std::optional<std::time_t>& access = ChangeOf(changes, StampField::LastAccess);
    const std::optional<std::time_t>& write = ChangeOf(changes, StampField::LastWrite);
    if (access.has_value() || write.has_value()) {
        handBack = LeftOutStampMoved(file, stored, access, write, {setFrom, SecondsNow(1)});
        if (handBack || !TimesStoredAsAsked(file, stored, access, write)) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    const std::optional<std::time_t>& creation = ChangeOf(changes, StampField::Creation);
    if (!creation.has_value()) {
        KeepServerCreation(file, stored);
        return NO_ERROR;
    }
    struct timespec now {};
    return StoredCreation(file, stored, now) && now.tv_sec == *creation && now.tv_nsec == 0
               ? NO_ERROR
               : ERROR_INVALID_PARAMETER;
}

// Whether the file holds again, as read back, the stamps that a put-back restored: the last
// access and last write that `access` and `write` had asked for (when `times`), as they were
// read when the file was held (to the second, as a set is judged), the others where they are
// judged at all (every one that was read, where `handBack`), and `creation` where it was put
// back.
bool HoldsAsBefore(const OpenedFile& file, bool times, const std::optional<std::time_t>& access,
                   const std::optional<std::time_t>& write, bool handBack,
                   const struct timespec* creation, std::optional<StoredStamps>* shown = nullptr) {
    StoredStamps stored;
    if (ReadStoredStamps(file, stored) != NO_ERROR) {
        return false;
    }
    if (shown != nullptr) {
        *shown = stored;
    }
    if (times &&
        !TimesStoredAsAsked(file, stored, std::nullopt, std::nullopt,
                            handBack || access.has_value(), handBack || write.has_value())) {
        return false;
    }
    struct timespec now {};
    return creation == nullptr ||
           (StoredCreation(file, stored, now) && now.tv_sec == creation->tv_sec);
}

// Puts back what a set that is to be refused may have changed: the last access and last write
// that `access` and `write` asked for when `times` were set (with the other, where `handBack`),
// the creation stamp when `creationWay` set it. True only when every call succeeded and the
// file was read back holding its old stamps; otherwise the file may keep a changed stamp, and
// the refusal must say so.
bool PutBack(const OpenedFile& file, bool times, const std::optional<std::time_t>& access,
             const std::optional<std::time_t>& write, bool handBack, const CreationWay* creationWay,
             const struct timespec& previousCreation,
             std::optional<StoredStamps>* shown = nullptr) {
    bool done = true;
    if (times) {
        std::array<struct timespec, 2> old{};
        done = PutBackTimesOf(file, access, write, handBack, old) &&
               futimens(file.fd, old.data()) == 0;
    }
    if (creationWay != nullptr) {
        done = creationWay->set(file.fd, previousCreation) == NO_ERROR && done;
    }
    if (!done) {
        return false;
    }
    return (!times && creationWay == nullptr) ||
           HoldsAsBefore(file, times, access, write, handBack,
                         creationWay != nullptr ? &previousCreation : nullptr, shown);
}

// Whether a mount that shows instants of its own for a set that its remote cannot store showed
// such after the set (`setShown`) and after its put-back (`putBackShown`), for every time that
// was set: instants more than a day away from the one asked for and from the one read when the
// file was held, and outside the present of `window`. A remote that stores a time at some
// coarser grain shows one close to what was set instead; this one stored neither, and the
// server's file was not changed.
bool ShowsOwnInstants(const OpenedFile& file, const StoredStamps& setShown,
                      const StoredStamps& putBackShown, const std::optional<std::time_t>& access,
                      const std::optional<std::time_t>& write, const SetWindow& window) {
    const auto own = [&window](const struct statx_timestamp& shown,
                               const struct statx_timestamp& before, std::time_t asked) {
        const auto instant = static_cast<std::time_t>(shown.tv_sec);
        const auto old = static_cast<std::time_t>(before.tv_sec);
        const auto far = [instant](std::time_t from) {
            return instant > from ? instant - from > kDay : from - instant > kDay;
        };
        return far(asked) && far(old) && (instant < window.from || instant > window.to);
    };
    const auto both = [&own](const struct statx_timestamp& afterSet,
                             const struct statx_timestamp& afterPutBack,
                             const struct statx_timestamp& before, std::time_t asked) {
        return own(afterSet, before, asked) && own(afterPutBack, before, asked);
    };
    return (access.has_value() || write.has_value()) &&
           (!access.has_value() ||
            both(setShown.access, putBackShown.access, file.status.stx_atime, *access)) &&
           (!write.has_value() ||
            both(setShown.write, putBackShown.write, file.status.stx_mtime, *write));
}

// Stores the changes on the open file: creation first, then last access and last write in
// one call, as the contract at the top of this file says.
APIRET WriteChanges(OpenedFile& file, const Changes& changes) {
    const std::optional<std::time_t>& creation = ChangeOf(changes, StampField::Creation);
    const std::optional<std::time_t>& access = ChangeOf(changes, StampField::LastAccess);
    const std::optional<std::time_t>& write = ChangeOf(changes, StampField::LastWrite);
    const bool setsTimes = access.has_value() || write.has_value();
    if (file.handling.instants == Instants::HeldByEveryFatVolume) {
        for (const std::optional<std::time_t>& change : changes) {
            if (change.has_value() &&
                (*change < kFirstHeldEverywhere || *change > kLastHeldEverywhere)) {
                return ERROR_INVALID_PARAMETER;
            }
        }
    }
    if (access.has_value() && file.handling.access == AccessGrain::FollowsWrite) {
        return ERROR_NOT_SUPPORTED;
    }
    const CreationWay* creationWay = nullptr;
    struct timespec previousCreation {};
    if (creation.has_value()) {
        creationWay = file.handling.creation;
        if (creationWay == nullptr || !creationWay->read(file.fd, previousCreation)) {
            return ERROR_NOT_SUPPORTED;
        }
        const APIRET rc = creationWay->set(file.fd, timespec{*creation, 0});
        if (rc != NO_ERROR) {
            // A code that came from the system's error is that of a call on this mount.
            return rc == CodeFromErrno(errno) ? CodeOn(file.handling, errno) : rc;
        }
    }
    const std::time_t setFrom = SecondsNow(-1);
    if (setsTimes && futimens(file.fd, TimesOf(file, access, write).data()) != 0) {
        // A failed call may still have changed what the file system shows (a full Btrfs keeps
        // the new time in memory while it answers ENOSPC): the times are read back, and put
        // back where they moved; the creation stamp is put back where it was set.
        const APIRET rc = CodeOn(file.handling, errno);
        const bool moved = !HoldsAsBefore(file, true, access, write, false, nullptr);
        return PutBack(file, moved, access, write, false, creationWay, previousCreation)
                   ? rc
                   : ERROR_WRITE_FAULT;
    }
    bool handBack = false;
    std::optional<StoredStamps> setShown;
    const APIRET kept = CheckStoredStamps(file, changes, setFrom, handBack, setShown);
    if (kept != NO_ERROR) {
        // The file system stored another instant than the one asked for, or could not be
        // asked: everything is put back as it was, so that the refusal changes nothing.
        std::optional<StoredStamps> putBackShown;
        if (PutBack(file, setsTimes, access, write, handBack, creationWay, previousCreation,
                    &putBackShown)) {
            return kept;
        }
        return file.handling.showsOwnInstantsWhenUnkept && setShown.has_value() &&
                       putBackShown.has_value() &&
                       ShowsOwnInstants(file, *setShown, *putBackShown, access, write,
                                        {setFrom, SecondsNow(1)})
                   ? kept
                   : ERROR_WRITE_FAULT;
    }
    // What a later set or put-back on this handle hands on as the untouched stamps.
    if (access.has_value()) {
        file.status.stx_atime = statx_timestamp{*access, 0, 0};
        file.status.stx_mask |= STATX_ATIME;
    }
    if (write.has_value()) {
        file.status.stx_mtime = statx_timestamp{*write, 0, 0};
        file.status.stx_mask |= STATX_MTIME;
    }
    return NO_ERROR;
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
    const int flags = access | kHeldOpenFlags;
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
        if (!TakeLock(fd, TakeRecordLock)) {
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
        if (handling.openingForWritingChangesIt) {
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
