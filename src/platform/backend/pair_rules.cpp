// The calendar rules of the stamp pairs that every backend follows: which pairs ask for a
// change, and which name a real date and time.
#include "platform/backend/pair_rules.h"

#include <array>

namespace {

// A century year is a leap year only when 400 divides it: 2000 has a 29 February, 2100 does not.
bool IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must already be 1 to 12, because it indexes the table unchecked.
unsigned DaysInMonth(unsigned month, unsigned year) {
    constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) {
        return 29;
    }
    return kDays[month - 1];
}

}  // namespace

bool AsksForChange(const FILESTATUS3& wanted, const FILESTATUS3& reported, bool queried,
                   StampField field) {
    const NewStamp pair = PairIn(wanted, field);
    if (pair.date.word == 0 && pair.time.word == 0) {
        return false;
    }
    const NewStamp was = PairIn(reported, field);
    // Without an earlier query `reported` is not consulted, so any nonzero pair counts as a
    // change; after one, a difference in either word is enough.
    return !(queried && pair.date == was.date && pair.time == was.time);
}

bool EmptiesAStamp(const FILESTATUS3& wanted, const FILESTATUS3& reported, bool queried,
                   StampField field) {
    const NewStamp pair = PairIn(wanted, field);
    const NewStamp was = PairIn(reported, field);
    // Catches the zero pair that AsksForChange passes over as no change.
    return queried && pair.date.word == 0 && pair.time.word == 0 &&
           (was.date.word != 0 || was.time.word != 0);
}

bool IsRealDateTime(FDATE date, FTIME time) {
    const unsigned month = MonthOf(date);
    const unsigned day = DayOf(date);
    // The month tests must come first, as their short circuit guards the lookup in DaysInMonth.
    // Year field 120 gives 2100, so day 29 of month 2 fails.
    return month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(month, 1980 + YearFieldOf(date)) && HoursOf(time) <= 23 &&
           MinutesOf(time) <= 59 && TwoSecondsOf(time) <= 29;
}
