// The packing rules, the date argument and the field update.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "stamp/date_argument.h"
#include "stamp/keyword.h"
#include "stamp/packed.h"

namespace {

// The three numbers as typed, followed by the field values expected once each has been cut to its
// width.
struct DateCase {
    std::int32_t month, day, year;
    unsigned wantMonth, wantDay, wantYearField;
};

class PackGivenDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(PackGivenDateTest, CutsEveryFieldToItsWidth) {
    const DateCase& c = GetParam();
    const FDATE d = PackGivenDate(c.month, c.day, c.year);
    EXPECT_EQ(MonthOf(d), c.wantMonth);
    EXPECT_EQ(DayOf(d), c.wantDay);
    EXPECT_EQ(YearFieldOf(d), c.wantYearField);
    // Rebuilds the whole word to pin the layout: day in bits 0 to 4, month in 5 to 8, year in 9 to
    // 15. The first row gives 25 + 384 + 7680 = 8089, or 0x1F99.
    EXPECT_EQ(d.word, c.wantDay | (c.wantMonth << 5) | (c.wantYearField << 9));
}

// The year field is the typed year minus 80, cut to seven bits, with no special case for four
// digits: 1996 gives 1916, which leaves 124, and 2000 gives 1920, which leaves 0. Year 0 gives
// -80, which leaves 48. Month keeps four bits, so 16 becomes 0 and -1 becomes 15; day keeps five,
// so 32 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    EdgeRows, PackGivenDateTest,
    testing::Values(DateCase{12, 25, 95, 12, 25, 15},  // 25 December 1995
                    DateCase{1, 1, 0, 1, 1, 48},       // year 00 is 2028
                    DateCase{1, 1, 79, 1, 1, 127},     // 2107
                    DateCase{1, 1, 100, 1, 1, 20},     // 2000
                    DateCase{1, 1, 207, 1, 1, 127}, DateCase{1, 1, 208, 1, 1, 0},
                    DateCase{1, 1, 1996, 1, 1, 124}, DateCase{1, 1, 1999, 1, 1, 127},
                    DateCase{1, 1, 2000, 1, 1, 0}, DateCase{1, 1, 2024, 1, 1, 24},
                    DateCase{13, 1, 96, 13, 1, 16}, DateCase{14, 1, 96, 14, 1, 16},
                    DateCase{15, 1, 96, 15, 1, 16}, DateCase{16, 1, 96, 0, 1, 16},
                    DateCase{0, 1, 96, 0, 1, 16}, DateCase{-1, 1, 96, 15, 1, 16},
                    DateCase{2, 0, 96, 2, 0, 16}, DateCase{2, 32, 96, 2, 0, 16},
                    DateCase{2, 30, 96, 2, 30, 16},                       // no calendar check
                    DateCase{INT32_MIN, INT32_MIN, INT32_MIN, 0, 0, 48},  // year - 80 wraps
                    DateCase{15, 31, 207, 15, 31, 127}));

// Hours, minutes and seconds as given, then the expected fields, the last of which counts in steps
// of two seconds.
struct TimeCase {
    std::int32_t hours, minutes, seconds;
    unsigned wantHours, wantMinutes, wantTwoSeconds;
};

class PackGivenTimeTest : public testing::TestWithParam<TimeCase> {};

TEST_P(PackGivenTimeTest, HalvesSecondsThenCuts) {
    const TimeCase& c = GetParam();
    const FTIME t = PackGivenTime(c.hours, c.minutes, c.seconds);
    EXPECT_EQ(HoursOf(t), c.wantHours);
    EXPECT_EQ(MinutesOf(t), c.wantMinutes);
    EXPECT_EQ(TwoSecondsOf(t), c.wantTwoSeconds);
    // Two-second units take bits 0 to 4, minutes 5 to 10 and hours 11 to 15, so a field that
    // spilled into its neighbour would show here.
    EXPECT_EQ(t.word, c.wantTwoSeconds | (c.wantMinutes << 5) | (c.wantHours << 11));
}

