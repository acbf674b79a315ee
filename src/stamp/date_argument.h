// The date argument of a change, and how its value is put into a file's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/records.h"
#include "stamp/packed.h"

// Where the new value comes from.
enum class StampSource {
    Current,
    FromCreation,
    FromLastAccess,
    FromLastWrite,
    GivenDate,
    GivenDateTime
};

struct ResolvedDate {
    StampSource source;
    // Settled for Current, GivenDate (date word only) and GivenDateTime; for the copy sources
    // it is filled from each file's own record by ApplyStamp.
    NewStamp stamp;
};

// Source of the current calendar time; replaceable so that a test can see when it is read.
using ClockFunction = std::time_t (*)();
std::time_t SystemClock();

// Reads the number that starts at character `position` of `text`: white space skipped, an
// optional sign, then decimal digits up to the first non-digit. A position at or past the end
// of the text, or one where no digit follows, gives 0; nothing past the end of `text` is read.
// Digits accumulate in unsigned 32-bit arithmetic, so any number of digits keeps the low 32
// bits of the value, which is then taken as two's complement.
std::int32_t ReadNumberAt(std::string_view text, std::size_t position);

// Turns <date> and the optional <time> into a source and, where it does not depend on the file,
// a stamp. Never fails and prints nothing; `clock` is called once, and only for "current".
ResolvedDate ResolveDateArgument(std::string_view date, std::optional<std::string_view> time,
                                 ClockFunction clock = SystemClock);

// Puts the value into the pair of `record` that `field` selects. For the copy sources `stamp`
// is first refilled, both words, from this record's source pair. With GivenDate the target's
// time word stays as read. Nothing else in `record` changes.
void ApplyStamp(FILESTATUS3& record, StampField field, StampSource source, NewStamp& stamp);
