// Rules about the stamp pairs of a record, and about the local times they name, that every
// implementation of the file services follows alike.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "platform/records.h"

// Copies one pair, both words, from `from` into `to`.
inline void CopyPair(FILESTATUS3& to, const FILESTATUS3& from, StampField field) {
    DateOf(to, field) = PairIn(from, field).date;
    TimeOf(to, field) = PairIn(from, field).time;
}

// Whether a pair handed to DosSetFileInfo asks for a change: a pair whose two words are zero
// does not, nor one equal to the pair reported on the same handle (when one was), so that a
// stamp nobody asked to change is never rounded to the words' two-second steps.
bool AsksForChange(const FILESTATUS3& wanted, const FILESTATUS3& reported, bool queried,
                   StampField field);

// Whether a pair handed to DosSetFileInfo is the empty pair (both words zero) where the handle
// reported a stamp: what a copy of a stamp that this file does not keep, or that the words
// cannot show, gives. No instant stands for "none", so such a pair cannot be stored.
bool EmptiesAStamp(const FILESTATUS3& wanted, const FILESTATUS3& reported, bool queried,
                   StampField field);

// Whether the pair names a real calendar day and time of day: month 1-12, a day that exists in
// that month and year, hours 0-23, minutes 0-59, two-second units 0-29. Time zones are the
// caller's matter.
bool IsRealDateTime(FDATE date, FTIME time);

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