// Halving comes before cutting and rounds toward zero: -1 becomes 0, while -3 becomes -1, whose
// low five bits are 31. Likewise 64 halves to 32, which no longer fits and leaves 0. Hours keep
// five bits and minutes six, so 24 hours or 60 minutes pass through unchanged, but 32 hours and 64
// minutes become 0.
INSTANTIATE_TEST_SUITE_P(EdgeRows, PackGivenTimeTest,
                         testing::Values(TimeCase{13, 45, 59, 13, 45, 29},  // 13:45:59
                                         TimeCase{24, 0, 0, 24, 0, 0}, TimeCase{31, 0, 0, 31, 0, 0},
                                         TimeCase{32, 0, 0, 0, 0, 0}, TimeCase{0, 60, 0, 0, 60, 0},
                                         TimeCase{0, 63, 0, 0, 63, 0}, TimeCase{0, 64, 0, 0, 0, 0},
                                         TimeCase{0, 0, 1, 0, 0, 0}, TimeCase{0, 0, 60, 0, 0, 30},
                                         TimeCase{0, 0, 61, 0, 0, 30}, TimeCase{0, 0, 62, 0, 0, 31},
                                         TimeCase{0, 0, 63, 0, 0, 31}, TimeCase{0, 0, 64, 0, 0, 0},
                                         TimeCase{0, 0, -1, 0, 0, 0}, TimeCase{0, 0, -3, 0, 0, 31},
                                         TimeCase{-1, -1, INT32_MIN, 31, 63, 0},
                                         TimeCase{31, 63, 62, 31, 63, 31}));

