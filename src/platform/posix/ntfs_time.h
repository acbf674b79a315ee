// The count of time that NTFS and SMB keep: 100-nanosecond units since 1601-01-01 00:00:00
// UTC, signed, so that an instant before 1601 is a negative count. One conversion each way, for
// the creation attributes of the drivers and the times an SMB server reports.
#pragma once

#include <cstdint>
#include <ctime>

inline constexpr std::int64_t kNtfsUnitsPerSecond = 10'000'000;
inline constexpr std::int64_t kNtfsSecondsFrom1601To1970 = 11'644'473'600;

inline std::int64_t NtfsUnitsFromTime(const struct timespec& time) {
    return (static_cast<std::int64_t>(time.tv_sec) + kNtfsSecondsFrom1601To1970) *
               kNtfsUnitsPerSecond +
           time.tv_nsec / 100;
}

inline struct timespec TimeFromNtfsUnits(std::int64_t units) {
    // Whole seconds rounded down, so that an instant before 1601 keeps a fraction in range.
    std::int64_t seconds = units / kNtfsUnitsPerSecond;
    std::int64_t rest = units % kNtfsUnitsPerSecond;
    if (rest < 0) {
        seconds -= 1;
        rest += kNtfsUnitsPerSecond;
    }
    return timespec{static_cast<std::time_t>(seconds - kNtfsSecondsFrom1601To1970),
                    static_cast<long>(rest * 100)};
}
