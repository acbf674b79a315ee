// The <date> and <time> arguments read into a source and a stamp, and the field update on a
// record (ApplyStamp).
#include "stamp/date_argument.h"

#include "stamp/keyword.h"

namespace {

bool IsConversionSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The pair a copy source names; empty for the other sources.
std::optional<StampField> CopiedField(StampSource source) {
    switch (source) {
        case StampSource::FromCreation:
            return StampField::Creation;
        case StampSource::FromLastAccess:
            return StampField::LastAccess;
        case StampSource::FromLastWrite:
            return StampField::LastWrite;
        case StampSource::Current:
        case StampSource::GivenDate:
        case StampSource::GivenDateTime:
            break;
    }
    return std::nullopt;
}

// The standard library's local-time breakdown, in its thread-safe form for each system.
bool BreakDownLocal(std::time_t instant, std::tm& local) {
#ifdef _WIN32
    return localtime_s(&local, &instant) == 0;
#else
    return localtime_r(&instant, &local) != nullptr;
#endif
}

NewStamp CurrentStamp(ClockFunction clock) {
    const std::time_t now = clock();
    std::tm local{};
    if (!BreakDownLocal(now, local)) {
        // Only a clock beyond the range of a broken-down time gets here. A zero stamp is what
        // the file services leave alone, so such a run changes nothing instead of writing an
        // invented date.
        return NewStamp{FDATE{0}, FTIME{0}};
    }
    return PackLocalTime(local);
}

}  // namespace

std::time_t SystemClock() {
    return std::time(nullptr);
}

std::int32_t ReadNumberAt(std::string_view text, std::size_t position) {
    std::size_t i = position;
    while (i < text.size() && IsConversionSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10U + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
    }
    if (negative) {
        value = 0U - value;
    }
    return static_cast<std::int32_t>(value);
}

ResolvedDate ResolveDateArgument(std::string_view date, std::optional<std::string_view> time,
                                 ClockFunction clock) {
    if (MatchesKeyword(date, "cdate")) {
        return ResolvedDate{StampSource::FromCreation, NewStamp{}};
    }
    if (MatchesKeyword(date, "adate")) {
        return ResolvedDate{StampSource::FromLastAccess, NewStamp{}};
    }
    if (MatchesKeyword(date, "wdate")) {
        return ResolvedDate{StampSource::FromLastWrite, NewStamp{}};
    }
    if (MatchesKeyword(date, "current")) {
        return ResolvedDate{StampSource::Current, CurrentStamp(clock)};
    }
    ResolvedDate resolved{StampSource::GivenDate, NewStamp{}};
    resolved.stamp.date =
        PackGivenDate(ReadNumberAt(date, 0), ReadNumberAt(date, 3), ReadNumberAt(date, 6));
    if (time.has_value()) {
        resolved.source = StampSource::GivenDateTime;
        resolved.stamp.time =
            PackGivenTime(ReadNumberAt(*time, 0), ReadNumberAt(*time, 3), ReadNumberAt(*time, 6));
    }
    return resolved;
}

void ApplyStamp(FILESTATUS3& record, StampField field, StampSource source, NewStamp& stamp) {
    if (const std::optional<StampField> from = CopiedField(source)) {
        stamp.date = DateOf(record, *from);
        stamp.time = TimeOf(record, *from);
    }
    DateOf(record, field) = stamp.date;
    if (source != StampSource::GivenDate) {
        TimeOf(record, field) = stamp.time;
    }
}
