// The frame of the file services that every backend shares, and nothing else: what a service
// does around its system's own calls (finding its slot, judging a record, delivering an entry,
// the bodies of DosFindNext and DosFindClose). A backend fills in only those calls: opening,
// reading a directory, reading and setting times.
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

// What the start of a service found: the slot it works on, or none and the code that says why.
template <typename Slot>
struct SlotFound {
    Slot* slot;
    APIRET rc;
};

// The start of DosOpen: a free slot for the file and the access asked for, when the arguments
// are served.
template <typename Slot>
struct OpenStart {
    Slot* slot;
    APIRET rc;
    OpenAccess access;
};

template <typename Slot, std::size_t Size>
OpenStart<Slot> SlotForOpen(HandleTable<Slot, Size>& files, ULONG openFlags, ULONG openMode,
                            const void* attributes) {
    const OpenAccess access = ServedOpenAccess(openFlags, openMode, attributes);
    if (access == OpenAccess::Unserved) {
        return {nullptr, ERROR_INVALID_PARAMETER, access};
    }
    Slot* slot = files.Free();
    return {slot, static_cast<APIRET>(slot == nullptr ? ERROR_TOO_MANY_OPEN_FILES : NO_ERROR),
            access};
}

// The end of a successful DosOpen: the slot, filled in, is handed out as the handle.
template <typename Slot, std::size_t Size>
APIRET HandOut(HandleTable<Slot, Size>& files, const Slot& slot, ULONG* handle, ULONG* action) {
    *handle = files.HandleOf(slot);
    *action = FILE_EXISTED;
    return NO_ERROR;
}

// The start of DosFindFirst: a free slot for the search when the arguments are served.
template <typename Search, std::size_t Size>
SlotFound<Search> SlotForSearch(HandleTable<Search, Size>& searches, const HDIR* handle,
                                ULONG level, const void* buffer, ULONG length, const ULONG* count) {
    if (!IsNewSearch(handle, level, buffer, length, count)) {
        return {nullptr, ERROR_INVALID_PARAMETER};
    }
    Search* slot = searches.Free();
    return {slot, static_cast<APIRET>(slot == nullptr ? ERROR_TOO_MANY_OPEN_FILES : NO_ERROR)};
}

// What DosQueryFileInfo last reported on a handle, kept up to date by DosSetFileInfo, so that
// a pair handed back unchanged is never rounded on disk.
struct ReportedRecord {
    bool queried = false;
    FILESTATUS3 record{};
};

// The open file behind `handle`, when the record arguments are served too.
template <typename Slot, std::size_t Size>
SlotFound<Slot> FileForRecord(HandleTable<Slot, Size>& files, ULONG handle, ULONG level,
                              const void* record, ULONG length) {
    Slot* file = files.Find(handle);
    if (file == nullptr) {
        return {nullptr, ERROR_INVALID_HANDLE};
    }
    if (!IsStandardRecord(level, record, length)) {
        return {nullptr, ERROR_INVALID_PARAMETER};
    }
    return {file, NO_ERROR};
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
// refusal changes nothing; then `store` stores the changes (NO_ERROR or its failure), and what
// the handle reports becomes the record. `toInstant` turns a pair into the system's instant,
// or nothing when the pair is no real local date and time (ERROR_INVALID_PARAMETER). An empty
// pair where the handle reported a stamp (EmptiesAStamp) is ERROR_NOT_SUPPORTED.
template <typename Instant, typename ToInstant, typename Store>
APIRET SetChangedPairs(ReportedRecord& reported, const void* buffer, ToInstant toInstant,
                       Store store) {
    FILESTATUS3 wanted{};
    std::memcpy(&wanted, buffer, sizeof(wanted));
    PairChanges<Instant> changes{};
    bool any = false;
    for (const StampField field : kStampFields) {
        if (EmptiesAStamp(wanted, reported.record, reported.queried, field)) {
            return ERROR_NOT_SUPPORTED;
        }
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
    const APIRET rc = store(changes);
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
    entry.cchName = static_cast<USHORT>(name.size());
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
