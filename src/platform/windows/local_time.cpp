// Conversions between the system's file times and the packed local pairs, by each year's
// rules of the system's time zone.
#include "platform/windows/local_time.h"

#include <array>
#include <cstdint>

#include "platform/backend/pair_rules.h"

namespace {

constexpr std::int64_t kMinute = 60LL * 10'000'000;  // in file-time units of 100 ns

std::uint64_t Units(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32U) | t.dwLowDateTime;
}

FILETIME FromUnits(std::uint64_t units) {
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFFU);
    t.dwHighDateTime = static_cast<DWORD>(units >> 32U);
    return t;
}

// The rule of the system's time zone for one year, as the system keeps it for that year: the
// rules change (the United States moved its clock changes in 2007), and the conversions without
// a rule given take the current year's for every year. The rules of the last few years asked
// for are kept, since a run converts stamps of few years. Null only when the system gives no
// rule at all.
struct YearRule {
    bool valid = false;
    WORD year = 0;
    TIME_ZONE_INFORMATION rule{};
};
std::array<YearRule, 4> gYearRules;

const TIME_ZONE_INFORMATION* RuleOf(WORD year) {
    YearRule& slot = gYearRules[year % gYearRules.size()];
    if (!slot.valid || slot.year != year) {
        slot = YearRule{};
        // Where the system has no rule for the year (a zone it knows no yearly rules of, such
        // as a POSIX rule in TZ or a zone whose clocks move by half an hour), the zone's
        // current rule stands for every year rather than no conversion at all.
        if (GetTimeZoneInformationForYear(year, nullptr, &slot.rule) == 0 &&
            GetTimeZoneInformation(&slot.rule) == TIME_ZONE_ID_INVALID) {
            return nullptr;
        }
        slot.valid = true;
        slot.year = year;
    }
    return &slot.rule;
}

// The local calendar time of a file time, by the rule in force at that instant (not today's):
// the rule of its year in UTC, or, where the local year differs (around the new year), of
// that year.
bool LocalOf(const FILETIME& time, SYSTEMTIME& local) {
    SYSTEMTIME utc;
    if (FileTimeToSystemTime(&time, &utc) == 0) {
        return false;
    }
    const TIME_ZONE_INFORMATION* rule = RuleOf(utc.wYear);
    if (rule == nullptr || SystemTimeToTzSpecificLocalTime(rule, &utc, &local) == 0) {
        return false;
    }
    if (local.wYear == utc.wYear) {
        return true;
    }
    rule = RuleOf(local.wYear);
    return rule != nullptr && SystemTimeToTzSpecificLocalTime(rule, &utc, &local) != 0;
}

bool SameLocalTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

}  // namespace

std::optional<NewStamp> PairFromFileTime(const FILETIME& time) {
    SYSTEMTIME local;
    if (Units(time) == 0 || !LocalOf(time, local) || local.wYear < 1980 || local.wYear > 2107) {
        return std::nullopt;
    }
    return NewStamp{MakeDate(local.wDay, local.wMonth, local.wYear - 1980),
                    MakeTime(local.wHour, local.wMinute, local.wSecond / 2)};
}

std::optional<FILETIME> FileTimeFromPair(FDATE date, FTIME time) {
    if (!IsRealDateTime(date, time)) {
        return std::nullopt;
    }
    SYSTEMTIME wanted{};
    wanted.wYear = static_cast<WORD>(1980 + YearFieldOf(date));
    wanted.wMonth = static_cast<WORD>(MonthOf(date));
    wanted.wDay = static_cast<WORD>(DayOf(date));
    wanted.wHour = static_cast<WORD>(HoursOf(time));
    wanted.wMinute = static_cast<WORD>(MinutesOf(time));
    wanted.wSecond = static_cast<WORD>(TwoSecondsOf(time) * 2);
    SYSTEMTIME utc;
    FILETIME first;
    const TIME_ZONE_INFORMATION* rule = RuleOf(wanted.wYear);
    if (rule == nullptr || TzSpecificLocalTimeToSystemTime(rule, &wanted, &utc) == 0 ||
        SystemTimeToFileTime(&utc, &first) == 0) {
        return std::nullopt;
    }
    // The system picks one instant for a local time; the instants an offset change away are
    // tried too, and the earliest one that really shows the wanted local time is kept. None
    // shows it when the local time was skipped.
    const std::int64_t base = static_cast<std::int64_t>(Units(first));
    std::array<FILETIME, 5> candidates{};
    std::size_t i = 0;
    for (const std::int64_t shift : std::array<std::int64_t, 5>{-120, -60, -30, 0, 60}) {
        candidates[i++] = FromUnits(static_cast<std::uint64_t>(base + shift * kMinute));
    }
    return EarliestShowing(
        candidates,
        [&wanted](const FILETIME& candidate) {
            SYSTEMTIME shown;
            return LocalOf(candidate, shown) && SameLocalTime(shown, wanted);
        },
        [](const FILETIME& a, const FILETIME& b) { return Units(a) < Units(b); });
}
