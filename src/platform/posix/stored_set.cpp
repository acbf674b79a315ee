// Storing and checking a set of a held file's stamps (stored_set.h). One concern, a little over
// 400 lines: the set, its read-back and the put-back judge the same record of what was stored,
// and each rule of what a driver may show is asked by both the check and the put-back.
#include "platform/posix/stored_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/backend/frame.h"
#include "platform/posix/creation.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_systems.h"
#include "platform/posix/opened_file.h"
#include "platform/posix/smb_server.h"
#include "platform/posix/status.h"
#include "platform/posix/system_interfaces.h"
#include "platform/result_codes.h"

namespace {

// The instants that a FAT or exFAT volume holds whatever zone it keeps its local times in
// (UTC-12 to UTC+14): from 1980-01-01 00:00:00 at UTC-12 to 2107-12-31 23:59:58 at UTC+14.
constexpr std::time_t kFirstHeldEverywhere = 315576000;  // 1980-01-01 12:00:00 UTC
constexpr std::time_t kLastHeldEverywhere = 4354768798;  // 2107-12-31 09:59:58 UTC

// The last instant that every file system holds: 2038-01-19 03:14:07 UTC, the end of a signed
// 32-bit count of seconds. Some (ext4 with small inodes, XFS without big timestamps) store a
// later stamp as this one, without an error.
constexpr std::time_t kLastInstantEverywhere = 2147483647;

constexpr std::time_t kDay = 86400;

const std::optional<std::time_t>& ChangeOf(const Changes& changes, StampField field) {
    return changes[static_cast<std::size_t>(field)];
}

// What the file system holds of a file's stamps after a set, in the terms of statx.
struct StoredStamps {
    struct statx_timestamp access {};
    struct statx_timestamp write {};
    std::optional<struct timespec> creation;  // where it was asked of the server
};

}  // namespace

struct statx_timestamp StatxTime(const struct timespec& t) {
    return statx_timestamp{static_cast<std::int64_t>(t.tv_sec),
                           static_cast<std::uint32_t>(t.tv_nsec), 0};
}

namespace {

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

}  // namespace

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
