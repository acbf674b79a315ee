// The file services on this system, called directly on real files.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "platform/backend/frame.h"
#include "platform/doscalls.h"
#include "platform/posix/errors.h"
#include "platform/posix/local_time.h"
#include "platform/posix/look_ahead.h"
#include "test_files.h"

namespace {

using testfiles::TempDir;

// A zone with daylight saving time, as a rule that needs no time zone database: UTC+1, and
// UTC+2 from the last Sunday of March 02:00 to the last Sunday of October 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Switches the whole process to the given zone. The last argument of setenv replaces a zone that
// is already set, tzset makes the C library read it, and ForgetLocalTimeZone comes last, when the
// new zone is in place. The setting outlasts the test that made it, so a test whose result depends
// on local time sets its own zone first.
void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
    ForgetLocalTimeZone();
}

// The expected codes are plain numbers rather than the named constants, so a constant with a wrong
// value would show here too. 31 is the general failure: it stands for EIO and also for errors with
// no closer match, such as EXDEV, ELOOP and even 0.
TEST(CodeFromErrno, MapsEveryNamedError) {
    // clang-format off
    const std::pair<int, APIRET> cases[] = {
        {ENOENT, 2},         {ENOTDIR, 3},      {EMFILE, 4},   {ENFILE, 4},   {EACCES, 5},
        {EPERM, 5},          {EBADF, 6},        {ENOMEM, 8},   {EROFS, 19},   {EIO, 31},
        {EAGAIN, 32},        {EWOULDBLOCK, 32}, {ETXTBSY, 32}, {ENOSPC, 112}, {EINVAL, 87},
        {ENAMETOOLONG, 206}, {EXDEV, 31},       {ELOOP, 31},   {0, 31},
        // A share that stopped answering, whatever the client says of it.
        {ENOTCONN, 64},      {ECONNRESET, 64},  {ECONNABORTED, 64}, {ECONNREFUSED, 64},
        {ETIMEDOUT, 64},     {EHOSTDOWN, 64},   {EHOSTUNREACH, 64}, {ENETDOWN, 64},
        {ENETUNREACH, 64},   {ENETRESET, 64},   {ESTALE, 64},       {EREMOTEIO, 64},
        {ECOMM, 64},
    };
    // clang-format on
    for (const auto& [error, code] : cases) {
        // EAGAIN and EWOULDBLOCK are one number on Linux, so a failure on either prints the same
        // text.
        EXPECT_EQ(CodeFromErrno(error), code) << std::strerror(error);
    }
}

// A date word holds the years since 1980 in its top seven bits, then four bits of month and five
// of day, so the last year it can hold is 1980 + 127 = 2107. An instant outside those years has no
// pair at all, rather than one that wraps round.
TEST(LocalTime, RangeOfTheWords) {
    UseZone("UTC0");
    EXPECT_FALSE(PairFromInstant(testfiles::UtcSeconds(1979, 12, 31, 23, 59, 59)).has_value());
    const auto first = PairFromInstant(testfiles::UtcSeconds(1980, 1, 1, 0, 0, 0));
    ASSERT_TRUE(first.has_value());
    // Year 0 after 1980, month 1, day 1: 32 + 1 = 33.
    EXPECT_EQ(first->date.word, (1 << 5) | 1);
    EXPECT_EQ(first->time.word, 0);
    const auto last = PairFromInstant(testfiles::UtcSeconds(2107, 12, 31, 23, 59, 58));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->date.word, (127 << 9) | (12 << 5) | 31);
    // Seconds are stored halved, so 58 becomes 29, the highest valid value of that field.
    EXPECT_EQ(last->time.word, (23 << 11) | (59 << 5) | 29);
    EXPECT_FALSE(PairFromInstant(testfiles::UtcSeconds(2108, 1, 1, 0, 0, 0)).has_value());
    // Local time decides: 1980 begins an hour earlier in UTC east of Greenwich.
    UseZone(kCentralEurope);
    // 23:00 UTC on 31 December 1979 is midnight on 1 January 1980 at UTC+1, the first instant the
    // words can hold there. In UTC the same instant would have no pair.
    EXPECT_TRUE(PairFromInstant(testfiles::UtcSeconds(1979, 12, 31, 23, 0, 0)).has_value());
}

// Packs the parts without checking them, so that the tests can also build dates that do not exist:
// month 13 and day 0 both fit their fields. 1996-01-20 becomes 16 << 9 | 1 << 5 | 20 = 8244. The
// year has to lie between 1980 and 2107, or it does not fit its seven bits.
FDATE Date(int year, int month, int day) {
    return FDATE{static_cast<USHORT>(((year - 1980) << 9) | (month << 5) | day)};
}
// Halves the seconds, so an odd second is lost: Time(4, 5, 7) equals Time(4, 5, 6). Hours and
// minutes are not checked either; 24 and 60 fit their fields and reach the code under test as they
// are.
FTIME Time(int hours, int minutes, int seconds) {
    return FTIME{static_cast<USHORT>((hours << 11) | (minutes << 5) | (seconds / 2))};
}

