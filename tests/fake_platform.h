// A scripted stand-in for the file services: each test lays out the calls it expects, in
// order, with the result each returns; every call is recorded with its arguments, and a call
// the script does not expect fails the test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/doscalls.h"

namespace fake {

enum class Op { FindFirst, FindNext, FindClose, Open, QueryInfo, SetInfo, Close };

const char* OpName(Op op);

// One expected call and what it returns.
struct Step {
    Step() = default;
    Step(Op op_, APIRET rc_ = NO_ERROR, std::string name_ = {}, FILESTATUS3 record_ = {})
        : op(op_), rc(rc_), name(std::move(name_)), record(record_) {}

    Op op = Op::FindFirst;
    APIRET rc = NO_ERROR;
    std::string name;      // FindFirst, FindNext: the entry delivered on success
    FILESTATUS3 record{};  // QueryInfo: the record delivered on success
    ULONG countOut = 1;    // FindFirst, FindNext: the count written back
};

// One call as it was made.
struct Call {
    Op op = Op::FindFirst;
    std::string text;  // FindFirst: the pattern; Open: the file name
    HDIR hdirIn = 0;   // FindFirst: *phdir on entry; FindNext, FindClose: the handle
    ULONG attribute = 0;
    ULONG bufferLength = 0;
    ULONG countIn = 0;
    ULONG level = 0;
    HFILE file = 0;
    ULONG openSize = 0;
    ULONG openAttribute = 0;
    ULONG openFlags = 0;
    ULONG openMode = 0;
    bool eaNull = true;
    FILESTATUS3 record{};  // SetInfo: the record passed
};

inline constexpr HDIR kSearchHandle = 0x51;
inline constexpr HFILE kFileHandle = 0x77;

// Starts a scenario; the previous one's calls are forgotten.
void Script(std::vector<Step> steps);
// The calls made since Script.
const std::vector<Call>& Calls();
// The ops of the calls made, in order.
std::vector<Op> CallOps();
// True once every scripted step has been called for.
bool ScriptDone();

}  // namespace fake
