// The constants of the file services' arguments (doscalls.h), apart from the result codes, so
// that an implementation on a system whose own headers define those codes can use them.
#pragma once

#include "platform/records.h"

// Search handle that asks DosFindFirst for a new search.
inline constexpr HDIR HDIR_CREATE = 0xFFFFFFFFU;

// Attribute bits, of a directory entry or of a search request.
inline constexpr ULONG FILE_NORMAL = 0x0000;
inline constexpr ULONG FILE_READONLY = 0x0001;
inline constexpr ULONG FILE_HIDDEN = 0x0002;
inline constexpr ULONG FILE_SYSTEM = 0x0004;
inline constexpr ULONG FILE_DIRECTORY = 0x0010;
inline constexpr ULONG FILE_ARCHIVED = 0x0020;

// Information level of FILEFINDBUF3 and FILESTATUS3.
inline constexpr ULONG FIL_STANDARD = 1;

// DosOpen: what to do when the file exists (low nibble) or not (high nibble, 0: fail).
inline constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
inline constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
// DosOpen: access, sharing and error-reporting bits of the open mode.
inline constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
inline constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
inline constexpr ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
inline constexpr ULONG OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;
// DosOpen: action reported for a file that was opened as it existed.
inline constexpr ULONG FILE_EXISTED = 0x0001;