TEST(LocalTime, RefusesWhatIsNoRealDateOrTime) {
    UseZone("UTC0");
    struct Case {
        FDATE date;
        FTIME time;
    };
    // Each row has one fault beside an otherwise valid half. FTIME{30} stands for 60 seconds, one
    // step past the highest valid value, and FDATE{0} has both month 0 and day 0, so a valid time
    // beside it does not help.
    const Case cases[] = {
        {Date(1996, 0, 10), Time(0, 0, 0)}, {Date(1996, 13, 10), Time(0, 0, 0)},
        {Date(1996, 2, 0), Time(0, 0, 0)},  {Date(1996, 2, 30), Time(0, 0, 0)},
        {Date(1995, 2, 29), Time(0, 0, 0)}, {Date(2100, 2, 29), Time(0, 0, 0)},  // not a leap year
        {Date(1996, 4, 31), Time(0, 0, 0)}, {Date(1996, 1, 1), Time(24, 0, 0)},
        {Date(1996, 1, 1), Time(0, 60, 0)}, {Date(1996, 1, 1), FTIME{30}},
        {FDATE{0}, Time(12, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(InstantFromPair(c.date, c.time).has_value())
            << std::hex << c.date.word << ' ' << c.time.word;
    }
    // Real leap days must still pass. 1996 is divisible by four, and 2000 by 400, while 2100 in
    // the table above is divisible by 100 but not by 400; together they cover the whole leap year
    // rule.
    EXPECT_EQ(InstantFromPair(Date(1996, 2, 29), Time(23, 59, 58)),
              testfiles::UtcSeconds(1996, 2, 29, 23, 59, 58));
    EXPECT_EQ(InstantFromPair(Date(2000, 2, 29), Time(0, 0, 0)),
              testfiles::UtcSeconds(2000, 2, 29, 0, 0, 0));
}

TEST(LocalTime, ClockChanges) {
    UseZone(kCentralEurope);
    // Winter and summer.
    EXPECT_EQ(InstantFromPair(Date(2024, 1, 15), Time(12, 0, 0)),
              testfiles::UtcSeconds(2024, 1, 15, 11, 0, 0));
    // Noon is 11:00 UTC in January but 10:00 UTC in July, so the offset has to come from the date
    // being converted and not from today's.
    EXPECT_EQ(InstantFromPair(Date(2024, 7, 15), Time(12, 0, 0)),
              testfiles::UtcSeconds(2024, 7, 15, 10, 0, 0));
    // 02:00 to 02:59 on 31 March 2024 never happened.
    EXPECT_FALSE(InstantFromPair(Date(2024, 3, 31), Time(2, 30, 0)).has_value());
    // The first local time after the gap: 03:00 at UTC+2 is 01:00 UTC, the very instant at which
    // the clock jumped from 02:00.
    EXPECT_EQ(InstantFromPair(Date(2024, 3, 31), Time(3, 0, 0)),
              testfiles::UtcSeconds(2024, 3, 31, 1, 0, 0));
    // 02:00 to 02:59 on 27 October 2024 happened twice: the earlier one counts.
    EXPECT_EQ(InstantFromPair(Date(2024, 10, 27), Time(2, 30, 0)),
              testfiles::UtcSeconds(2024, 10, 27, 0, 30, 0));
    // The zone belongs to the process, and the search tests below do not set one of their own.
    UseZone("UTC0");
}

// A directory with entries of every kind, and a search over it.
class SearchTest : public testing::Test {
  protected:
    // The link targets are relative and so resolve inside the directory: link.txt leads to a
    // regular file, dirlink.txt to a directory and dangling.txt to nothing. b.txt and B.TXT must
    // be two files, so the temporary directory has to be on a file system that tells upper from
    // lower case.
    void SetUp() override {
        testfiles::WriteFile(dir / "a.txt", "a");
        testfiles::WriteFile(dir / "b.txt", "b");
        testfiles::WriteFile(dir / "B.TXT", "B");
        testfiles::WriteFile(dir / ".hidden.txt", "h");
        testfiles::WriteFile(dir / "target", "t");
        ASSERT_EQ(mkdir((dir / "sub.txt").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
        ASSERT_EQ(symlink("target", (dir / "link.txt").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (dir / "dangling.txt").c_str()), 0);
        ASSERT_EQ(symlink("sub.txt", (dir / "dirlink.txt").c_str()), 0);
    }

    // Every name a search delivers, each checked to come one per call.
    APIRET FindAll(const std::string& pattern, std::set<std::string>& names,
                   ULONG attribute = FILE_ARCHIVED) {
        FILEFINDBUF3 found{};
        // HDIR_CREATE asks for a new search handle. The call replaces it on success, and the later
        // calls go on with what it put there.
        HDIR handle = HDIR_CREATE;
        ULONG count = 1;
        APIRET rc = DosFindFirst(pattern.c_str(), &handle, attribute, &found, sizeof(found), &count,
                                 FIL_STANDARD);
        if (rc != NO_ERROR) {
            // On a failure there is no search to close, so the code is returned at once and the
            // set of names stays as the caller passed it.
            EXPECT_EQ(handle, HDIR_CREATE) << "a failed search leaves the handle as it was";
            return rc;
        }
        while (rc == NO_ERROR) {
            EXPECT_EQ(count, 1U);
            EXPECT_EQ(found.cchName, std::strlen(found.achName));
            EXPECT_TRUE(names.insert(found.achName).second) << "delivered twice";
            // The count goes in as the number of entries wanted and comes out as the number
            // delivered, so it is set again before each call.
            count = 1;
            rc = DosFindNext(handle, &found, sizeof(found), &count);
        }
        EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
        // The end of a search is a lasting state: asking again gives the same answer until the
        // handle is closed, and after that the handle itself is refused.
        EXPECT_EQ(DosFindNext(handle, &found, sizeof(found), &count), ERROR_NO_MORE_FILES);
        EXPECT_EQ(DosFindClose(handle), NO_ERROR);
        EXPECT_EQ(DosFindNext(handle, &found, sizeof(found), &count), ERROR_INVALID_HANDLE);
        return NO_ERROR;
    }

    TempDir dir;
};

// The search record holds a name up to its last byte before the NUL, with its length; one
// byte more cannot be delivered, and is an answer rather than a cut name.
TEST(SearchRecord, HoldsANameUpToItsLastByte) {
    FILEFINDBUF3 entry{};
    ULONG count = 0;
    // CCHMAXPATHCOMP counts the terminating NUL, so the longest name that fits is one byte
    // shorter.
    const std::string longest(CCHMAXPATHCOMP - 1, 'n');
    ASSERT_TRUE(DeliverEntry(longest, FILE_ARCHIVED, &entry, &count));
    EXPECT_EQ(count, 1U);
    EXPECT_EQ(entry.cchName, longest.size());
    EXPECT_EQ(std::string(entry.achName), longest);
    // Set back to zero after the first delivery, so that the check below proves the refused name
    // was not counted.
    count = 0;
    EXPECT_FALSE(DeliverEntry(longest + "n", FILE_ARCHIVED, &entry, &count));
    EXPECT_EQ(count, 0U);
}

TEST_F(SearchTest, WildcardsMatchRegularFilesOnly) {
    struct Case {
        std::string name;
        std::set<std::string> want;
    };
    // The wanted sets are complete, so an extra name fails as much as a missing one. The star
    // alone leaves out the directory, the FIFO and the links to a directory or to nothing, and
    // also .hidden.txt, which needs a pattern that itself begins with a dot. Letter case counts:
    // *.txt does not find B.TXT.
    const Case cases[] = {
        {"*.txt", {"a.txt", "b.txt", "link.txt"}},
        {"*", {"a.txt", "b.txt", "B.TXT", "target", "link.txt"}},
        {"?.txt", {"a.txt", "b.txt"}},
        {".*", {".hidden.txt"}},
        {"*.TXT", {"B.TXT"}},
    };
    for (const Case& c : cases) {
        std::set<std::string> names;
        EXPECT_EQ(FindAll(dir / c.name, names), NO_ERROR) << c.name;
        EXPECT_EQ(names, c.want) << c.name;
    }
    // With FILE_HIDDEN in the attributes, a name that begins with a dot matches an ordinary
    // wildcard too. The directory sub.txt still stays out.
    std::set<std::string> withHidden;
    EXPECT_EQ(FindAll(dir / "*.txt", withHidden, FILE_ARCHIVED | FILE_HIDDEN), NO_ERROR);
    EXPECT_EQ(withHidden, (std::set<std::string>{"a.txt", "b.txt", "link.txt", ".hidden.txt"}));
}

// Three answers are told apart: a wildcard that matches nothing gives ERROR_NO_MORE_FILES, a plain
// name without a usable file gives ERROR_FILE_NOT_FOUND, and a fault in the directory part gives
// ERROR_PATH_NOT_FOUND, whether or not the last part has wildcards.
TEST_F(SearchTest, Failures) {
    struct Case {
        std::string pattern;
        APIRET want;
    };
    // Longer than the 255 bytes Linux allows for one name. The table uses it as the last part and
    // as a directory, and the length is reported in both places, ahead of the file or path being
    // missing.
    const std::string longName(300, 'n');
    const Case cases[] = {
        {dir / "*.none", ERROR_NO_MORE_FILES},
        {dir / "missing.txt", ERROR_FILE_NOT_FOUND},
        {dir / "sub.txt", ERROR_FILE_NOT_FOUND},  // a directory is no match
        {dir / "fifo.txt", ERROR_FILE_NOT_FOUND},
        {dir / "dangling.txt", ERROR_FILE_NOT_FOUND},
        {dir / "dirlink.txt", ERROR_FILE_NOT_FOUND},
        {dir / "", ERROR_FILE_NOT_FOUND},
        {dir / "nodir/*.txt", ERROR_PATH_NOT_FOUND},
        {dir / "nodir/a.txt", ERROR_PATH_NOT_FOUND},
        {dir / "a.txt/*", ERROR_PATH_NOT_FOUND},  // a path part that is a file
        {dir / "a.txt/x", ERROR_PATH_NOT_FOUND},
        {dir / "*/a.txt", ERROR_PATH_NOT_FOUND},  // no wildcards in the directory part
        {dir / longName, ERROR_FILENAME_EXCED_RANGE},
        {dir / longName + "/*", ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        std::set<std::string> names;
        EXPECT_EQ(FindAll(c.pattern, names), c.want) << c.pattern;
    }
}

TEST_F(SearchTest, LiteralNamesAreFoundDirectly) {
    // The search asks for FILE_ARCHIVED alone, yet .hidden.txt is found: a name written out in
    // full needs no FILE_HIDDEN. The link is delivered under its own name, not that of its target.
    for (const std::string name : {"a.txt", "link.txt", ".hidden.txt", "B.TXT"}) {
        std::set<std::string> names;
        EXPECT_EQ(FindAll(dir / name, names), NO_ERROR) << name;
        EXPECT_EQ(names, std::set<std::string>{name});
    }
}

TEST_F(SearchTest, OpensMatchesInTheDirectoryThatWasSearched) {
    // The directory is moved away while its search is open: the match opened is still the file
    // that was found, not whatever now stands at the old path.
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    // The two files differ in length, 5 bytes against 8, so the size reported later tells which of
    // them was opened.
    testfiles::WriteFile(dir / "d/x.txt", "found");
    FILEFINDBUF3 found{};
    HDIR handle = HDIR_CREATE;
    ULONG count = 1;
    const std::string pattern = dir / "d/*.txt";
    ASSERT_EQ(DosFindFirst(pattern.c_str(), &handle, FILE_ARCHIVED, &found, sizeof(found), &count,
                           FIL_STANDARD),
              NO_ERROR);
    ASSERT_EQ(rename((dir / "d").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    testfiles::WriteFile(dir / "d/x.txt", "impostor");
    // Old, fixed stamps on the second file would give away a write to it; they are compared again
    // at the end.
    testfiles::SetStamps(dir / "d/x.txt", 1000000000, 0, 1000000000, 0);
    const testfiles::Stamps impostor = testfiles::StampsOf(dir / "d/x.txt");

    HFILE file = 0;
    ULONG action = 0;
    const std::string path = dir / "d/" + found.achName;
    // The path is built from the old directory name and now leads to the second file. The search
    // is still open at this point, which is the case under test, so DosFindClose must stay below
    // this call.
    ASSERT_EQ(DosOpen(path.c_str(), &file, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      0x2011, nullptr),
              NO_ERROR);
    FILESTATUS3 record{};
    ASSERT_EQ(DosQueryFileInfo(file, FIL_STANDARD, &record, sizeof(record)), NO_ERROR);
    EXPECT_EQ(record.cbFile, 5U);  // "found", not "impostor"
    EXPECT_EQ(DosClose(file), NO_ERROR);
    EXPECT_EQ(DosFindClose(handle), NO_ERROR);
    EXPECT_TRUE(testfiles::SameTime(testfiles::StampsOf(dir / "d/x.txt").write, impostor.write));
}

TEST_F(SearchTest, RejectsWhatItDoesNotServe) {
    FILEFINDBUF3 found{};
    // Neither HDIR_CREATE nor a handle that a search gave out, so the call is refused instead of
    // starting or reusing a search.
    HDIR handle = 5;
    ULONG count = 1;
    EXPECT_EQ(DosFindFirst((dir / "*").c_str(), &handle, FILE_ARCHIVED, &found, sizeof(found),
                           &count, FIL_STANDARD),
              ERROR_INVALID_PARAMETER);
    handle = HDIR_CREATE;
    // Here the handle is valid again and the buffer length is at fault, given as 100 instead of
    // the size of the record.
    EXPECT_EQ(DosFindFirst((dir / "*").c_str(), &handle, FILE_ARCHIVED, &found, 100, &count,
                           FIL_STANDARD),
              ERROR_INVALID_PARAMETER);
    // HDIR_CREATE is a request for a handle and not one itself, so there is nothing to close. It
    // also shows that the refused calls above left no search under it.
    EXPECT_EQ(DosFindClose(HDIR_CREATE), ERROR_INVALID_HANDLE);
}

// Opens with the walk's own arguments.
APIRET OpenForStamps(const std::string& path, HFILE& file) {
    // DosOpen reports here what it did with the file; the callers get the return code and the
    // handle, and have to close the handle after a success.
    ULONG action = 0;
    return DosOpen(path.c_str(), &file, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                   OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_WRITEONLY,
                   nullptr);
}

// Gives each test a fresh file with known contents and stamps, in UTC, so that local pairs and
// stored instants show the same clock time. A test that switches the zone need not put it back for
// the next one in this fixture, as SetUp sets it again.
class FileTest : public testing::Test {
  protected:
    void SetUp() override {
        UseZone("UTC0");
        // The contents go in before the stamps, because writing the file would move its last-write
        // time.
        testfiles::WriteFile(file, "contents\n");
        // Odd seconds and nanoseconds, so that any rounding shows.
        testfiles::SetStamps(file, kAccess, 123456789, kWrite, 987654321);
    }

    const std::time_t kAccess = testfiles::UtcSeconds(2001, 2, 3, 4, 5, 7);
    const std::time_t kWrite = testfiles::UtcSeconds(2010, 11, 12, 13, 14, 15);
    TempDir dir;
    // Members are initialised in the order of their declaration, and this path is built from dir,
    // so it has to stay below it.
    const std::string file = dir / "f.txt";
};

TEST_F(FileTest, QueryReportsLocalPairsSizesAndAttributes) {
    HFILE h = 0;
    ASSERT_EQ(OpenForStamps(file, h), NO_ERROR);
    FILESTATUS3 r{};
    ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &r, sizeof(r)), NO_ERROR);
    EXPECT_EQ(r.fdateLastAccess, Date(2001, 2, 3));
    // The stored second is 7; the word can hold 6 or 8, and the time is rounded down. The last
    // write goes from 15 to 14 in the same way.
    EXPECT_EQ(r.ftimeLastAccess, Time(4, 5, 6));
    EXPECT_EQ(r.fdateLastWrite, Date(2010, 11, 12));
    EXPECT_EQ(r.ftimeLastWrite, Time(13, 14, 14));
    EXPECT_EQ(r.cbFile, 9U);
    EXPECT_EQ(r.attrFile, FILE_ARCHIVED);
    // An unknown information level and a buffer too short for the record are refused alike, before
    // the handle is closed, so the handle cannot be the reason.
    EXPECT_EQ(DosQueryFileInfo(h, 2, &r, sizeof(r)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &r, 23), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &r, sizeof(r)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);

    UseZone(kCentralEurope);
    ASSERT_EQ(OpenForStamps(file, h), NO_ERROR);
    ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &r, sizeof(r)), NO_ERROR);
    // The stored 04:05:07 UTC reads as 05:05:06, one hour later since February is winter time at
    // UTC+1.
    EXPECT_EQ(r.ftimeLastAccess, Time(5, 5, 6));
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

TEST_F(FileTest, StampsOutsideTheWordsReadAsZero) {
    // Changing the size also moves the last-write time, so the stamps are set after it.
    ASSERT_EQ(truncate(file.c_str(), 5LL << 30), 0);  // sparse, beyond 4 GiB
    // Instant 0 is 1 January 1970, before the first year of the words, and 2200 is past their
    // last, 2107. Both pairs must read as zero, and the query still succeeds.
    testfiles::SetStamps(file, 0, 0, testfiles::UtcSeconds(2200, 1, 1, 0, 0, 0), 0);
    HFILE h = 0;
    ASSERT_EQ(OpenForStamps(file, h), NO_ERROR);
    FILESTATUS3 r{};
    ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &r, sizeof(r)), NO_ERROR);
    EXPECT_EQ(r.fdateLastAccess.word | r.ftimeLastAccess.word, 0);
    EXPECT_EQ(r.fdateLastWrite.word | r.ftimeLastWrite.word, 0);
    // 5 GiB is 5368709120, more than 32 bits hold, so the size stops at the highest value instead
    // of wrapping to 1 GiB. The allocated size counts the blocks really in use, which for a file
    // made of a hole stay far below 1 MiB.
    EXPECT_EQ(r.cbFile, 0xFFFFFFFFU);
    EXPECT_LT(r.cbFileAlloc, 1U << 20);
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

// A file is read-only when nobody may write it: a write bit for the group or the others is
// enough to make it writable.
TEST_F(FileTest, ReadOnlyOnlyWhenNoWriteBitIsSet) {
    // The owner of a file with mode 0444 is refused when opening it for writing, while root is let
    // through, so without root the cases could not reach the query.
    if (geteuid() != 0) {
        GTEST_SKIP() << "opening a file whose owner may not write it needs root";
    }
    const std::pair<mode_t, ULONG> cases[] = {
        {0444, FILE_ARCHIVED | FILE_READONLY},
        {0644, FILE_ARCHIVED},
        {0464, FILE_ARCHIVED},
        {0446, FILE_ARCHIVED},
        {0000, FILE_ARCHIVED | FILE_READONLY},
    };
    for (const auto& [mode, attributes] : cases) {
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        HFILE h = 0;
        ASSERT_EQ(OpenForStamps(file, h), NO_ERROR);
        FILESTATUS3 r{};
        ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &r, sizeof(r)), NO_ERROR);
        EXPECT_EQ(r.attrFile, attributes) << std::oct << mode;
        EXPECT_EQ(DosClose(h), NO_ERROR);
    }
}

// After a change the handle reports what is stored now, so handing back the record first
// reported is a change again, and restores the first stamps (to the whole second).
TEST_F(FileTest, ARecordHandedBackAfterAChangeIsAChange) {
    // The handle stays open through both changes. Had the second call been compared with the
    // record of the first query, it would have found no difference and left the 1996 stamps in
    // place.
    HFILE h = 0;
    ASSERT_EQ(OpenForStamps(file, h), NO_ERROR);
    FILESTATUS3 first{};
    ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &first, sizeof(first)), NO_ERROR);
    FILESTATUS3 changed = first;
    changed.fdateLastWrite = Date(1996, 1, 20);
    changed.ftimeLastWrite = Time(14, 30, 0);
    // Only the date half of the last access changes; its time half, 04:05:06, is kept from the
    // query.
    changed.fdateLastAccess = Date(1997, 2, 21);
    ASSERT_EQ(DosSetFileInfo(h, FIL_STANDARD, &changed, sizeof(changed)), NO_ERROR);
    ASSERT_EQ(testfiles::StampsOf(file).write.tv_sec,
              testfiles::UtcSeconds(1996, 1, 20, 14, 30, 0));
    FILESTATUS3 back = first;
    ASSERT_EQ(DosSetFileInfo(h, FIL_STANDARD, &back, sizeof(back)), NO_ERROR);
    const testfiles::Stamps now = testfiles::StampsOf(file);
    // The record held even seconds, so the restored stamps are one second below the original odd
    // ones, and the nanoseconds are gone.
    EXPECT_TRUE(testfiles::SameTime(now.write, {kWrite - 1, 0}));    // 13:14:14
    EXPECT_TRUE(testfiles::SameTime(now.access, {kAccess - 1, 0}));  // 04:05:06
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

