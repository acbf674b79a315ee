// The packing rules: a local time or typed numbers into the date and time words, each field
// cut to its width.
#include "stamp/packed.h"

namespace {

// Subtraction in 32-bit two's-complement arithmetic, which wraps instead of overflowing.
std::int32_t Minus(std::int32_t value, std::int32_t amount) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) -
                                     static_cast<std::uint32_t>(amount));
}

// Seconds to two-second units, truncated toward zero (-3 gives -1).
std::int32_t Halve(std::int32_t seconds) {
    return seconds / 2;
}

}  // namespace

NewStamp PackLocalTime(const std::tm& local) {
    return NewStamp{
        MakeDate(local.tm_mday, Minus(local.tm_mon, -1), Minus(local.tm_year, 80)),
        MakeTime(local.tm_hour, local.tm_min, Halve(local.tm_sec)),
    };
}

FDATE PackGivenDate(std::int32_t month, std::int32_t day, std::int32_t year) {
    return MakeDate(day, month, Minus(year, 80));
}

FTIME PackGivenTime(std::int32_t hours, std::int32_t minutes, std::int32_t seconds) {
    return MakeTime(hours, minutes, Halve(seconds));
}
