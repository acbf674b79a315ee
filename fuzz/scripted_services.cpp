// A scripted stand-in for the file services, for fuzzing the whole command: every call takes
// its result from the script the fuzzer wrote, so that any order of successes and failures is
// reached. It checks the walk's side of every call's contract and aborts when it is broken.
#include "scripted_services.h"

#include <cstdlib>
#include <cstring>

#include "platform/doscalls.h"
#include "platform/process.h"

namespace {

const unsigned char* gScript = nullptr;
std::size_t gLeft = 0;
bool gSearchOpen = false;
bool gFileOpen = false;
unsigned gMatches = 0;

// Codes a real system might return; 0 is the most likely, so that long walks happen too.
constexpr APIRET kCodes[] = {NO_ERROR,
                             NO_ERROR,
                             NO_ERROR,
                             NO_ERROR,
                             ERROR_FILE_NOT_FOUND,
                             ERROR_PATH_NOT_FOUND,
                             ERROR_ACCESS_DENIED,
                             ERROR_NO_MORE_FILES,
                             ERROR_SHARING_VIOLATION,
                             ERROR_INVALID_PARAMETER,
                             ERROR_NOT_SUPPORTED,
                             ERROR_GEN_FAILURE,
                             0xFFFFFFFFU};

unsigned char NextByte() {
    if (gLeft == 0) {
        return 0xFF;  // a script that has run out ends the search
    }
    --gLeft;
    return *gScript++;
}

APIRET NextCode() {
    return kCodes[NextByte() % (sizeof(kCodes) / sizeof(kCodes[0]))];
}

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void DeliverName(void* buffer) {
    FILEFINDBUF3 entry{};
    const unsigned length = NextByte() % 8U;
    for (unsigned i = 0; i < length; ++i) {
        entry.achName[i] = static_cast<char>('a' + NextByte() % 26U);
    }
    entry.cchName = static_cast<UCHAR>(length);
    std::memcpy(buffer, &entry, sizeof(entry));
}

}  // namespace

void ScriptServices(const unsigned char* script, std::size_t size) {
    gScript = script;
    gLeft = size;
    gSearchOpen = false;
    gFileOpen = false;
    gMatches = 0;
}

APIRET DosFindFirst(const char* pszFileSpec, HDIR* phdir, ULONG flAttribute, void* pfindbuf,
                    ULONG cbBuf, ULONG* pcFileNames, ULONG ulInfoLevel) {
    Require(pszFileSpec != nullptr && *phdir == HDIR_CREATE && flAttribute == FILE_ARCHIVED &&
            cbBuf == sizeof(FILEFINDBUF3) && *pcFileNames == 1 && ulInfoLevel == FIL_STANDARD);
    const APIRET rc = NextCode();
    if (rc == NO_ERROR) {
        DeliverName(pfindbuf);
        *phdir = 1;
        gSearchOpen = true;
    }
    return rc;
}

APIRET DosFindNext(HDIR hDir, void* pfindbuf, ULONG cbfindbuf, ULONG* pcFilenames) {
    Require(gSearchOpen && !gFileOpen && hDir == 1 && cbfindbuf == sizeof(FILEFINDBUF3) &&
            *pcFilenames == 1);
    // Bounded walks: after 64 matches the search ends.
    const APIRET rc = ++gMatches > 64 || gLeft == 0 ? ERROR_NO_MORE_FILES : NextCode();
    if (rc == NO_ERROR) {
        DeliverName(pfindbuf);
    }
    return rc;
}

APIRET DosFindClose(HDIR hDir) {
    Require(gSearchOpen && hDir == 1);
    gSearchOpen = false;
    return NextCode();
}

APIRET DosOpen(const char* pszFileName, HFILE* pHf, ULONG* pulAction, ULONG cbFile,
               ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, void* peaop2) {
    Require(gSearchOpen && !gFileOpen && pszFileName != nullptr && cbFile == 0 &&
            ulAttribute == FILE_NORMAL && fsOpenFlags == OPEN_ACTION_OPEN_IF_EXISTS &&
            fsOpenMode == 0x2011 && peaop2 == nullptr);
    const APIRET rc = NextCode();
    if (rc == NO_ERROR) {
        *pHf = 7;
        *pulAction = FILE_EXISTED;
        gFileOpen = true;
    }
    return rc;
}

APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, void* pInfo, ULONG cbInfoBuf) {
    Require(gFileOpen && hf == 7 && ulInfoLevel == FIL_STANDARD &&
            cbInfoBuf == sizeof(FILESTATUS3));
    const APIRET rc = NextCode();
    if (rc == NO_ERROR) {
        unsigned char record[sizeof(FILESTATUS3)];
        for (unsigned char& byte : record) {
            byte = NextByte();
        }
        std::memcpy(pInfo, record, sizeof(record));
    }
    return rc;
}

APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, void* pInfoBuf, ULONG cbInfoBuf) {
    Require(gFileOpen && hf == 7 && ulInfoLevel == FIL_STANDARD && pInfoBuf != nullptr &&
            cbInfoBuf == sizeof(FILESTATUS3));
    return NextCode();
}

APIRET DosClose(HFILE hFile) {
    Require(gFileOpen && hFile == 7);
    const APIRET rc = NextCode();
    gFileOpen = false;  // the handle is gone whatever the result
    return rc;
}

// The fuzzer's process keeps its own streams and zone.
void PrepareProcess() {}
