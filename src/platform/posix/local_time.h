// Conversions between instants of this system's clock and the packed local date/time pairs.
#pragma once

#include <ctime>
#include <optional>

#include "platform/records.h"

// Conversions are remembered for the rest of the process, since a run converts the same few
// values for many files; the local time zone is therefore taken as fixed once read. A process
// that changes TZ (and calls tzset) must call ForgetLocalTimeZone before converting again.
void ForgetLocalTimeZone();

// The pair for `instant` in local time, seconds halved; empty when the local time lies before
// 1980-01-01 00:00:00 or after the last day of 2107, which the words cannot hold.
std::optional<NewStamp> PairFromInstant(std::time_t instant);

// The instant a pair names in local time. Empty when the pair is no real local date and time:
// a field out of its range (month 1-12, a day that exists in that month, hours 0-23, minutes
// 0-59, two-second units 0-29), or a local time skipped by a clock change. A local time that
// occurs twice (clocks going back) gives its earlier instant.
std::optional<std::time_t> InstantFromPair(FDATE date, FTIME time);
