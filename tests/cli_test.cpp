// The command line: dispatch, the two screens, <datefield> and the exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "captured_output.h"
#include "cli/command.h"
#include "fake_platform.h"
#include "outcome.h"
#include "walk/exit_status.h"

namespace {

// Runs the command in-process as a shell would start it: a program name first, then the arguments,
// then a null pointer. The name differs from the one in the expected screens, so output built from
// argv[0] would fail the comparisons.
Outcome RunCommand(std::vector<const char*> userArgs) {
    std::vector<const char*> argv{"not-the-name"};
    argv.insert(argv.end(), userArgs.begin(), userArgs.end());
    argv.push_back(nullptr);
    CapturedOutput output;
    // The closing null is left out of the count: {"*.txt", "wdate"} makes four pointers and an
    // argc of 3.
    const int status = RewhenMain(static_cast<int>(argv.size() - 1), argv.data());
    Outcome o;
    o.status = status;
    o.out = output.Text();
    return o;
}

const std::string kUsage =
    "\nCopyright (C) 2026 The rewhen authors. Type \"rewhen license\" for the software\n"
    "license.\n\n"
    "\"rewhen\" file date change utility version 1.0 (01-20-96). Usage:\n\n"
    "rewhen <file> <datefield> <date>\n"
    "rewhen license\n\n"
    "<file> is the name of the file on which rewhen is to operate. Wildcard\n"
    "characters \"?\" and \"*\" are supported.\n\n"
    "<datefield> is the date/time field rewhen will change. The options are:\n\n"
    "\tcdate - file creation date\n"
    "\tadate - last access date\n"
    "\twdate - last write date\n\n"
    "<date> are the date and time rewhen will change the specified field to:\n\n"
    "\tcurrent           - the current date and time\n"
    "\tcdate             - the date/time from the file creation date field\n"
    "\tadate             - the date/time from the last access date field\n"
    "\twdate             - the date/time from the last write date field\n"
    "\tmm-dd-yy          - a specified date.\n"
    "\tmm-dd-yy hh:mm:ss - a specified date and time in 24 hour format.\n\n";

const char kHint[] = "Enter \"rewhen\" with no parameters to see the help screen.\n";

// The near misses matter here: "licence" and "license " must not pass for the keyword, which has
// to match the whole argument, and "license" followed by another word is not a request for the
// notice either.
TEST(Dispatch, UsageScreenForTooFewArguments) {
    const std::vector<std::vector<const char*>> cases = {
        {}, {"notes.txt"}, {"licence"}, {"license "}, {"license", "x"}, {"*.txt", "wdate"},
    };
    for (const auto& args : cases) {
        fake::Script({});
        const Outcome o = RunCommand(args);
        EXPECT_EQ(o.status, kExitUsage);
        EXPECT_EQ(o.out, kUsage);
        // No recorded call means the screen was chosen before any file service was used.
        EXPECT_TRUE(fake::Calls().empty());
    }
}

TEST(Dispatch, UsageScreenWithoutAnyArgumentVector) {
    CapturedOutput output;
    const int status = RewhenMain(0, nullptr);
    // Text() puts standard output back before the checks, so a failure message reaches the real
    // output and not the capture file.
    const std::string text = output.Text();
    EXPECT_EQ(status, kExitUsage);
    EXPECT_EQ(text, kUsage);
}

TEST(Dispatch, LicenseNoticeInAnyCase) {
    for (const char* word : {"license", "LICENSE", "License"}) {
        const Outcome o = RunCommand({word});
        EXPECT_EQ(o.status, kExitSuccess);
        // An empty first line, then six blocks of 1, 2, 2, 3, 3 and 1 lines, each closed by
        // an empty line.
        ASSERT_GE(o.out.size(), 2U);
        EXPECT_EQ(o.out.substr(0, 1), "\n");
        // This ending is also what the count below relies on: a block is stored only at its
        // closing empty line, so an unclosed last block would be lost from blockLines.
        EXPECT_EQ(o.out.substr(o.out.size() - 2), "\n\n");
        std::vector<int> blockLines;
        int lines = 0;
        // Starts at 1 to pass over the leading newline and keep i - 1 valid. A newline after text
        // ends a line, a newline after a newline ends a block: "\nA\n\nB\nC\n\n" gives {1, 2}.
        for (std::size_t i = 1; i < o.out.size(); ++i) {
            if (o.out[i] != '\n') {
                continue;
            }
            if (o.out[i - 1] == '\n') {
                blockLines.push_back(lines);
                lines = 0;
            } else {
                ++lines;
            }
        }
        EXPECT_EQ(blockLines, (std::vector<int>{1, 2, 2, 3, 3, 1}));
        EXPECT_EQ(o.out.find("Copyright (C) 2026 The rewhen authors.\n\n"), 1U);
        EXPECT_NE(o.out.find("The rewhen project\n"), std::string::npos);
        EXPECT_NE(o.out.find("@example.org\n\n"), std::string::npos);
    }
}

TEST(DateField, BadKeywordPrintsTwoLinesAndTouchesNothing) {
    struct Case {
        std::vector<const char*> args;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"*.txt", "date", "current"}, "date"},
        {{"*.txt", "", "current"}, ""},
        {{"*.txt", "%s%n%lu", "current"}, "%s%n%lu"},     // data, never a format
        {{"missing*", "cdate ", "current"}, "cdate "},    // tested before any search
        {{"*.txt", "c\xC3\xA4te", "zz"}, "c\xC3\xA4te"},  // nonsense <date> never looked at
        {{"*.txt", "xdate", "12-25-95", "13:00:00", "extra"}, "xdate"},
    };
    for (const Case& c : cases) {
        fake::Script({});
        const Outcome o = RunCommand(c.args);
        EXPECT_EQ(o.status, kExitBadDateField);
        // The rejected word is echoed exactly as typed, so the empty one leaves nothing between
        // "=" and the line end.
        EXPECT_EQ(o.out, "Invalid parameter <datefield>=" + c.shown + "\n" + kHint);
        EXPECT_TRUE(fake::Calls().empty());
    }
}

