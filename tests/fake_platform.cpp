/*
 * Stands in for the DosXxx file calls with a scripted double, so that a test decides what each
 * call answers and can see afterwards what was asked. A test loads the expected steps with Script,
 * runs the code under test, then looks at Calls or CallOps and asks ScriptDone whether the steps
 * were used up. Each DosXxx function logs its arguments first, then takes the next step from the
 * queue and answers with that step's return code and data. The queue and the log are shared by the
 * whole process, so Script has to run before each new scenario.
 */
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "platform/process.h"

namespace fake {
namespace {

std::deque<Step> gSteps;
std::vector<Call> gCalls;

// Takes the next step, which must be of kind `op`; an unexpected call fails the test and
// answers with a code no real step uses.
bool Next(Op op, Step& step) {
    // An empty queue leaves `step` as the caller made it, so callers must not use its fields after
    // a false return.
    if (gSteps.empty()) {
        ADD_FAILURE() << "unexpected call " << OpName(op) << " after the script ended";
        return false;
    }
    // The step is consumed even when its kind turns out wrong. With Open, Close scripted, a stray
    // Close uses up the Open step, and a second Close then matches.
    step = gSteps.front();
    gSteps.pop_front();
    if (step.op != op) {
        ADD_FAILURE() << "expected " << OpName(step.op) << " but got " << OpName(op);
        return false;
    }
    return true;
}

constexpr APIRET kUnexpected = 9999;

// Builds a whole find record, zero except for the name and its length, and copies it out. "a.txt"
// gives cchName 5 and copies 6 bytes, the terminator included. The name must fit achName with that
// terminator, and the buffer must hold a full FILEFINDBUF3, since the length the caller passed is
// only logged.
void Deliver(const Step& step, void* buffer) {
    FILEFINDBUF3 entry{};
    entry.cchName = static_cast<UCHAR>(step.name.size());
    std::memcpy(entry.achName, step.name.c_str(), step.name.size() + 1);
    std::memcpy(buffer, &entry, sizeof(entry));
}

}  // namespace

const char* OpName(Op op) {
    switch (op) {
        case Op::FindFirst:
            return "DosFindFirst";
        case Op::FindNext:
            return "DosFindNext";
        case Op::FindClose:
            return "DosFindClose";
        case Op::Open:
            return "DosOpen";
        case Op::QueryInfo:
            return "DosQueryFileInfo";
        case Op::SetInfo:
            return "DosSetFileInfo";
        case Op::Close:
            return "DosClose";
    }
    return "?";
}

// Clearing the log with the new steps keeps calls of an earlier scenario out of the next one's
// results.
void Script(std::vector<Step> steps) {
    gSteps.assign(steps.begin(), steps.end());
    gCalls.clear();
}

// Refers to the live log: later calls extend it and the next Script empties it.
const std::vector<Call>& Calls() {
    return gCalls;
}

std::vector<Op> CallOps() {
    std::vector<Op> ops;
    for (const Call& call : gCalls) {
        ops.push_back(call.op);
    }
    return ops;
}

// Steps left over fail nothing by themselves; a test that wants to catch a run that stopped early
// must check this.
bool ScriptDone() {
    return gSteps.empty();
}

}  // namespace fake

using fake::Call;
using fake::Op;
using fake::Step;

APIRET DosFindFirst(const char* pszFileSpec, HDIR* phdir, ULONG flAttribute, void* pfindbuf,
                    ULONG cbBuf, ULONG* pcFileNames, ULONG ulInfoLevel) {
    Call call;
    call.op = Op::FindFirst;
    call.text = pszFileSpec;
    call.hdirIn = *phdir;
    call.attribute = flAttribute;
    call.bufferLength = cbBuf;
    call.countIn = *pcFileNames;
    call.level = ulInfoLevel;
    // Logged before the step is taken, so that an unexpected call shows in the log too.
    fake::gCalls.push_back(call);
    Step step;
    if (!fake::Next(Op::FindFirst, step)) {
        return fake::kUnexpected;
    }
    // On a scripted error the buffer, handle and count stay as the caller set them.
    if (step.rc == NO_ERROR) {
        fake::Deliver(step, pfindbuf);
        *phdir = fake::kSearchHandle;
        *pcFileNames = step.countOut;
    }
    return step.rc;
}

APIRET DosFindNext(HDIR hDir, void* pfindbuf, ULONG cbfindbuf, ULONG* pcFilenames) {
    Call call;
    call.op = Op::FindNext;
    call.hdirIn = hDir;
    call.bufferLength = cbfindbuf;
    call.countIn = *pcFilenames;
    fake::gCalls.push_back(call);
    Step step;
    if (!fake::Next(Op::FindNext, step)) {
        return fake::kUnexpected;
    }
    if (step.rc == NO_ERROR) {
        fake::Deliver(step, pfindbuf);
        *pcFilenames = step.countOut;
    }
    return step.rc;
}

APIRET DosFindClose(HDIR hDir) {
    Call call;
    call.op = Op::FindClose;
    call.hdirIn = hDir;
    fake::gCalls.push_back(call);
    Step step;
    return fake::Next(Op::FindClose, step) ? step.rc : fake::kUnexpected;
}

APIRET DosOpen(const char* pszFileName, HFILE* pHf, ULONG* pulAction, ULONG cbFile,
               ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, void* peaop2) {
    Call call;
    call.op = Op::Open;
    call.text = pszFileName;
    call.openSize = cbFile;
    call.openAttribute = ulAttribute;
    call.openFlags = fsOpenFlags;
    call.openMode = fsOpenMode;
    call.eaNull = peaop2 == nullptr;
    fake::gCalls.push_back(call);
    Step step;
    if (!fake::Next(Op::Open, step)) {
        return fake::kUnexpected;
    }
    if (step.rc == NO_ERROR) {
        *pHf = fake::kFileHandle;
        *pulAction = FILE_EXISTED;
    }
    return step.rc;
}

APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, void* pInfo, ULONG cbInfoBuf) {
    Call call;
    call.op = Op::QueryInfo;
    call.file = hf;
    call.level = ulInfoLevel;
    call.bufferLength = cbInfoBuf;
    fake::gCalls.push_back(call);
    Step step;
    if (!fake::Next(Op::QueryInfo, step)) {
        return fake::kUnexpected;
    }
    if (step.rc == NO_ERROR) {
        std::memcpy(pInfo, &step.record, sizeof(step.record));
    }
    return step.rc;
}

APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, void* pInfoBuf, ULONG cbInfoBuf) {
    Call call;
    call.op = Op::SetInfo;
    call.file = hf;
    call.level = ulInfoLevel;
    call.bufferLength = cbInfoBuf;
    // The record is copied at the time of the call, so the log keeps what was passed even if the
    // caller reuses its buffer or the step reports an error.
    std::memcpy(&call.record, pInfoBuf, sizeof(call.record));
    fake::gCalls.push_back(call);
    Step step;
    return fake::Next(Op::SetInfo, step) ? step.rc : fake::kUnexpected;
}

APIRET DosClose(HFILE hFile) {
    Call call;
    call.op = Op::Close;
    call.file = hFile;
    fake::gCalls.push_back(call);
    Step step;
    return fake::Next(Op::Close, step) ? step.rc : fake::kUnexpected;
}

// The tests' process needs no settling: its streams are the test runner's.
void PrepareProcess() {}
