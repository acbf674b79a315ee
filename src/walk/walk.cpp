// The walk: the search over the matching files and the four steps on each, with the
// statuses and the one line of the first failure.
#include "walk/walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/doscalls.h"
#include "platform/path_rules.h"
#include "walk/exit_status.h"

namespace {

// The statuses of the four steps on one file: the first match's differ from a later one's.
struct StepStatuses {
    ExitStatus open;
    ExitStatus query;
    ExitStatus set;
    ExitStatus close;
};

constexpr StepStatuses kFirstMatch{kExitFirstOpenFailed, kExitFirstQueryFailed, kExitFirstSetFailed,
                                   kExitFirstCloseFailed};
constexpr StepStatuses kLaterMatch{kExitLaterOpenFailed, kExitLaterQueryFailed, kExitLaterSetFailed,
                                   kExitLaterCloseFailed};

constexpr ULONG kFindBufferLength = sizeof(FILEFINDBUF3);
constexpr ULONG kOpenMode =
    OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_WRITEONLY;

// The one line of a failed service: its name and its result code. "DosSetfileInfo" is
// spelled so on purpose: it is the name the command has always printed, and scripts match it.
void Report(const char* service, APIRET rc) {
    std::printf("%s returned %lu\n", service, static_cast<unsigned long>(rc));
}

ExitStatus ChangeOneFile(const char* path, ChangeRequest& request, const StepStatuses& statuses) {
    HFILE file = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(path, &file, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS, kOpenMode,
                        nullptr);
    if (rc != NO_ERROR) {
        Report("DosOpen", rc);
        return statuses.open;
    }
    FILESTATUS3 record{};
    rc = DosQueryFileInfo(file, FIL_STANDARD, &record, sizeof(record));
    if (rc != NO_ERROR) {
        Report("DosQueryFileInfo", rc);
        return statuses.query;
    }
    ApplyStamp(record, request.field, request.source, request.stamp);
    rc = DosSetFileInfo(file, FIL_STANDARD, &record, sizeof(record));
    if (rc != NO_ERROR) {
        Report("DosSetfileInfo", rc);
        return statuses.set;
    }
    rc = DosClose(file);
    if (rc != NO_ERROR) {
        Report("DosClose", rc);
        return statuses.close;
    }
    return kExitSuccess;
}

}  // namespace

ExitStatus ChangeMatchingFiles(ChangeRequest& request) {
    FILEFINDBUF3 found{};
    HDIR search = HDIR_CREATE;
    ULONG count = 1;
    APIRET rc = DosFindFirst(request.pattern, &search, FILE_ARCHIVED, &found, kFindBufferLength,
                             &count, FIL_STANDARD);
    switch (rc) {
        case NO_ERROR:
            break;
        case ERROR_FILE_NOT_FOUND:
            std::printf("File not found\n");
            return kExitFileNotFound;
        case ERROR_PATH_NOT_FOUND:
            std::printf("Path not found\n");
            return kExitPathNotFound;
        case ERROR_NO_MORE_FILES:
            std::printf("No more files\n");
            return kExitNoMatch;
        default:
            Report("DosFindFirst", rc);
            return kExitFindFirstFailed;
    }

    // The search delivers bare names, and a name is opened in the directory it was found in,
    // never in the current one: the path of each match is the pattern's directory part
    // followed by the name found. The buffer is sized once so that no match allocates; it is
    // the first open's argument, so a failure to get it is that step's.
    const std::size_t directoryLength = DirectoryPartLength(request.pattern);
    const std::unique_ptr<char, void (*)(void*)> path(
        static_cast<char*>(std::malloc(directoryLength + sizeof(found.achName) + 1)), std::free);
    if (path == nullptr) {
        Report("DosOpen", ERROR_NOT_ENOUGH_MEMORY);
        return kFirstMatch.open;
    }
    char* const buffer = path.get();
    std::memcpy(buffer, request.pattern, directoryLength);

    const StepStatuses* statuses = &kFirstMatch;
    for (;;) {
        const std::size_t nameLength = strnlen(found.achName, sizeof(found.achName));
        std::memcpy(buffer + directoryLength, found.achName, nameLength);
        buffer[directoryLength + nameLength] = '\0';
        const ExitStatus status = ChangeOneFile(buffer, request, *statuses);
        if (status != kExitSuccess) {
            return status;
        }
        statuses = &kLaterMatch;
        count = 1;
        rc = DosFindNext(search, &found, kFindBufferLength, &count);
        if (rc != NO_ERROR) {
            break;
        }
    }
    DosFindClose(search);
    if (rc == ERROR_NO_MORE_FILES) {
        return kExitSuccess;
    }
    Report("DosFindNext", rc);
    return kExitFindNextFailed;
}
