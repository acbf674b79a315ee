// The frame of the file services that every backend shares: what a service does around its
// system's own calls. A backend fills in only those calls (opening, reading a directory,
// reading and setting times, converting them to local time).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/backend/argument_checks.h"
#include "platform/backend/handle_table.h"
#include "platform/backend/pair_rules.h"
#include "platform/dos_constants.h"
#include "platform/records.h"
#include "platform/result_codes.h"

// A size as the records hold it: 4 GiB - 1 at most.
inline ULONG SaturatedSize(std::uint64_t value) {
    constexpr std::uint64_t kMax = 0xFFFFFFFFU;
    return static_cast<ULONG>(value > kMax ? kMax : value);
}

// Puts a pair into `record`; an empty pair (a stamp the file system does not keep, or one the
// words cannot hold) is the zero pair.
inline void PutPair(FILESTATUS3& record, StampField field, const std::optional<NewStamp>& pair) {
    DateOf(record, field) = pair.has_value() ? pair->date : FDATE{0};
    TimeOf(record, field) = pair.has_value() ? pair->time : FTIME{0};
}

// The start of DosOpen: a free slot for the file, and the access asked for, when the
// arguments are served; otherwise null, and `rc` says why.
template <typename Slot, std::size_t Size>
Slot* SlotForOpen(HandleTable<Slot, Size>& files, ULONG openFlags, ULONG openMode,
                  const void* attributes, OpenAccess& access, APIRET& rc) {
    access = ServedOpenAccess(openFlags, openMode, attributes);
    Slot* slot = access == OpenAccess::Unserved ? nullptr : files.Free();
    rc = access == OpenAccess::Unserved ? ERROR_INVALID_PARAMETER
         : slot == nullptr              ? ERROR_TOO_MANY_OPEN_FILES
                                        : NO_ERROR;
    return slot;
}

// The end of a successful DosOpen: the slot, filled in, is handed out as the handle.
template <typename Slot, std::size_t Size>
APIRET HandOut(HandleTable<Slot, Size>& files, const Slot& slot, ULONG* handle, ULONG* action) {
    *handle = files.HandleOf(slot);
    *action = FILE_EXISTED;
    return NO_ERROR;
}

// The start of DosFindFirst: a free slot for the search when the arguments are served;
// otherwise null, and `rc` says why.
template <typename Search, std::size_t Size>
Search* SlotForSearch(HandleTable<Search, Size>& searches, const HDIR* handle, ULONG level,
                      const void* buffer, ULONG length, const ULONG* count, APIRET& rc) {
    const bool served = IsNewSearch(handle, level, buffer, length, count);
    Search* slot = served ? searches.Free() : nullptr;
    rc = !served ? ERROR_INVALID_PARAMETER : slot == nullptr ? ERROR_TOO_MANY_OPEN_FILES : NO_ERROR;
    return slot;
}

// What DosQueryFileInfo last reported on a handle, kept up to date by DosSetFileInfo, so that
// a pair handed back unchanged is never rounded on disk.
struct ReportedRecord {
    bool queried = false;
    FILESTATUS3 record{};
};

