// Conversions between this system's instants and the packed local pairs, by the C library's
// zone rules, remembered for the run.
#include "platform/posix/local_time.h"

#include <array>

#include "platform/backend/pair_rules.h"
#include "platform/posix/system_interfaces.h"

namespace {

constexpr int kFirstYear = 80;  // 1980, in years since 1900
constexpr int kLastYear = 207;  // 2107
constexpr std::time_t kDay = 86400;

// Recent conversions each way, in small direct-mapped tables: files of one directory often
// share stamps, and a typed or current stamp is the same pair for every file.
struct InstantMemo {
    bool valid = false;
    std::time_t instant = 0;
    std::optional<NewStamp> pair;
};
struct PairMemo {
    bool valid = false;
    USHORT date = 0;
    USHORT time = 0;
    std::optional<std::time_t> instant;
};
std::array<InstantMemo, 16> gInstantMemo;
std::array<PairMemo, 4> gPairMemo;

bool SameLocalTime(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

std::optional<NewStamp> ConvertInstant(std::time_t instant) {
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr) {
        return std::nullopt;
    }
    if (local.tm_year < kFirstYear || local.tm_year > kLastYear) {
        return std::nullopt;
    }
    // A leap second (23:59:60, in zones that count them) is the last two-second step of its
    // minute: the words hold no 30th.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    return NewStamp{MakeDate(local.tm_mday, local.tm_mon + 1, local.tm_year - kFirstYear),
                    MakeTime(local.tm_hour, local.tm_min, seconds / 2)};
}

std::optional<std::time_t> ConvertPair(FDATE date, FTIME time) {
    if (!IsRealDateTime(date, time)) {
        return std::nullopt;
    }
    std::tm wanted{};
    wanted.tm_year = static_cast<int>(YearFieldOf(date)) + 80;
    wanted.tm_mon = static_cast<int>(MonthOf(date)) - 1;
    wanted.tm_mday = static_cast<int>(DayOf(date));
    wanted.tm_hour = static_cast<int>(HoursOf(time));
    wanted.tm_min = static_cast<int>(MinutesOf(time));
    wanted.tm_sec = static_cast<int>(TwoSecondsOf(time)) * 2;
    std::tm scratch = wanted;
    // The local time read as if it were UTC. The instant it names is that value less the UTC
    // offset in force then, which is one of the offsets in force within a day of it.
    const std::time_t asUtc = timegm(&scratch);
    std::array<std::time_t, 3> candidates{};
    std::size_t i = 0;
    for (const std::time_t probe : {asUtc - kDay, asUtc, asUtc + kDay}) {
        std::tm probed{};
        candidates[i++] =
            localtime_r(&probe, &probed) != nullptr ? asUtc - probed.tm_gmtoff : asUtc;
    }
    return EarliestShowing(
        candidates,
        [&wanted](std::time_t candidate) {
            std::tm shown{};
            return localtime_r(&candidate, &shown) != nullptr && SameLocalTime(shown, wanted);
        },
        [](std::time_t a, std::time_t b) { return a < b; });
}

}  // namespace

void ForgetLocalTimeZone() {
    gInstantMemo.fill(InstantMemo{});
    gPairMemo.fill(PairMemo{});
}

std::optional<NewStamp> PairFromInstant(std::time_t instant) {
    InstantMemo& memo = gInstantMemo[static_cast<std::size_t>(instant) % gInstantMemo.size()];
    if (!memo.valid || memo.instant != instant) {
        memo = InstantMemo{true, instant, ConvertInstant(instant)};
    }
    return memo.pair;
}

std::optional<std::time_t> InstantFromPair(FDATE date, FTIME time) {
    PairMemo& memo = gPairMemo[static_cast<std::size_t>(date.word ^ time.word) % gPairMemo.size()];
    if (!memo.valid || memo.date != date.word || memo.time != time.word) {
        memo = PairMemo{true, date.word, time.word, ConvertPair(date, time)};
    }
    return memo.instant;
}
