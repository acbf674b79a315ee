// The walk over matching files, against the scripted file services.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "captured_output.h"
#include "fake_platform.h"
#include "outcome.h"
#include "walk/change_request.h"
#include "walk/exit_status.h"
#include "walk/walk.h"

namespace {

using fake::Op;
using fake::Step;

// The capture has to exist before the walk starts and is read after it ends, so the text holds
// what that one run printed. The request is taken by value: whatever the walk does to its copy,
// the caller's own stays as it was. A script must be in place before this is called.
Outcome Walk(ChangeRequest request) {
    CapturedOutput output;
    const int status = ChangeMatchingFiles(request);
    Outcome o;
    o.status = status;
    o.out = output.Text();
    return o;
}

// The stamp is complete from the start, so tests built on this request need nothing from a file's
// record; that is why their scripted queries can hand back an empty one.
ChangeRequest TypedDateTime(const char* pattern) {
    return ChangeRequest{pattern, StampField::LastWrite, StampSource::GivenDateTime,
                         NewStamp{FDATE{0x2199}, FTIME{0x7000}}};
}

// The steps of one file changed without a failure.
void AppendChange(std::vector<Step>& steps, FILESTATUS3 record = {}) {
    // The order is part of what is tested: the record can only be read through an open file, and
    // it is read before it is written back. The empty text fills the slot where the find steps
    // carry a name, so that `record` lands in its own place.
    steps.push_back({Op::Open});
    steps.push_back({Op::QueryInfo, NO_ERROR, "", record});
    steps.push_back({Op::SetInfo});
    steps.push_back({Op::Close});
}

TEST(Walk, FirstSearchFailures) {
    struct Case {
        APIRET rc;
        const char* out;
        int status;
    };
    // Three codes have a message and a status of their own; the rest share one status and print
    // the number. The largest 32-bit value shows that the code is printed as unsigned: as a signed
    // number it would read -1.
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, "File not found\n", kExitFileNotFound},
        {ERROR_PATH_NOT_FOUND, "Path not found\n", kExitPathNotFound},
        {ERROR_NO_MORE_FILES, "No more files\n", kExitNoMatch},
        {ERROR_ACCESS_DENIED, "DosFindFirst returned 5\n", kExitFindFirstFailed},
        {ERROR_FILENAME_EXCED_RANGE, "DosFindFirst returned 206\n", kExitFindFirstFailed},
        {4294967295U, "DosFindFirst returned 4294967295\n", kExitFindFirstFailed},
    };
    for (const Case& c : cases) {
        fake::Script({{Op::FindFirst, c.rc}});
        const Outcome o = Walk(TypedDateTime("*.txt"));
        EXPECT_EQ(o.status, c.status) << c.rc;
        EXPECT_EQ(o.out, c.out);
        // A failed first search leaves no handle to close, so the whole list of calls must be the
        // one search.
        EXPECT_EQ(fake::CallOps(), std::vector<Op>{Op::FindFirst}) << "no DosFindClose";
    }
}

// The walk gives the same failing call one of two exit statuses, depending on whether an earlier
// match was already changed; the message is the same for both.
struct StepFailure {
    Op failing;
    APIRET rc;
    const char* out;
    int firstStatus;
    int laterStatus;
};

// For example, a failing open ends with 8 on the first match and 11 on a later one. Messages are
// compared letter for letter, so the small f in "DosSetfileInfo" counts.
const StepFailure kStepFailures[] = {
    {Op::Open, 32, "DosOpen returned 32\n", 8, 11},
    {Op::QueryInfo, 6, "DosQueryFileInfo returned 6\n", 15, 12},
    {Op::SetInfo, 87, "DosSetfileInfo returned 87\n", 9, 13},
    {Op::Close, 31, "DosClose returned 31\n", 10, 14},
};

// The steps of one file up to and including the failing one.
void AppendFailingChange(std::vector<Step>& steps, const StepFailure& f) {
    for (const Op op : {Op::Open, Op::QueryInfo, Op::SetInfo, Op::Close}) {
        // Calls before the failing one succeed. With SetInfo failing by 87, the steps are Open 0,
        // QueryInfo 0, SetInfo 87, and no Close is queued.
        steps.push_back({op, op == f.failing ? f.rc : NO_ERROR});
        if (op == f.failing) {
            return;
        }
    }
}

