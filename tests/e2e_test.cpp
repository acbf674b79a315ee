// The built command run on real files in a temporary directory, as a user runs it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "run_rewhen.h"
#include "test_files.h"

namespace {

using testfiles::Numbered;
using testfiles::SameTime;
using testfiles::StampsOf;
using testfiles::TempDir;
using testfiles::UtcSeconds;

// A process that holds a lock on a file until it is told to let go.
class LockHolder {
  public:
    enum Kind { Flock, Posix };

    LockHolder(const std::string& path, Kind kind) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            const int fd = open(path.c_str(), O_RDWR);
            int rc = -1;
            if (kind == Flock) {
                rc = flock(fd, LOCK_SH);
            } else {
                struct flock l {};
                l.l_type = F_RDLCK;
                l.l_whence = SEEK_SET;
                rc = fcntl(fd, F_SETLK, &l);
            }
            const char ok = rc == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            char c;
            (void)!read(release_[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char ok = 'n';
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y') << "the helper could not lock " << path;
        close(ready[0]);
    }
    ~LockHolder() {
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

  private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

// Stamps with odd seconds and nanoseconds, different for every file, so that a cut to one
// second instead of two, or a rounding of a stamp not asked for, shows.
class CommandTest : public testing::Test {
  protected:
    void Make(const std::string& name, int index) {
        testfiles::WriteFile(dir / name, "contents of " + name + "\n");
        testfiles::SetStamps(dir / name, UtcSeconds(2001, 2, 3, 4, 5, 7) + index, 111111111,
                             UtcSeconds(2010, 11, 12, 13, 14, 15) + index * 100, 222222222);
    }

    // The stamps of `name` are exactly as before the run, and so are its contents.
    void ExpectUntouched(const std::string& name, const testfiles::Stamps& before) {
        const testfiles::Stamps now = StampsOf(dir / name);
        EXPECT_TRUE(SameTime(now.access, before.access)) << name;
        EXPECT_TRUE(SameTime(now.write, before.write)) << name;
        EXPECT_TRUE(SameTime(now.birth, before.birth)) << name;
        EXPECT_EQ(testfiles::ReadFile(dir / name), "contents of " + name + "\n");
    }

    TempDir dir;
};

TEST_F(CommandTest, TypedDateAndTimeSetTheLastWriteStampOfEveryMatch) {
    for (int i = 0; i < 3; ++i) {
        Make(Numbered("m", i, ".txt"), i);
    }
    Make("other.dat", 9);
    Make(".hidden.txt", 8);
    ASSERT_EQ(mkdir((dir / "sub.txt").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0644), 0);  // would hang an open
    std::vector<testfiles::Stamps> before;
    for (const char* name : {"m0.txt", "m1.txt", "m2.txt", "other.dat", ".hidden.txt"}) {
        before.push_back(StampsOf(dir / name));
    }

    const Outcome o = Rewhen(dir.path(), {"*.txt", "wdate", "01-20-96", "14:30:59"}, "EST5");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    for (int i = 0; i < 3; ++i) {
        const std::string name = Numbered("m", i, ".txt");
        const testfiles::Stamps now = StampsOf(dir / name);
        // 14:30:59 in UTC-5, cut to two seconds.
        EXPECT_EQ(now.write.tv_sec, UtcSeconds(1996, 1, 20, 19, 30, 58)) << name;
        EXPECT_EQ(now.write.tv_nsec, 0);
        EXPECT_TRUE(SameTime(now.access, before[static_cast<std::size_t>(i)].access));
        EXPECT_TRUE(SameTime(now.birth, before[static_cast<std::size_t>(i)].birth));
        EXPECT_EQ(testfiles::ReadFile(dir / name), "contents of " + name + "\n");
    }
    ExpectUntouched("other.dat", before[3]);
    ExpectUntouched(".hidden.txt", before[4]);
}

TEST_F(CommandTest, TypedDateAloneKeepsEachFilesTimeOfDay) {
    Make("a", 0);
    Make("b", 1);
    const Outcome o = Rewhen(dir.path(), {"?", "ADATE", "12-25-95"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(StampsOf(dir / "a").access.tv_sec, UtcSeconds(1995, 12, 25, 4, 5, 6));
    EXPECT_EQ(StampsOf(dir / "b").access.tv_sec, UtcSeconds(1995, 12, 25, 4, 5, 8));
}

TEST_F(CommandTest, CopiesEachFilesOwnStamp) {
    Make("a.log", 0);
    Make("b.log", 1);
    const testfiles::Stamps a = StampsOf(dir / "a.log");
    const testfiles::Stamps b = StampsOf(dir / "b.log");
    const Outcome o = Rewhen(dir.path(), {"*.log", "adate", "wdate"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    for (const auto& [name, was] : {std::pair{"a.log", a}, std::pair{"b.log", b}}) {
        const testfiles::Stamps now = StampsOf(dir / name);
        EXPECT_EQ(now.access.tv_sec, was.write.tv_sec - 1) << "two-second step";
        EXPECT_EQ(now.access.tv_nsec, 0);
        EXPECT_TRUE(SameTime(now.write, was.write)) << name;
    }
}

// A stamp that the words cannot show (before 1980, after 2107) reads as the empty pair: a
// copy of it has nothing to give, and is refused with nothing changed. A copy of such a stamp
// onto itself is still the same pair, and changes nothing. The stamp copied onto may be at
// local midnight, whose time word is zero: it is still a stamp the record reported.
TEST_F(CommandTest, ACopyOfAStampThatCannotBeShownIsRefused) {
    struct Case {
        const char* zone;
        std::time_t write;
    };
    const Case cases[] = {
        {"CET-1CEST", UtcSeconds(2010, 11, 12, 13, 14, 15)},
        {"UTC0", UtcSeconds(2010, 11, 12, 0, 0, 0)},
        {"CET-1CEST", UtcSeconds(2010, 11, 11, 23, 0, 0)},  // 00:00:00 there
    };
    for (const Case& c : cases) {
        Make("b.log", 1);
        testfiles::SetStamps(dir / "b.log", UtcSeconds(1975, 6, 1, 0, 0, 0), 0, c.write, 0);
        const testfiles::Stamps b = StampsOf(dir / "b.log");
        const Outcome o = Rewhen(dir.path(), {"b.log", "wdate", "adate"}, c.zone);
        EXPECT_EQ(o.status, 9) << c.zone << " " << c.write;
        EXPECT_EQ(o.out, "DosSetfileInfo returned 50\n") << c.zone << " " << c.write;
        ExpectUntouched("b.log", b);
        const Outcome same = Rewhen(dir.path(), {"b.log", "adate", "adate"}, c.zone);
        EXPECT_EQ(same.status, 0) << same.out;
        ExpectUntouched("b.log", b);
    }
}

TEST_F(CommandTest, SamePairAsSourceAndTargetChangesNothing) {
    Make("a", 0);
    const testfiles::Stamps before = StampsOf(dir / "a");
    for (const char* pair : {"cdate", "adate", "wdate"}) {
        const Outcome o = Rewhen(dir.path(), {"a", pair, pair});
        EXPECT_EQ(o.status, 0) << pair;
        ExpectUntouched("a", before);
    }
}

// The clock is broken down into local time: in a zone with an offset, a stamp packed from
// the UTC breakdown would land hours away from now.
TEST_F(CommandTest, CurrentGivesEveryFileTheSameStampInLocalTime) {
    for (int i = 0; i < 5; ++i) {
        Make(Numbered("f", i), i);
    }
    for (const char* zone : {"UTC0", "EST5", "<+0530>-5:30", "America/New_York"}) {
        const std::time_t start = std::time(nullptr);
        const Outcome o = Rewhen(dir.path(), {"f*", "wdate", "current"}, zone);
        const std::time_t end = std::time(nullptr);
        EXPECT_EQ(o.status, 0) << zone;
        const std::time_t first = StampsOf(dir / "f0").write.tv_sec;
        EXPECT_GE(first, start - 1) << zone;
        EXPECT_LE(first, end) << zone;
        for (int i = 1; i < 5; ++i) {
            EXPECT_EQ(StampsOf(dir / Numbered("f", i)).write.tv_sec, first) << zone;
        }
    }
}

TEST_F(CommandTest, ThePatternsDirectoryIsWhereTheNameIsOpened) {
    ASSERT_EQ(mkdir((dir / "notes").c_str(), 0755), 0);
    Make("notes/a.txt", 0);
    Make("a.txt", 1);  // the same name in the current directory is never touched
    const testfiles::Stamps outside = StampsOf(dir / "a.txt");
    struct Case {
        const char* pattern;
        const char* date;
        std::time_t want;
    };
    // A stamp of its own for each pattern, so that each must change the file itself.
    const Case cases[] = {
        {"notes/*.txt", "07-04-76", UtcSeconds(2104, 7, 4, 10, 0, 0)},  // year 76 wraps
        {"notes/a.txt", "07-05-99", UtcSeconds(1999, 7, 5, 10, 0, 0)},
        {"./notes/a?txt", "07-06-124", UtcSeconds(2024, 7, 6, 10, 0, 0)},
    };
    for (const Case& c : cases) {
        const Outcome o = Rewhen(dir.path(), {c.pattern, "wdate", c.date, "10:00:00"});
        EXPECT_EQ(o.status, 0) << c.pattern;
        EXPECT_EQ(StampsOf(dir / "notes/a.txt").write.tv_sec, c.want) << c.pattern;
        ExpectUntouched("a.txt", outside);
    }
    // An absolute directory part as well; 29 February 1980 lies in year field 0.
    const Outcome o = Rewhen("/", {dir / "notes/*", "wdate", "02-29-80", "10:00:00"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(StampsOf(dir / "notes/a.txt").write.tv_sec, UtcSeconds(1980, 2, 29, 10, 0, 0));
}

TEST_F(CommandTest, StatusesOfTheSearch) {
    Make("a.txt", 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    const std::string longName(300, 'x');
    // Links that loop lead to no file and to no directory.
    ASSERT_EQ(symlink("loopA", (dir / "loopA").c_str()), 0);
    ASSERT_EQ(symlink("loopC", (dir / "loopB").c_str()), 0);
    ASSERT_EQ(symlink("loopB", (dir / "loopC").c_str()), 0);
    struct Case {
        std::string pattern;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"missing.txt", 2, "File not found\n"}, {"sub", 2, "File not found\n"},
        {"nodir/*.txt", 3, "Path not found\n"}, {"a.txt/*", 3, "Path not found\n"},
        {"*.none", 4, "No more files\n"},       {longName + "/*", 5, "DosFindFirst returned 206\n"},
        {"loopA", 2, "File not found\n"},       {"loopB", 2, "File not found\n"},
        {"loopA/*", 3, "Path not found\n"},     {"loopB/a.txt", 3, "Path not found\n"},
        {"loop?", 4, "No more files\n"},
    };
    const testfiles::Stamps before = StampsOf(dir / "a.txt");
    for (const Case& c : cases) {
        const Outcome o = Rewhen(dir.path(), {c.pattern, "wdate", "current"});
        EXPECT_EQ(o.status, c.status) << c.pattern;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
    }
    ExpectUntouched("a.txt", before);
}

TEST_F(CommandTest, InvalidDatesAreRefusedAndNothingChanges) {
    Make("a", 0);
    const testfiles::Stamps before = StampsOf(dir / "a");
    struct Case {
        std::vector<std::string> args;
        const char* zone;
        std::string out;
    };
    const Case cases[] = {
        {{"a", "wdate", "02-30-96"}, "UTC0", "DosSetfileInfo returned 87\n"},
        {{"a", "wdate", "13-01-96"}, "UTC0", "DosSetfileInfo returned 87\n"},
        {{"a", "adate", "cdatex"}, "UTC0", "DosSetfileInfo returned 87\n"},  // day 0
        {{"a", "wdate", "01-01-96", "24:00:00"}, "UTC0", "DosSetfileInfo returned 87\n"},
        // The hour skipped when clocks go forward.
        {{"a", "wdate", "03-31-124", "02:30:00"},
         "CET-1CEST,M3.5.0,M10.5.0/3",
         "DosSetfileInfo returned 87\n"},
        // Linux has no call that sets a birth time.
        {{"a", "cdate", "01-01-99", "01:00:00"}, "UTC0", "DosSetfileInfo returned 50\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = Rewhen(dir.path(), c.args, c.zone);
        EXPECT_EQ(o.status, 9) << c.args[2];
        EXPECT_EQ(o.out, c.out);
        ExpectUntouched("a", before);
    }
}

TEST_F(CommandTest, RepeatedLocalTimeTakesItsEarlierInstant) {
    Make("a", 0);
    const Outcome o =
        Rewhen(dir.path(), {"a", "wdate", "10-27-124", "02:30:00"}, "CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(StampsOf(dir / "a").write.tv_sec, UtcSeconds(2024, 10, 27, 0, 30, 0));
}

TEST_F(CommandTest, ALockedFileStopsTheRun) {
    for (const LockHolder::Kind kind : {LockHolder::Flock, LockHolder::Posix}) {
        for (int i = 0; i < 3; ++i) {
            Make(Numbered("f", i), i);
        }
        const std::vector<std::string> order = testfiles::DirectoryOrder(dir.path());
        ASSERT_EQ(order.size(), 3U);
        std::vector<testfiles::Stamps> before;
        for (const std::string& name : order) {
            before.push_back(StampsOf(dir / name));
        }

        {  // The first match is held by another process.
            const LockHolder holder(dir / order[0], kind);
            const Outcome o = Rewhen(dir.path(), {"f?", "wdate", "06-15-99", "12:00:00"});
            EXPECT_EQ(o.status, 8);
            EXPECT_EQ(o.out, "DosOpen returned 32\n");
            for (std::size_t i = 0; i < 3; ++i) {
                ExpectUntouched(order[i], before[i]);
            }
        }
        {  // A later match: the files before it keep their new stamp, those after it are
           // not visited.
            const LockHolder holder(dir / order[1], kind);
            const Outcome o = Rewhen(dir.path(), {"f?", "wdate", "06-15-99", "12:00:00"});
            EXPECT_EQ(o.status, 11);
            EXPECT_EQ(o.out, "DosOpen returned 32\n");
            EXPECT_EQ(StampsOf(dir / order[0]).write.tv_sec, UtcSeconds(1999, 6, 15, 12, 0, 0));
            ExpectUntouched(order[1], before[1]);
            ExpectUntouched(order[2], before[2]);
        }
    }
}

TEST_F(CommandTest, FollowsLinksToRegularFiles) {
    Make("target.dat", 0);
    ASSERT_EQ(symlink("target.dat", (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling.txt").c_str()), 0);
    const Outcome o = Rewhen(dir.path(), {"*.txt", "wdate", "01-20-96", "14:30:00"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(StampsOf(dir / "target.dat").write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0));
}

// "?" stands for one character of a UTF-8 name, whatever its length in bytes; a byte that
// begins no valid sequence is a character of its own.
TEST_F(CommandTest, QuestionMarkIsOneCharacter) {
    const char* const names[] = {
        "\xC3\xA9"
        "1.jpg",
        "ab.jpg", "abc.jpg", "\xE6\x97\xA5.jpg",
        "\xFF"
        "1.jpg"};
    std::vector<testfiles::Stamps> before;
    for (int i = 0; i < 5; ++i) {
        Make(names[i], i);
        before.push_back(StampsOf(dir / names[i]));
    }
    const Outcome o = Rewhen(dir.path(), {"??.jpg", "wdate", "01-20-96", "14:30:00"});
    EXPECT_EQ(o.status, 0) << o.out;
    for (const int i : {0, 1, 4}) {
        EXPECT_EQ(StampsOf(dir / names[i]).write.tv_sec, UtcSeconds(1996, 1, 20, 14, 30, 0))
            << names[i];
    }
    ExpectUntouched(names[2], before[2]);
    ExpectUntouched(names[3], before[3]);
}

// Every typed time of the day clocks go forward is stored, from the first hour after the gap.
TEST_F(CommandTest, TheDayClocksGoForward) {
    if (access("/usr/share/zoneinfo/America/New_York", R_OK) != 0) {
        GTEST_SKIP() << "no zone file America/New_York (Debian package tzdata)";
    }
    Make("d", 0);
    struct Case {
        const char* time;
        std::int64_t utc;
    };
    // 2024-03-10: 02:00 EST became 03:00 EDT (UTC-4).
    const Case cases[] = {
        {"03:00:00", UtcSeconds(2024, 3, 10, 7, 0, 0)},
        {"04:30:00", UtcSeconds(2024, 3, 10, 8, 30, 0)},
        {"06:59:58", UtcSeconds(2024, 3, 10, 10, 59, 58)},
        {"01:59:58", UtcSeconds(2024, 3, 10, 6, 59, 58)},
    };
    for (const Case& c : cases) {
        const Outcome o =
            Rewhen(dir.path(), {"d", "wdate", "03-10-124", c.time}, "America/New_York");
        EXPECT_EQ(o.status, 0) << c.time << ": " << o.out;
        EXPECT_EQ(StampsOf(dir / "d").write.tv_sec, c.utc) << c.time;
    }
}

// Midnight is a time word of zero, which is still a change; a second run that sets another
// time on the same date changes the file again.
TEST_F(CommandTest, MidnightAndAnotherTimeOnTheSameDate) {
    Make("m", 0);
    Outcome o = Rewhen(dir.path(), {"m", "wdate", "01-20-96", "00:00:00"}, "EST5");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(SameTime(StampsOf(dir / "m").write, {UtcSeconds(1996, 1, 20, 5, 0, 0), 0}));
    o = Rewhen(dir.path(), {"m", "wdate", "01-20-96", "12:00:00"}, "EST5");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(SameTime(StampsOf(dir / "m").write, {UtcSeconds(1996, 1, 20, 17, 0, 0), 0}));
}

// In a zone that counts leap seconds, a stamp at 23:59:60 reads as 23:59:58, the last
// two-second step the words hold, and can be copied.
TEST_F(CommandTest, ALeapSecondReadsAsTheLastStepOfItsMinute) {
    if (access("/usr/share/zoneinfo/right/UTC", R_OK) != 0) {
        GTEST_SKIP()
            << "no zone file right/UTC (Debian package tzdata, from Debian 13 on tzdata-legacy)";
    }
    // The leap second at the end of 2016, found in that zone: 27 leap seconds lie before 2017.
    const std::time_t leap = UtcSeconds(2017, 1, 1, 0, 0, 0) + 26;
    Make("f", 0);
    testfiles::SetStamps(dir / "f", UtcSeconds(2001, 2, 3, 4, 5, 6), 0, leap, 0);
    const Outcome o = Rewhen(dir.path(), {"f", "adate", "wdate"}, "right/UTC");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(SameTime(StampsOf(dir / "f").access, {leap - 2, 0}));
    EXPECT_TRUE(SameTime(StampsOf(dir / "f").write, {leap, 0}));
    // The instant really is 23:59:60 there; 23:59:58 typed is stored as the copy was.
    const Outcome typed = Rewhen(dir.path(), {"f", "adate", "12-31-116", "23:59:58"}, "right/UTC");
    EXPECT_EQ(typed.status, 0) << typed.out;
    EXPECT_TRUE(SameTime(StampsOf(dir / "f").access, {leap - 2, 0}));
}

TEST(Screens, UsageAndNoticeFromTheBinary) {
    TempDir dir;
    const Outcome usage = Rewhen(dir.path(), {});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(
        usage.out.rfind("\nCopyright (C) 2026 The rewhen authors. Type \"rewhen license\"", 0), 0U);
    EXPECT_EQ(usage.err, "");
    const Outcome notice = Rewhen(dir.path(), {"License"});
    EXPECT_EQ(notice.status, 0);
    EXPECT_EQ(notice.out,
              "\n"
              "Copyright (C) 2026 The rewhen authors.\n\n"
              "Permission is granted, free of charge, to anyone who obtains a copy of\n"
              "this software to use, copy, change and pass it on, without restriction.\n\n"
              "This copyright notice and this permission notice shall be included in\n"
              "all copies or substantial portions of the software.\n\n"
              "The software is provided \"as is\", without warranty of any kind. In no\n"
              "event shall the authors be liable for any claim, damages or other\n"
              "liability arising from the software or its use.\n\n"
              "The rewhen project\n"
              "Source: the rewhen project's repository\n"
              "Issues: the rewhen project's issue tracker\n\n"
              "rewhen@example.org\n\n");
    const Outcome bad = Rewhen(dir.path(), {"*", "xdate", "current"});
    EXPECT_EQ(bad.status, 7);
    EXPECT_EQ(bad.out,
              "Invalid parameter <datefield>=xdate\n"
              "Enter \"rewhen\" with no parameters to see the help screen.\n");
}

}  // namespace