// A pair is stored when it differs from what the handle last reported. An equal pair must not be
// written back, since that would round the file's stamp to an even second and drop its
// nanoseconds.
TEST_F(FileTest, SetStoresOnlyChangedPairsToTheWholeSecond) {
    HFILE h = 0;
    ASSERT_EQ(OpenForStamps(file, h), NO_ERROR);
    FILESTATUS3 r{};
    ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &r, sizeof(r)), NO_ERROR);
    const testfiles::Stamps before = testfiles::StampsOf(file);

    // Handing the record back unchanged changes nothing, not even the nanoseconds.
    EXPECT_EQ(DosSetFileInfo(h, FIL_STANDARD, &r, sizeof(r)), NO_ERROR);
    testfiles::Stamps after = testfiles::StampsOf(file);
    EXPECT_TRUE(testfiles::SameTime(after.access, before.access));
    EXPECT_TRUE(testfiles::SameTime(after.write, before.write));

    // A zero pair where the record held a stamp (a copy of a stamp not kept) cannot be stored:
    // refused, with the other pair's change not written either.
    FILESTATUS3 zeros = r;
    // The last-write change beside the zero pair is valid by itself, so if it were written before
    // the refusal, the comparison below would show it.
    zeros.fdateLastAccess = FDATE{0};
    zeros.ftimeLastAccess = FTIME{0};
    zeros.fdateLastWrite = Date(1996, 1, 20);
    zeros.ftimeLastWrite = Time(14, 30, 58);
    EXPECT_EQ(DosSetFileInfo(h, FIL_STANDARD, &zeros, sizeof(zeros)), ERROR_NOT_SUPPORTED);
    after = testfiles::StampsOf(file);
    EXPECT_TRUE(testfiles::SameTime(after.access, before.access));
    EXPECT_TRUE(testfiles::SameTime(after.write, before.write));
    EXPECT_EQ(DosClose(h), NO_ERROR);

    // On a handle whose record was never asked for, zero pairs ask for no change.
    ASSERT_EQ(OpenForStamps(file, h), NO_ERROR);
    // A birth time that the query reported is still in this copy of the record. It is cleared too,
    // or the new handle would see a request to set the creation stamp.
    zeros.fdateCreation = FDATE{0};
    zeros.ftimeCreation = FTIME{0};
    EXPECT_EQ(DosSetFileInfo(h, FIL_STANDARD, &zeros, sizeof(zeros)), NO_ERROR);
    after = testfiles::StampsOf(file);
    EXPECT_TRUE(testfiles::SameTime(after.access, before.access));
    // The same record that was refused above is now accepted, and its last-write pair is the one
    // change it makes.
    EXPECT_EQ(after.write.tv_sec, testfiles::UtcSeconds(1996, 1, 20, 14, 30, 58));
    EXPECT_EQ(after.write.tv_nsec, 0);
    EXPECT_TRUE(after.hasBirth == before.hasBirth &&
                testfiles::SameTime(after.birth, before.birth));
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(testfiles::ReadFile(file), "contents\n");
}