TEST(Walk, FailureOnTheFirstMatchEndsTheRunAtOnce) {
    for (const StepFailure& f : kStepFailures) {
        std::vector<Step> steps{{Op::FindFirst, NO_ERROR, "a.txt"}};
        AppendFailingChange(steps, f);
        fake::Script(steps);
        const Outcome o = Walk(TypedDateTime("*.txt"));
        EXPECT_EQ(o.status, f.firstStatus) << fake::OpName(f.failing);
        EXPECT_EQ(o.out, f.out);
        // Shows that the walk did not stop before the failing step; the check of the last call
        // shows that it did not go on after it.
        EXPECT_TRUE(fake::ScriptDone());
        // Nothing after the failing call: the file and the search stay open.
        EXPECT_EQ(fake::Calls().back().op, f.failing);
    }
}

TEST(Walk, FailureOnALaterMatchEndsTheRunAtOnce) {
    for (const StepFailure& f : kStepFailures) {
        // Two files are changed before the failure, so the later status is seen to hold beyond the
        // second match too.
        std::vector<Step> steps{{Op::FindFirst, NO_ERROR, "a.txt"}};
        AppendChange(steps);
        steps.push_back({Op::FindNext, NO_ERROR, "b.txt"});
        AppendChange(steps);
        steps.push_back({Op::FindNext, NO_ERROR, "c.txt"});
        AppendFailingChange(steps, f);
        fake::Script(steps);
        const Outcome o = Walk(TypedDateTime("*.txt"));
        EXPECT_EQ(o.status, f.laterStatus) << fake::OpName(f.failing);
        EXPECT_EQ(o.out, f.out);
        EXPECT_TRUE(fake::ScriptDone());
        EXPECT_EQ(fake::Calls().back().op, f.failing);
    }
}

TEST(Walk, EndOfTheSearch) {
    struct Case {
        APIRET rc;
        const char* out;
        int status;
    };
    // Running out of files after a match is success and prints nothing, while the same code from
    // the first search is reported as no match.
    const Case cases[] = {
        {ERROR_NO_MORE_FILES, "", kExitSuccess},
        {ERROR_GEN_FAILURE, "DosFindNext returned 31\n", kExitFindNextFailed},
        {ERROR_INVALID_HANDLE, "DosFindNext returned 6\n", kExitFindNextFailed},
    };
    for (const Case& c : cases) {
        std::vector<Step> steps{{Op::FindFirst, NO_ERROR, "a.txt"}};
        AppendChange(steps);
        steps.push_back({Op::FindNext, NO_ERROR, "b.txt"});
        AppendChange(steps);
        steps.push_back({Op::FindNext, c.rc});
        steps.push_back({Op::FindClose, ERROR_INVALID_HANDLE});  // its code is ignored
        fake::Script(steps);
        const Outcome o = Walk(TypedDateTime("*.txt"));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_TRUE(fake::ScriptDone());
        // Unlike a failure on a file, a search that ends or fails in FindNext is still closed.
        EXPECT_EQ(fake::Calls().back().op, Op::FindClose);
    }
}

