// Packing rules for the file services' date and time words: how the command fills them from
// the clock and from typed numbers (the words' fields themselves are in platform/records.h).
//
// Every number is cut to the width of its bit field (its lowest bits of the signed 32-bit
// two's-complement value) and written; nothing is range-checked or rejected. Every packer sets
// all sixteen bits of the word it builds.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/records.h"

// A broken-down local time (tm_mday 1-31, tm_mon from 0, tm_year since 1900) as both words.
NewStamp PackLocalTime(const std::tm& local);

// A typed date; `year` counts years since 1900 (95 is 1995, 124 is 2024).
FDATE PackGivenDate(std::int32_t month, std::int32_t day, std::int32_t year);

// A typed time of day; seconds are halved toward zero before they are cut.
FTIME PackGivenTime(std::int32_t hours, std::int32_t minutes, std::int32_t seconds);