TEST_F(FileTest, SetRefusesBeforeWritingAnything) {
    HFILE h = 0;
    ASSERT_EQ(OpenForStamps(file, h), NO_ERROR);
    FILESTATUS3 r{};
    ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &r, sizeof(r)), NO_ERROR);
    const testfiles::Stamps before = testfiles::StampsOf(file);

    struct Case {
        FILESTATUS3 record;
        APIRET want;
    };
    FILESTATUS3 badWrite = r;  // a valid access change beside an invalid write date
    badWrite.fdateLastAccess = Date(1999, 9, 9);
    badWrite.fdateLastWrite = Date(1996, 2, 30);
    // In UTC this time exists and would be accepted, so the case is kept out of the table and
    // tried after the zone is switched below.
    FILESTATUS3 skipped = r;
    skipped.fdateLastWrite = Date(2024, 3, 31);
    skipped.ftimeLastWrite = Time(2, 30, 0);
    FILESTATUS3 creation = r;  // no way to set the birth time on this file system
    // The last-access change is valid and must not be stored when the creation stamp cannot be, so
    // the refusal has to come before any write.
    creation.fdateLastAccess = Date(1999, 9, 9);
    creation.fdateCreation = Date(1999, 9, 9);
    creation.ftimeCreation = Time(9, 9, 8);
    const Case cases[] = {{badWrite, ERROR_INVALID_PARAMETER}, {creation, ERROR_NOT_SUPPORTED}};
    for (const Case& c : cases) {
        FILESTATUS3 record = c.record;
        EXPECT_EQ(DosSetFileInfo(h, FIL_STANDARD, &record, sizeof(record)), c.want);
        const testfiles::Stamps after = testfiles::StampsOf(file);
        EXPECT_TRUE(testfiles::SameTime(after.access, before.access));
        EXPECT_TRUE(testfiles::SameTime(after.write, before.write));
    }
    UseZone(kCentralEurope);
    EXPECT_EQ(DosSetFileInfo(h, FIL_STANDARD, &skipped, sizeof(skipped)), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(testfiles::SameTime(testfiles::StampsOf(file).write, before.write));
    UseZone("UTC0");
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

TEST_F(FileTest, OpenRefusesWhatIsNoRegularFile) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    // An open that waited for a reader would never return: try it in a child with a deadline.
    const pid_t child = fork();
    if (child == 0) {
        // The alarm's default action ends the child with SIGALRM, which the parent tells apart
        // from an ordinary wrong answer.
        alarm(5);
        HFILE h = 0;
        const APIRET noReader = OpenForStamps(dir / "fifo", h);
        // O_NONBLOCK lets the reading end open at once with no writer there. With a reader present
        // the system itself would allow an open for writing, so the second refusal must come from
        // the file being a FIFO.
        const int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
        const APIRET withReader = OpenForStamps(dir / "fifo", h);
        // _exit leaves without running the exit handlers and buffers the child inherited from the
        // test program; the result travels in the exit status.
        _exit(reader >= 0 && noReader == ERROR_ACCESS_DENIED && withReader == ERROR_ACCESS_DENIED
                  ? 0
                  : 1);
    }
    ASSERT_GT(child, 0);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_FALSE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM)
        << "DosOpen waited on a FIFO without a reader";
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)
        << "a FIFO, with or without a reader, is not refused with ERROR_ACCESS_DENIED";
    HFILE h = 0;
    EXPECT_EQ(OpenForStamps(dir / "sub", h), ERROR_ACCESS_DENIED);
    // A missing file and a missing directory both give ERROR_OPEN_FAILED here, unlike in a search,
    // which tells them apart. A path that goes through a regular file gives ERROR_PATH_NOT_FOUND
    // in both.
    EXPECT_EQ(OpenForStamps(dir / "vanished", h), ERROR_OPEN_FAILED);
    EXPECT_EQ(OpenForStamps(dir / "nodir/x", h), ERROR_OPEN_FAILED);
    EXPECT_EQ(OpenForStamps(dir / "f.txt/x", h), ERROR_PATH_NOT_FOUND);
    ULONG action = 0;
    EXPECT_EQ(DosOpen(file.c_str(), &h, &action, 0, 0, 0x12, 0x2011, nullptr),
              ERROR_INVALID_PARAMETER);  // never creates or replaces
}