TEST(Walk, PassesTheArgumentsOfEveryCall) {
    std::vector<Step> steps{{Op::FindFirst, NO_ERROR, "a.txt"}};
    steps.back().countOut = 0;  // what comes back in the count is never relied upon
    AppendChange(steps);
    steps.push_back({Op::FindNext, NO_ERROR, "b.txt"});
    steps.back().countOut = 7;
    AppendChange(steps);
    steps.push_back({Op::FindNext, ERROR_NO_MORE_FILES});
    steps.push_back({Op::FindClose});
    fake::Script(steps);
    EXPECT_EQ(Walk(TypedDateTime("*.txt")).status, kExitSuccess);

    const std::vector<fake::Call>& calls = fake::Calls();
    // The indexes below rest on this count: 0 is the first search, 1 to 4 the first file, 5 the
    // next search, 6 to 9 the second file, 10 the search that finds no more, 11 the close.
    ASSERT_EQ(calls.size(), 12U);
    EXPECT_EQ(calls[0].text, "*.txt");
    EXPECT_EQ(calls[0].hdirIn, HDIR_CREATE);
    EXPECT_EQ(calls[0].attribute, 0x20U);
    EXPECT_EQ(calls[0].bufferLength, sizeof(FILEFINDBUF3));
    EXPECT_EQ(calls[0].countIn, 1U);
    EXPECT_EQ(calls[0].level, 1U);
    for (const std::size_t i : {5U, 10U}) {
        EXPECT_EQ(calls[i].hdirIn, fake::kSearchHandle);
        EXPECT_EQ(calls[i].bufferLength, sizeof(FILEFINDBUF3));
        EXPECT_EQ(calls[i].countIn, 1U);
    }
    EXPECT_EQ(calls[11].hdirIn, fake::kSearchHandle);
    // Index of each file's open; its query, set and close follow at +1, +2 and +3.
    for (const std::size_t first : {1U, 6U}) {
        const fake::Call& open = calls[first];
        EXPECT_EQ(open.text, first == 1 ? "a.txt" : "b.txt");
        EXPECT_EQ(open.openSize, 0U);
        EXPECT_EQ(open.openAttribute, 0U);
        EXPECT_EQ(open.openFlags, 1U);
        EXPECT_EQ(open.openMode, 0x2011U);
        EXPECT_TRUE(open.eaNull);
        for (const std::size_t i : {first + 1, first + 2}) {
            EXPECT_EQ(calls[i].file, fake::kFileHandle);
            EXPECT_EQ(calls[i].level, 1U);
            // Written as a number, not as sizeof, so that a record whose layout changed size would
            // be noticed here.
            EXPECT_EQ(calls[i].bufferLength, 24U);
        }
        EXPECT_EQ(calls[first + 3].file, fake::kFileHandle);
    }
}

TEST(Walk, OpensTheNameInTheDirectoryOfThePattern) {
    struct Case {
        const char* pattern;
        const char* opened;
    };
    // What precedes the name is the pattern up to and including its last slash, kept as typed:
    // "a/b//c*" gives "a/b//", double slash included. Without a slash the found name is opened
    // alone.
    const Case cases[] = {
        {"*.txt", "found.txt"},
        {"notes/*.txt", "notes/found.txt"},
        {"/srv/a b/x?", "/srv/a b/found.txt"},
        {"a/b//c*", "a/b//found.txt"},
        {"/found.txt", "/found.txt"},
    };
    for (const Case& c : cases) {
        std::vector<Step> steps{{Op::FindFirst, NO_ERROR, "found.txt"}};
        AppendChange(steps);
        steps.push_back({Op::FindNext, ERROR_NO_MORE_FILES});
        steps.push_back({Op::FindClose});
        fake::Script(steps);
        EXPECT_EQ(Walk(TypedDateTime(c.pattern)).status, kExitSuccess);
        // Call 0 is the search, so call 1 is the open.
        EXPECT_EQ(fake::Calls()[1].text, c.opened) << c.pattern;
    }
}

// Every pair gets values of its own, and size and attributes are not zero, so a field that was
// swapped or dropped on the way back shows up.
FILESTATUS3 WithPairs(USHORT creationDate, USHORT creationTime, USHORT writeTime) {
    FILESTATUS3 r{};
    r.fdateCreation = FDATE{creationDate};
    r.ftimeCreation = FTIME{creationTime};
    r.fdateLastAccess = FDATE{0x0101};
    r.ftimeLastAccess = FTIME{0x0202};
    r.fdateLastWrite = FDATE{0x0303};
    r.ftimeLastWrite = FTIME{writeTime};
    r.cbFile = 1234;
    r.attrFile = FILE_ARCHIVED;
    return r;
}