// Takes calendar values as people write them and shifts them to the bases of std::tm: years from
// 1900, months from 0. The members not set here, such as the daylight saving flag, stay zero.
std::tm LocalFields(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(PackLocalTime, PacksEveryClockYearFrom1980To2107Exactly) {
    // These 128 years fill the seven-bit field from 0 to 127 without a gap. The last moment of
    // December puts month, day, hour and minute at their highest calendar values as well.
    for (int year = 1980; year <= 2107; ++year) {
        const NewStamp s = PackLocalTime(LocalFields(year, 12, 31, 23, 59, 59));
        EXPECT_EQ(YearFieldOf(s.date), static_cast<unsigned>(year - 1980)) << year;
        EXPECT_EQ(MonthOf(s.date), 12U);
        EXPECT_EQ(DayOf(s.date), 31U);
        EXPECT_EQ(HoursOf(s.time), 23U);
        EXPECT_EQ(MinutesOf(s.time), 59U);
        EXPECT_EQ(TwoSecondsOf(s.time), 29U);
    }
}

// 2108 is 128 years after 1980 and loses its top bit, leaving 0; 1979 is -1, whose low seven bits
// are 127. Neither is clamped to the nearest year that fits.
TEST(PackLocalTime, YearsOutsideTheFieldWrap) {
    EXPECT_EQ(YearFieldOf(PackLocalTime(LocalFields(2108, 1, 1, 0, 0, 0)).date), 0U);
    EXPECT_EQ(YearFieldOf(PackLocalTime(LocalFields(1979, 1, 1, 0, 0, 0)).date), 127U);
}

TEST(PackLocalTime, MonthCountsFromZeroAndSecondsAreHalved) {
    const NewStamp s = PackLocalTime(LocalFields(1996, 1, 20, 14, 30, 1));
    EXPECT_EQ(s.date.word, 0x2034);  // 20 | 1 << 5 | 16 << 9
    EXPECT_EQ(s.time.word, 0x73C0);  // 0 | 30 << 5 | 14 << 11
}

TEST(MatchesKeyword, FoldsOnlyAsciiCapitals) {
    struct Case {
        const char* argument;
        bool matches;
    };
    // The bytes 0xC4 and 0xC5 are 'D' and 'E' with the top bit set, so a comparison that dropped
    // that bit would match them by mistake. The first literal is split because the 'a' after \xC4
    // would otherwise be read as another hex digit.
    const Case cases[] = {
        {"cdate", true},
        {"CDate", true},
        {"CDATE", true},
        {"cdat", false},
        {"cdatex", false},
        {"cdate ", false},
        {" cdate", false},
        {"", false},
        {"c\xC4"
         "ate",
         false},  // a byte outside A to Z is never folded
        {"cdat\xC5", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesKeyword(c.argument, "cdate"), c.matches) << '"' << c.argument << '"';
    }
    // 'Z' folds onto 'z', '[' (one past 'Z') and '@' (one before 'A') stay as they are.
    EXPECT_TRUE(MatchesKeyword("AZ", "az"));
    // Both pairs differ only in bit 0x20, as a capital differs from its small letter. Folding by
    // setting that bit without a range check would make them match.
    EXPECT_FALSE(MatchesKeyword("[", "{"));
    EXPECT_FALSE(MatchesKeyword("@", "`"));
}

// A conversion starts at a fixed position, skips white space, takes an optional sign and then
// digits up to the first other character. Text without a number there yields 0 rather than an
// error.
TEST(ReadNumberAt, FixedPositionDecimalConversion) {
    struct Case {
        std::string text;
        std::size_t position;
        std::int32_t want;
    };
    // Long numbers keep just their low 32 bits, read as signed: 4294967297 is 2^32 + 1 and gives
    // 1, while 2147483648 sets only the top bit and gives INT32_MIN. In "1-15-96" position 3 falls
    // on the 5 and position 6 on the last digit, so the day reads as 5 and the year as 6.
    const Case cases[] = {
        {"12-25-95", 0, 12},
        {"12-25-95", 3, 25},
        {"12-25-95", 6, 95},
        {"12- 5-95", 3, 5},      // leading blank skipped
        {"\t\n\v\f\r 7", 0, 7},  // every kind of white space
        {"-3", 0, -3},
        {"+4", 0, 4},
        {"- 4", 0, 0},  // no blank after the sign
        {"x1", 0, 0},
        {"1-15-96", 3, 5},  // a one-digit month shifts the reading
        {"1-15-96", 6, 6},
        {"123456", 0, 123456},  // digits run on past the next start position
        {"123456", 3, 456},
        {"12-25-", 6, 0},  // six characters: position 6 is the end
        {"12-2", 6, 0},    // past the end: nothing beyond the text is read
        {"", 0, 0},
        {"4294967297", 0, 1},  // the low 32 bits of any number of digits
        {"2147483648", 0, INT32_MIN},
        {"-2147483648", 0, INT32_MIN},
        {"99999999999999999999", 0, static_cast<std::int32_t>(1661992959U)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadNumberAt(c.text, c.position), c.want)
            << '"' << c.text << "\" @" << c.position;
    }
}

TEST(ReadNumberAt, NeverReadsPastTheEndOfTheText) {
    // The view ends inside a longer buffer whose next bytes are digits.
    const std::string buffer =
        "12-2"
        "5-95";
    // Reading on into the buffer would turn these results into 25 and 95, so the length of the
    // view has to be the limit, not a terminator.
    EXPECT_EQ(ReadNumberAt(std::string_view(buffer).substr(0, 4), 3), 2);
    EXPECT_EQ(ReadNumberAt(std::string_view(buffer).substr(0, 4), 6), 0);
}

// Shared by the tests of the fixture below, whose SetUp puts it back to zero before each of them.
int gClockReads = 0;
// Stands in for the system clock: it returns a fixed moment and counts its calls, so that a test
// can check both the stamp and whether the clock was consulted at all.
std::time_t CountingClock() {
    ++gClockReads;
    return 822148200;  // 1996-01-20 14:30:00 UTC
}

class ResolveDateArgumentTest : public testing::Test {
  protected:
    // The clock's moment reads 14:30 only in UTC, so the zone is pinned before each test. tzset
    // makes the C library take up the changed variable.
    void SetUp() override {
        gClockReads = 0;
#ifdef _WIN32
        _putenv_s("TZ", "UTC0");
        _tzset();
#else
        setenv("TZ", "UTC0", 1);
        tzset();
#endif
    }
};

TEST_F(ResolveDateArgumentTest, KeywordsSelectTheSourceInAnyCase) {
    struct Case {
        const char* text;
        StampSource want;
    };
    const Case cases[] = {
        {"cdate", StampSource::FromCreation},  {"ADATE", StampSource::FromLastAccess},
        {"WDate", StampSource::FromLastWrite}, {"current", StampSource::Current},
        {"CURRENT", StampSource::Current},     {"Current", StampSource::Current},
    };
    for (const Case& c : cases) {
        // A <time> after a keyword is ignored.
        EXPECT_EQ(ResolveDateArgument(c.text, "13:45:59", CountingClock).source, c.want) << c.text;
    }
}

TEST_F(ResolveDateArgumentTest, ReadsTheClockOnceAndOnlyForCurrent) {
    // The results are dropped on purpose: only the count matters, covering the three copying
    // keywords and one typed date.
    for (const char* text : {"cdate", "adate", "wdate", "12-25-95"}) {
        ResolveDateArgument(text, std::nullopt, CountingClock);
    }
    EXPECT_EQ(gClockReads, 0);
    // The time passed along differs from the clock's, so the 14:30:00 expected below also proves
    // that "current" ignores it.
    const ResolvedDate r = ResolveDateArgument("current", "01:02:03", CountingClock);
    EXPECT_EQ(gClockReads, 1);
    EXPECT_EQ(r.stamp.date.word, 0x2034);  // 1996-01-20
    EXPECT_EQ(r.stamp.time.word, 0x73C0);  // 14:30:00
}

// Dates go through the fixed positions 0, 3 and 6, whatever the separators are. "1-15-96"
// therefore reads as month 1, day 5, year 6: 6 - 80 is -74, which leaves 54, and 5 | 1 << 5 | 54
// << 9 is 0x6C25. Words that miss a keyword, such as "cdatex", are still taken as dates, with
// month 0, day 0 and year field 48.
TEST_F(ResolveDateArgumentTest, TypedDatesAndTimes) {
    struct Case {
        const char* date;
        std::optional<const char*> time;
        StampSource wantSource;
        FDATE wantDate;
        FTIME wantTime;  // read only for GivenDateTime
    };
    // The words are written out: 12-25-95 is 25 | 12 << 5 | 15 << 9.
    const FTIME none{0};
    // Times shift in the same way: "9:30:00" has its minutes' second digit at position 3, so it
    // packs as 9:00:00, or 0x4800. An empty time still counts as given and packs to 0, unlike an
    // absent one, which selects GivenDate.
    const Case cases[] = {
        {"12-25-95", std::nullopt, StampSource::GivenDate, FDATE{0x1F99}, none},
        {"12/25/95", std::nullopt, StampSource::GivenDate, FDATE{0x1F99}, none},
        {"12.25.95", std::nullopt, StampSource::GivenDate, FDATE{0x1F99}, none},
        {"1-15-96", std::nullopt, StampSource::GivenDate, FDATE{0x6C25}, none},
        {"12- 5-95", std::nullopt, StampSource::GivenDate, FDATE{0x1F85}, none},
        {"12-25-", std::nullopt, StampSource::GivenDate, FDATE{0x6199}, none},
        {"cdatex", std::nullopt, StampSource::GivenDate, FDATE{48 << 9}, none},
        {"cdate ", std::nullopt, StampSource::GivenDate, FDATE{48 << 9}, none},
        {"01-20-96", "14:30:00", StampSource::GivenDateTime, FDATE{0x2034}, FTIME{0x73C0}},
        {"12-25-95", "9:30:00", StampSource::GivenDateTime, FDATE{0x1F99}, FTIME{0x4800}},
        {"12-25-95", "13:45:59", StampSource::GivenDateTime, FDATE{0x1F99},
         FTIME{(13 << 11) | (45 << 5) | 29}},
        {"12-25-95", "", StampSource::GivenDateTime, FDATE{0x1F99}, FTIME{0}},
    };
    for (const Case& c : cases) {
        // The table holds C strings, so a present time is converted to a view, while an absent one
        // stays absent.
        std::optional<std::string_view> time;
        if (c.time.has_value()) {
            time = *c.time;
        }
        const ResolvedDate r = ResolveDateArgument(c.date, time, CountingClock);
        EXPECT_EQ(r.source, c.wantSource) << c.date;
        EXPECT_EQ(r.stamp.date.word, c.wantDate.word) << c.date;
        // The rows with this source all have a time. The guard also keeps the message from reading
        // an absent one.
        if (c.wantSource == StampSource::GivenDateTime) {
            EXPECT_EQ(r.stamp.time.word, c.wantTime.word) << c.date << ' ' << *c.time;
        }
    }
    EXPECT_EQ(gClockReads, 0);
}

// A record whose every word differs, so that a write to the wrong place shows.
FILESTATUS3 DistinctRecord() {
    FILESTATUS3 r{};
    r.fdateCreation = FDATE{0x1111};
    r.ftimeCreation = FTIME{0x2222};
    r.fdateLastAccess = FDATE{0x3333};
    r.ftimeLastAccess = FTIME{0x4444};
    r.fdateLastWrite = FDATE{0x5555};
    r.ftimeLastWrite = FTIME{0x6666};
    r.cbFile = 0x77777777;
    r.cbFileAlloc = 0x88888888;
    r.attrFile = 0x99999999;
    return r;
}

// Numbers the six words as three pairs, with the date at an even index and its time just after:
// creation 0 and 1, last access 2 and 3, last write 4 and 5. The pointer leads into `r` itself, so
// it is valid only as long as `r`. The index must lie in 0 to 5, as nothing checks it.
USHORT* Word(FILESTATUS3& r, int index) {
    USHORT* words[] = {&r.fdateCreation.word,   &r.ftimeCreation.word,  &r.fdateLastAccess.word,
                       &r.ftimeLastAccess.word, &r.fdateLastWrite.word, &r.ftimeLastWrite.word};
    return words[index];
}

// Gives the index of the field's date word in the numbering of Word; its time word is one further.
int FieldIndex(StampField f) {
    return f == StampField::Creation ? 0 : f == StampField::LastAccess ? 2 : 4;
}

// Tries the 18 pairings of target and source, checking all six words and the three other members
// each time. For creation copied onto last write, words 4 and 5 become 0x1111 and 0x2222 and the
// rest stay.
TEST(ApplyStamp, WritesOnlyTheSelectedPair) {
    const StampSource sources[] = {StampSource::Current,        StampSource::FromCreation,
                                   StampSource::FromLastAccess, StampSource::FromLastWrite,
                                   StampSource::GivenDate,      StampSource::GivenDateTime};
    for (const StampField field :
         {StampField::Creation, StampField::LastAccess, StampField::LastWrite}) {
        for (const StampSource source : sources) {
            FILESTATUS3 before = DistinctRecord();
            FILESTATUS3 record = before;
            // Made anew in each round, because a copying source overwrites the stamp with the pair
            // it took. These values occur nowhere in the record, so they cannot be mistaken for
            // old contents.
            NewStamp stamp{FDATE{0xABCD}, FTIME{0xDCBA}};
            ApplyStamp(record, field, source, stamp);

            USHORT wantDate = 0xABCD;
            USHORT wantTime = 0xDCBA;
            if (source == StampSource::FromCreation || source == StampSource::FromLastAccess ||
                source == StampSource::FromLastWrite) {
                const int from = source == StampSource::FromCreation     ? 0
                                 : source == StampSource::FromLastAccess ? 2
                                                                         : 4;
                // Expected words come from the untouched copy, since `record` has already been
                // changed by this point.
                wantDate = *Word(before, from);
                wantTime = *Word(before, from + 1);
                EXPECT_EQ(stamp.date.word, wantDate);
                EXPECT_EQ(stamp.time.word, wantTime);
            }
            const int target = FieldIndex(field);
            // A date without a time replaces one word only: for last write, word 4 becomes 0xABCD
            // and word 5 keeps 0x6666.
            if (source == StampSource::GivenDate) {
                wantTime = *Word(before, target + 1);  // the time word stays as read
            }
            for (int i = 0; i < 6; ++i) {
                const USHORT want = i == target       ? wantDate
                                    : i == target + 1 ? wantTime
                                                      : *Word(before, i);
                EXPECT_EQ(*Word(record, i), want) << "word " << i << " field " << target
                                                  << " source " << static_cast<int>(source);
            }
            EXPECT_EQ(record.cbFile, before.cbFile);
            EXPECT_EQ(record.cbFileAlloc, before.cbFileAlloc);
            EXPECT_EQ(record.attrFile, before.attrFile);
        }
    }
}

TEST(ApplyStamp, CopySourcesTakeEachRecordsOwnPairIncludingZero) {
    // One stamp serves both records, so after the first call it holds that record's creation pair,
    // 0x1111 and 0x2222. If the second call reused it instead of copying afresh, those values
    // would turn up below.
    NewStamp stamp{FDATE{0x1234}, FTIME{0x4321}};
    FILESTATUS3 first = DistinctRecord();
    ApplyStamp(first, StampField::LastWrite, StampSource::FromCreation, stamp);
    EXPECT_EQ(first.fdateLastWrite.word, 0x1111);

    FILESTATUS3 second = DistinctRecord();
    // A zero pair is copied like any other value; it does not mean that there is nothing to copy.
    second.fdateCreation = FDATE{0};
    second.ftimeCreation = FTIME{0};
    ApplyStamp(second, StampField::LastWrite, StampSource::FromCreation, stamp);
    EXPECT_EQ(second.fdateLastWrite.word, 0);
    EXPECT_EQ(second.ftimeLastWrite.word, 0);
}

TEST(ApplyStamp, SamePairAsSourceAndTargetLeavesTheRecordAsRead) {
    for (const auto& [field, source] :
         {std::pair{StampField::Creation, StampSource::FromCreation},
          std::pair{StampField::LastAccess, StampSource::FromLastAccess},
          std::pair{StampField::LastWrite, StampSource::FromLastWrite}}) {
        FILESTATUS3 record = DistinctRecord();
        // Starts at zero, so writing the stamp before filling it from the record would wipe the
        // pair and fail the comparison.
        NewStamp stamp{};
        ApplyStamp(record, field, source, stamp);
        const FILESTATUS3 before = DistinctRecord();
        // Compares the whole record at once, including the sizes and attributes, against a freshly
        // built one.
        EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0);
    }
}

}  // namespace
