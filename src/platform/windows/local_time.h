// Conversions between the system's file times and the packed local date/time pairs.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/records.h"

// The pair of `time` in local time, by the time zone rule in force at that instant; empty for a
// time the file system does not keep (zero) or one outside 1980 to 2107 local time.
std::optional<NewStamp> PairFromFileTime(const FILETIME& time);

// The file time a pair names in local time; empty when the pair is no real local date and
// time, including a local time skipped by a clock change. A local time that occurs twice gives
// its earlier instant.
std::optional<FILETIME> FileTimeFromPair(FDATE date, FTIME time);
