// Fuzzes the reading of typed dates and times and their packing: for any bytes, the source and
// the words must equal what a plain model of the rules, written here apart from the product's
// code, computes.
//
// Input: the <date> text, then optionally a NUL byte and the <time> text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "stamp/date_argument.h"

namespace {

constexpr std::int64_t kTwoTo32 = 4294967296LL;

// The number at `position`: white space, a sign, digits; 0 past the end; low 32 bits kept.
std::int64_t ModelNumber(std::string_view text, std::size_t position) {
    std::size_t i = position;
    auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    if (position >= text.size()) {
        return 0;
    }
    while (i < text.size() && std::strchr(" \t\n\v\f\r", at(i)) != nullptr && at(i) != '\0') {
        ++i;
    }
    bool negative = false;
    if (at(i) == '-' || at(i) == '+') {
        negative = at(i) == '-';
        ++i;
    }
    std::int64_t value = 0;
    while (i < text.size() && at(i) >= '0' && at(i) <= '9') {
        value = (value * 10 + (at(i) - '0')) % kTwoTo32;
        ++i;
    }
    if (negative) {
        value = (kTwoTo32 - value) % kTwoTo32;
    }
    return value >= kTwoTo32 / 2 ? value - kTwoTo32 : value;  // as a signed 32-bit number
}

// The field a value is cut to: its remainder modulo the field's size, never negative.
unsigned Field(std::int64_t value, std::int64_t size) {
    return static_cast<unsigned>(((value % size) + size) % size);
}

bool ModelKeyword(std::string_view text, const char* keyword) {
    if (text.size() != std::strlen(keyword)) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != keyword[i]) {
            return false;
        }
    }
    return true;
}

std::time_t FixedClock() {
    return 822148200;
}  // 1996-01-20 14:30:00 UTC

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC0", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string date = input.substr(0, split);
    std::optional<std::string> time;
    if (split != std::string::npos) {
        time = input.substr(split + 1);
    }
    std::optional<std::string_view> timeView;
    if (time.has_value()) {
        timeView = *time;
    }
    const ResolvedDate got = ResolveDateArgument(date, timeView, FixedClock);

    const char* keywords[] = {"cdate", "adate", "wdate", "current"};
    const StampSource keywordSources[] = {StampSource::FromCreation, StampSource::FromLastAccess,
                                          StampSource::FromLastWrite, StampSource::Current};
    for (int k = 0; k < 4; ++k) {
        if (ModelKeyword(date, keywords[k])) {
            Check(got.source == keywordSources[k]);
            if (k == 3) {
                Check(got.stamp.date.word == ((16U << 9) | (1U << 5) | 20U));
                Check(got.stamp.time.word == ((14U << 11) | (30U << 5)));
            }
            return 0;
        }
    }
    const std::int64_t month = ModelNumber(date, 0);
    const std::int64_t day = ModelNumber(date, 3);
    const std::int64_t year = ModelNumber(date, 6);
    const unsigned wantDate =
        Field(day, 32) | (Field(month, 16) << 5) | (Field(year - 80, 128) << 9);
    Check(got.stamp.date.word == wantDate);
    if (!time.has_value()) {
        Check(got.source == StampSource::GivenDate);
        return 0;
    }
    Check(got.source == StampSource::GivenDateTime);
    const std::int64_t hours = ModelNumber(*time, 0);
    const std::int64_t minutes = ModelNumber(*time, 3);
    const std::int64_t seconds = ModelNumber(*time, 6);
    const unsigned wantTime =
        Field(seconds / 2, 32) | (Field(minutes, 64) << 5) | (Field(hours, 32) << 11);
    Check(got.stamp.time.word == wantTime);
    return 0;
}