// Two matches with different records; returns the records handed to DosSetFileInfo.
std::vector<FILESTATUS3> WalkTwo(ChangeRequest request, FILESTATUS3 a, FILESTATUS3 b) {
    std::vector<Step> steps{{Op::FindFirst, NO_ERROR, "a"}};
    AppendChange(steps, a);
    steps.push_back({Op::FindNext, NO_ERROR, "b"});
    AppendChange(steps, b);
    steps.push_back({Op::FindNext, ERROR_NO_MORE_FILES});
    steps.push_back({Op::FindClose});
    fake::Script(steps);
    EXPECT_EQ(Walk(request).status, kExitSuccess);
    std::vector<FILESTATUS3> set;
    // Records are gathered in call order, so the first belongs to `a` and the second to `b`.
    // Callers check the count before they index.
    for (const fake::Call& call : fake::Calls()) {
        if (call.op == Op::SetInfo) {
            set.push_back(call.record);
        }
    }
    return set;
}

TEST(Walk, CopySourceRefillsTheStampForEachFile) {
    const FILESTATUS3 a = WithPairs(0x1A11, 0x1A22, 0x0001);
    const FILESTATUS3 b = WithPairs(0x2B11, 0x2B22, 0x0002);
    // The stamp starts empty, so the words expected below can only come from the records. Were it
    // filled just once, the second file would get 0x1A11 instead of 0x2B11.
    ChangeRequest request{"*", StampField::LastWrite, StampSource::FromCreation, NewStamp{}};
    const std::vector<FILESTATUS3> set = WalkTwo(request, a, b);
    ASSERT_EQ(set.size(), 2U);
    EXPECT_EQ(set[0].fdateLastWrite.word, 0x1A11);
    EXPECT_EQ(set[0].ftimeLastWrite.word, 0x1A22);
    EXPECT_EQ(set[1].fdateLastWrite.word, 0x2B11);
    EXPECT_EQ(set[1].ftimeLastWrite.word, 0x2B22);
    // Everything else goes back as read.
    for (std::size_t i = 0; i < 2; ++i) {
        // The expected record is the one read, with only the last-write pair replaced; comparing
        // all bytes covers the fields not named here.
        FILESTATUS3 want = i == 0 ? a : b;
        want.fdateLastWrite = want.fdateCreation;
        want.ftimeLastWrite = want.ftimeCreation;
        EXPECT_EQ(std::memcmp(&set[i], &want, sizeof(want)), 0);
    }
}

TEST(Walk, TypedDateKeepsEachFilesTimeWord) {
    // The time word 0xFFFF is a marker that must reach no file: each keeps the write time its own
    // record had, 0x0A0A and 0x0B0B.
    ChangeRequest request{"*", StampField::LastWrite, StampSource::GivenDate,
                          NewStamp{FDATE{0x2199}, FTIME{0xFFFF}}};
    const std::vector<FILESTATUS3> set =
        WalkTwo(request, WithPairs(1, 1, 0x0A0A), WithPairs(1, 1, 0x0B0B));
    ASSERT_EQ(set.size(), 2U);
    EXPECT_EQ(set[0].fdateLastWrite.word, 0x2199);
    EXPECT_EQ(set[0].ftimeLastWrite.word, 0x0A0A);
    EXPECT_EQ(set[1].fdateLastWrite.word, 0x2199);
    EXPECT_EQ(set[1].ftimeLastWrite.word, 0x0B0B);
}

TEST(Walk, SettledStampIsTheSameForEveryFile) {
    // For both sources the stamp in the request is used as it stands, so even Current must yield
    // these words and not a fresh reading of the clock for each file.
    for (const StampSource source : {StampSource::Current, StampSource::GivenDateTime}) {
        ChangeRequest request{"*", StampField::LastAccess, source,
                              NewStamp{FDATE{0x2199}, FTIME{0x7001}}};
        const std::vector<FILESTATUS3> set =
            WalkTwo(request, WithPairs(1, 1, 0x0A0A), WithPairs(2, 2, 0x0B0B));
        ASSERT_EQ(set.size(), 2U);
        for (const FILESTATUS3& r : set) {
            EXPECT_EQ(r.fdateLastAccess.word, 0x2199);
            EXPECT_EQ(r.ftimeLastAccess.word, 0x7001);
        }
    }
}

}  // namespace
