// Which arguments of the file services the implementations here serve; every implementation
// answers any other with ERROR_INVALID_PARAMETER.
#pragma once

#include "platform/dos_constants.h"
#include "platform/records.h"

// A search buffer: a FILEFINDBUF3 of at least its length, asking for at least one entry.
inline bool IsSearchBuffer(const void* buffer, ULONG length, const ULONG* count) {
    return buffer != nullptr && length >= sizeof(FILEFINDBUF3) && count != nullptr && *count != 0;
}

// A new search at level FIL_STANDARD into a search buffer.
inline bool IsNewSearch(const HDIR* handle, ULONG level, const void* buffer, ULONG length,
                        const ULONG* count) {
    return handle != nullptr && *handle == HDIR_CREATE && level == FIL_STANDARD &&
           IsSearchBuffer(buffer, length, count);
}

// A FILESTATUS3 record of at least its length, at level FIL_STANDARD.
inline bool IsStandardRecord(ULONG level, const void* record, ULONG length) {
    return level == FIL_STANDARD && record != nullptr && length >= sizeof(FILESTATUS3);
}

enum class OpenAccess { Unserved, WriteOnly, ReadWrite };

// The access an open asks for, when it is one served here: an existing file, never created or
// replaced, with reading and writing denied to every other opener and no extended attributes.
inline OpenAccess ServedOpenAccess(ULONG openFlags, ULONG openMode, const void* attributes) {
    constexpr ULONG kShareMask = 0x0070;
    constexpr ULONG kAccessMask = 0x0007;
    if (openFlags != (OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW) ||
        (openMode & kShareMask) != OPEN_SHARE_DENYREADWRITE || attributes != nullptr) {
        return OpenAccess::Unserved;
    }
    switch (openMode & kAccessMask) {
        case OPEN_ACCESS_WRITEONLY:
            return OpenAccess::WriteOnly;
        case OPEN_ACCESS_READWRITE:
            return OpenAccess::ReadWrite;
        default:
            return OpenAccess::Unserved;
    }
}
