// Packing rules for the file services' date and time words.
//
// Every number is cut to the width of its bit field (its lowest bits of the signed 32-bit
// two's-complement value) and written; nothing is range-checked or rejected. Every packer sets
// all sixteen bits of the word it builds.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/records.h"

// The value written into one stamp pair. With a typed date alone only `date` is meaningful.
struct NewStamp {
    FDATE date;
    FTIME time;
};

// Field accessors for the packed words.
inline unsigned DayOf(FDATE d) {
    return d.word & 31U;
}
inline unsigned MonthOf(FDATE d) {
    return (d.word >> 5U) & 15U;
}
inline unsigned YearFieldOf(FDATE d) {
    return (d.word >> 9U) & 127U;
}
inline unsigned TwoSecondsOf(FTIME t) {
    return t.word & 31U;
}
inline unsigned MinutesOf(FTIME t) {
    return (t.word >> 5U) & 63U;
}
inline unsigned HoursOf(FTIME t) {
    return (t.word >> 11U) & 31U;
}

// Builds a date word from fields that are already cut or are cut here.
FDATE MakeDate(std::int32_t day, std::int32_t month, std::int32_t yearSince1980);
// Builds a time word; `twoSeconds` is already halved.
FTIME MakeTime(std::int32_t hours, std::int32_t minutes, std::int32_t twoSeconds);

// A broken-down local time (tm_mday 1-31, tm_mon from 0, tm_year since 1900) as both words.
NewStamp PackLocalTime(const std::tm& local);

// A typed date; `year` counts years since 1900 (95 is 1995, 124 is 2024).
FDATE PackGivenDate(std::int32_t month, std::int32_t day, std::int32_t year);

// A typed time of day; seconds are halved toward zero before they are cut.
FTIME PackGivenTime(std::int32_t hours, std::int32_t minutes, std::int32_t seconds);