// The open file behind `handle`, when the record arguments are served too; otherwise null, and
// `rc` says why.
template <typename Slot, std::size_t Size>
Slot* FileForRecord(HandleTable<Slot, Size>& files, ULONG handle, ULONG level, const void* record,
                    ULONG length, APIRET& rc) {
    Slot* file = files.Find(handle);
    if (file == nullptr) {
        rc = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if (!IsStandardRecord(level, record, length)) {
        rc = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    rc = NO_ERROR;
    return file;
}

// The end of DosQueryFileInfo: `record` is what the handle reported, and is delivered.
inline APIRET DeliverRecord(ReportedRecord& reported, const FILESTATUS3& record, void* out) {
    reported.queried = true;
    reported.record = record;
    std::memcpy(out, &record, sizeof(record));
    return NO_ERROR;
}

// The instants a record handed to DosSetFileInfo asks for, by StampField; empty for a pair that
// asks for no change.
template <typename Instant>
using PairChanges = std::array<std::optional<Instant>, 3>;

// The plan of DosSetFileInfo: every pair is judged before anything is written, so that a
// refusal changes nothing; then `write` stores the changes (NO_ERROR or its failure), and what
// the handle reports becomes the record. `toInstant` turns a pair into the system's instant,
// or nothing when the pair is no real local date and time (ERROR_INVALID_PARAMETER).
template <typename Instant, typename ToInstant, typename Write>
APIRET SetChangedPairs(ReportedRecord& reported, const void* buffer, ToInstant toInstant,
                       Write write) {
    FILESTATUS3 wanted{};
    std::memcpy(&wanted, buffer, sizeof(wanted));
    PairChanges<Instant> changes{};
    bool any = false;
    for (const StampField field : kStampFields) {
        if (!AsksForChange(wanted, reported.record, reported.queried, field)) {
            continue;
        }
        const NewStamp pair = PairIn(wanted, field);
        const std::optional<Instant> instant = toInstant(pair.date, pair.time);
        if (!instant.has_value()) {
            return ERROR_INVALID_PARAMETER;
        }
        changes[static_cast<std::size_t>(field)] = instant;
        any = true;
    }
    if (!any) {
        return NO_ERROR;
    }
    const APIRET rc = write(changes);
    if (rc != NO_ERROR) {
        return rc;
    }
    for (const StampField field : kStampFields) {
        if (changes[static_cast<std::size_t>(field)].has_value()) {
            CopyPair(reported.record, wanted, field);
        }
    }
    return NO_ERROR;
}

// One entry into a search buffer, with its name (no directory part) and attributes; false
// when the name does not fit the buffer's name field.
inline bool DeliverEntry(std::string_view name, ULONG attributes, void* buffer, ULONG* count) {
    if (name.size() >= CCHMAXPATHCOMP) {
        return false;
    }
    FILEFINDBUF3 entry{};
    entry.attrFile = attributes;
    entry.cchName = static_cast<UCHAR>(name.size());
    std::memcpy(entry.achName, name.data(), name.size());
    std::memcpy(buffer, &entry, sizeof(entry));
    *count = 1;
    return true;
}

// The body of DosFindNext: `next` reads on in a search that streams a directory; a search of
// one literal name has nothing more to deliver.
template <typename Search, std::size_t Size, typename Next>
APIRET FindNextIn(HandleTable<Search, Size>& searches, HDIR handle, void* buffer, ULONG length,
                  ULONG* count, Next next) {
    Search* search = searches.Find(handle);
    if (search == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (!IsSearchBuffer(buffer, length, count)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!search->Streams()) {
        return ERROR_NO_MORE_FILES;
    }
    return next(*search);
}

// The body of DosFindClose: `release` gives back what the search holds, and the slot is free.
template <typename Search, std::size_t Size, typename Release>
APIRET FindCloseIn(HandleTable<Search, Size>& searches, HDIR handle, Release release) {
    Search* search = searches.Find(handle);
    if (search == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    release(*search);
    *search = Search{};
    return NO_ERROR;
}

// The earliest of `candidates` for which `shows` is true: of the instants a local time may
// name, the one that really shows it and comes first (a local time that occurs twice means its
// first occurrence); empty when none shows it (a local time skipped by a clock change).
template <typename Instant, std::size_t N, typename Shows, typename Earlier>
std::optional<Instant> EarliestShowing(const std::array<Instant, N>& candidates, Shows shows,
                                       Earlier earlier) {
    std::optional<Instant> earliest;
    for (const Instant& candidate : candidates) {
        if (shows(candidate) && (!earliest.has_value() || earlier(candidate, *earliest))) {
            earliest = candidate;
        }
    }
    return earliest;
}
