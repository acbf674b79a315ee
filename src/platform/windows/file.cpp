// The file services on one open file, on Windows.
//
// Contract of this implementation (result codes are the system's own, whose headers define
// them; see result_codes.h):
// - DosOpen opens an existing file for writing (and reading its attributes), by the verbatim
//   form of its path (text.h), so that the very entry named is opened; never creating
//   or truncating one, with no sharing at all: while it is open, every other open of the file
//   fails, and an open refused because another process has the file open gives
//   ERROR_SHARING_VIOLATION. A directory or anything but a disk file gives ERROR_ACCESS_DENIED.
// - DosQueryFileInfo reports the three times in local time by the time zone rule in force at
//   each instant, seconds halved; a time not kept, or one the words cannot hold, is a zero
//   pair. Sizes saturate at 4 GiB - 1; the attributes are the file's read-only, hidden,
//   system and archive bits.
// - DosSetFileInfo leaves a pair alone when its two words are zero or it equals the pair
//   reported on this handle (a zero pair where that record held a stamp, a copy of one not
//   kept, gives ERROR_NOT_SUPPORTED and nothing is written); every other pair must be a real local
//   date and time, else ERROR_INVALID_PARAMETER and nothing is written. The changed times, creation
//   included, are then set in one call, to the whole second. Sizes and attributes are not applied.
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/backend/argument_checks.h"
#include "platform/backend/frame.h"
#include "platform/backend/handle_table.h"
#include "platform/file_services.h"
#include "platform/path_rules.h"
#include "platform/result_codes.h"
#include "platform/windows/local_time.h"
#include "platform/windows/text.h"

namespace {

struct OpenedFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ReportedRecord reported;

    bool InUse() const { return handle != INVALID_HANDLE_VALUE; }
};

HandleTable<OpenedFile, 64> gFiles;

}  // namespace

APIRET DosOpen(const char* pszFileName, ULONG* pHf, ULONG* pulAction, ULONG /*cbFile*/,
               ULONG /*ulAttribute*/, ULONG fsOpenFlags, ULONG fsOpenMode, void* peaop2) {
    const OpenStart<OpenedFile> start = SlotForOpen(gFiles, fsOpenFlags, fsOpenMode, peaop2);
    if (start.slot == nullptr) {
        return start.rc;
    }
    OpenedFile* const slot = start.slot;
    const DWORD access = start.access == OpenAccess::WriteOnly
                             ? GENERIC_WRITE | FILE_READ_ATTRIBUTES
                             : GENERIC_READ | GENERIC_WRITE;
    // Exactly the entry the search delivered: a name that ends in a dot or a space, or that is
    // spelled like a device, would otherwise open another file, or the device.
    const std::string_view name(pszFileName);
    const std::size_t directoryLength = DirectoryPartLength(name);
    const std::optional<std::wstring> path =
        VerbatimPath(name.substr(0, directoryLength), name.substr(directoryLength));
    if (!path.has_value()) {
        return ERROR_INVALID_NAME;
    }
    const HANDLE handle = CreateFileW(path->c_str(), access, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return ERROR_ACCESS_DENIED;
    }
    slot->handle = handle;
    slot->reported = ReportedRecord{};
    return HandOut(gFiles, *slot, pHf, pulAction);
}

APIRET DosQueryFileInfo(ULONG hf, ULONG ulInfoLevel, void* pInfo, ULONG cbInfoBuf) {
    const SlotFound<OpenedFile> found = FileForRecord(gFiles, hf, ulInfoLevel, pInfo, cbInfoBuf);
    if (found.slot == nullptr) {
        return found.rc;
    }
    OpenedFile* const file = found.slot;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file->handle, &info) == 0) {
        return GetLastError();
    }
    FILE_STANDARD_INFO sizes{};
    const bool haveSizes =
        GetFileInformationByHandleEx(file->handle, FileStandardInfo, &sizes, sizeof(sizes)) != 0;
    FILESTATUS3 record{};
    PutPair(record, StampField::Creation, PairFromFileTime(info.ftCreationTime));
    PutPair(record, StampField::LastAccess, PairFromFileTime(info.ftLastAccessTime));
    PutPair(record, StampField::LastWrite, PairFromFileTime(info.ftLastWriteTime));
    record.cbFile =
        SaturatedSize((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32U) | info.nFileSizeLow);
    record.cbFileAlloc =
        haveSizes ? SaturatedSize(static_cast<std::uint64_t>(sizes.AllocationSize.QuadPart)) : 0;
    record.attrFile = info.dwFileAttributes &
                      (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED);
    return DeliverRecord(file->reported, record, pInfo);
}

APIRET DosSetFileInfo(ULONG hf, ULONG ulInfoLevel, void* pInfoBuf, ULONG cbInfoBuf) {
    const SlotFound<OpenedFile> found = FileForRecord(gFiles, hf, ulInfoLevel, pInfoBuf, cbInfoBuf);
    if (found.slot == nullptr) {
        return found.rc;
    }
    OpenedFile* const file = found.slot;
    // The changed times, creation included, in one call; the others are passed as null.
    return SetChangedPairs<FILETIME>(
        file->reported, pInfoBuf, FileTimeFromPair, [file](PairChanges<FILETIME>& times) {
            auto pointer = [&times](StampField field) {
                std::optional<FILETIME>& time = times[static_cast<std::size_t>(field)];
                return time.has_value() ? &*time : nullptr;
            };
            return SetFileTime(file->handle, pointer(StampField::Creation),
                               pointer(StampField::LastAccess), pointer(StampField::LastWrite)) != 0
                       ? static_cast<APIRET>(NO_ERROR)
                       : static_cast<APIRET>(GetLastError());
        });
}

APIRET DosClose(ULONG hFile) {
    OpenedFile* file = gFiles.Find(hFile);
    if (file == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    const HANDLE handle = file->handle;
    file->handle = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0 ? NO_ERROR : GetLastError();
}