// A search of one match that is changed without failure.
std::vector<fake::Step> OneMatch(FILESTATUS3 record) {
    // The order is the walk's own for a single file. Tests index the recorded calls by it: 0 is
    // the search, 1 the open, 2 the query and 3 the write.
    return {{fake::Op::FindFirst, NO_ERROR, "a.txt"},
            {fake::Op::Open},
            {fake::Op::QueryInfo, NO_ERROR, "", record},
            {fake::Op::SetInfo},
            {fake::Op::Close},
            {fake::Op::FindNext, ERROR_NO_MORE_FILES},
            {fake::Op::FindClose}};
}

TEST(DateField, KeywordsSelectTheirPairInAnyCase) {
    struct Case {
        const char* field;
        std::size_t wordOffset;  // of the date word in the record
    };
    const Case cases[] = {{"cdate", 0}, {"ADate", 4}, {"WDATE", 8}, {"WDate", 8}};
    for (const Case& c : cases) {
        fake::Script(OneMatch(FILESTATUS3{}));
        const Outcome o = RunCommand({"*.txt", c.field, "12-25-95", "13:45:58"});
        EXPECT_EQ(o.status, kExitSuccess);
        EXPECT_EQ(o.out, "");
        // Fatal on failure, because the index 3 below needs the write to have been recorded.
        ASSERT_TRUE(fake::ScriptDone());
        FILESTATUS3 set = fake::Calls()[3].record;
        USHORT words[2];
        // Copies two adjacent 16-bit words, the date and then the time two bytes later, so the
        // check depends on the record's layout and not on its member names.
        std::memcpy(words, reinterpret_cast<const char*>(&set) + c.wordOffset, sizeof(words));
        // Year 95 is stored as 95 - 80 = 15, giving 7680 + 384 + 25 = 8089.
        EXPECT_EQ(words[0], (15 << 9) | (12 << 5) | 25) << c.field;
        // Seconds are kept in two-second units, so 58 becomes 29 and the word is 26624 + 1440 + 29
        // = 28093.
        EXPECT_EQ(words[1], (13 << 11) | (45 << 5) | 29) << c.field;
    }
}

// With three arguments the first is a file pattern even when it spells the keyword. The failed
// search must be the only call: nothing is opened, and there is no search to close.
TEST(Dispatch, LicenseAsFirstOfThreeIsAPattern) {
    fake::Script({{fake::Op::FindFirst, ERROR_FILE_NOT_FOUND}});
    const Outcome o = RunCommand({"license", "cdate", "current"});
    EXPECT_EQ(o.status, kExitFileNotFound);
    EXPECT_EQ(o.out, "File not found\n");
    ASSERT_EQ(fake::Calls().size(), 1U);
    EXPECT_EQ(fake::Calls()[0].text, "license");
}

TEST(Dispatch, ArgumentsAfterTheFourthAreIgnored) {
    FILESTATUS3 read{};
    // A time unlike the typed one, so the final check shows that the fourth argument was still
    // used: with the date alone, 0x1234 would have stayed in the record.
    read.ftimeLastWrite = FTIME{0x1234};
    fake::Script(OneMatch(read));
    const Outcome o = RunCommand({"*.txt", "wdate", "12-25-95", "13:45:58", "garbage", "more"});
    EXPECT_EQ(o.status, kExitSuccess);
    EXPECT_EQ(fake::Calls()[3].record.ftimeLastWrite.word, (13 << 11) | (45 << 5) | 29);
}

}  // namespace