TEST_F(FileTest, OpenNeverCreatesOrTruncates) {
    HFILE h = 0;
    EXPECT_EQ(OpenForStamps(dir / "new.txt", h), ERROR_OPEN_FAILED);
    // A failed open must not leave an empty file behind under the new name.
    EXPECT_NE(access((dir / "new.txt").c_str(), F_OK), 0);
    ASSERT_EQ(OpenForStamps(file, h), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(testfiles::ReadFile(file), "contents\n");
}

TEST_F(FileTest, OpenDeniesSharingToEveryKindOfLocker) {
    // Each kind of lock, held by another open of the file, keeps DosOpen out.
    struct Locker {
        const char* kind;
        int (*lock)(int fd);
    };
    // Both kinds of lock belong to the open file and not to the process, so two opens within this
    // one test can conflict. Both are shared locks taken without waiting: they keep out an
    // exclusive lock but not another shared one, so DosOpen is refused because it wants the file
    // for itself.
    const Locker lockers[] = {
        {"flock", [](int fd) { return flock(fd, LOCK_SH | LOCK_NB); }},
        {"ofd",
         [](int fd) {
             // Zeroed as a whole because the kernel refuses an open-file lock whose l_pid is not
             // zero.
             struct flock l {};
             l.l_type = F_RDLCK;
             l.l_whence = SEEK_SET;
             l.l_start = 3;
             l.l_len = 1;  // one byte is enough to conflict with a whole-file lock
             return fcntl(fd, F_OFD_SETLK, &l);
         }},
    };
    for (const Locker& locker : lockers) {
        const int other = open(file.c_str(), O_RDONLY);
        ASSERT_GE(other, 0);
        ASSERT_EQ(locker.lock(other), 0) << locker.kind;
        HFILE h = 0;
        EXPECT_EQ(OpenForStamps(file, h), ERROR_SHARING_VIOLATION) << locker.kind;
        // Closing the sole descriptor of that open releases its lock, so the same DosOpen now
        // succeeds.
        close(other);
        ASSERT_EQ(OpenForStamps(file, h), NO_ERROR) << locker.kind;
        // While it is held, nobody else gets either kind of lock.
        const int probe = open(file.c_str(), O_RDONLY);
        // Checked for each locker, so DosOpen must hold both kinds of lock at once. In the second
        // round, locker.lock tries the one-byte record lock, which the lock on the whole file has
        // to cover.
        EXPECT_NE(flock(probe, LOCK_SH | LOCK_NB), 0);
        EXPECT_NE(locker.lock(probe), 0);
        close(probe);
        EXPECT_EQ(DosClose(h), NO_ERROR);
    }
}

// A worker is started with a stack the system takes: never below its minimum (arm64's C library
// asks for 128 KiB), where the start would fail, or go unchecked and get the default 8 MiB.
TEST(LookAheadWorkers, StartWithAStackTheSystemTakes) {
    const long least = sysconf(_SC_THREAD_STACK_MIN);
    ASSERT_GT(least, 0);
    EXPECT_GE(WorkerStackSize(), static_cast<std::size_t>(least));
    EXPECT_LE(WorkerStackSize(), std::max(static_cast<std::size_t>(least), std::size_t{65536}));
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    EXPECT_EQ(pthread_attr_setstacksize(&attributes, WorkerStackSize()), 0);
    // One byte under the system's minimum is refused: the check above is the one that matters.
    EXPECT_NE(pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(least) - 1), 0);
    pthread_attr_destroy(&attributes);
}

}  // namespace
