// The result codes of the file services: NO_ERROR (0) for success, otherwise an ERROR_* code.
// They are the same numbers as the system's own error codes on Windows, whose headers define
// them as macros; there those are the ones used, so that the system's headers and these can be
// included together.
#pragma once

#ifdef _WIN32
#include <winerror.h>
#else
#include "platform/records.h"

inline constexpr APIRET NO_ERROR = 0;
inline constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
inline constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
inline constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr APIRET ERROR_ACCESS_DENIED = 5;
inline constexpr APIRET ERROR_INVALID_HANDLE = 6;
inline constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr APIRET ERROR_NO_MORE_FILES = 18;
inline constexpr APIRET ERROR_WRITE_PROTECT = 19;
inline constexpr APIRET ERROR_WRITE_FAULT = 29;
inline constexpr APIRET ERROR_GEN_FAILURE = 31;
inline constexpr APIRET ERROR_SHARING_VIOLATION = 32;
inline constexpr APIRET ERROR_NOT_SUPPORTED = 50;
inline constexpr APIRET ERROR_NETNAME_DELETED = 64;
inline constexpr APIRET ERROR_INVALID_PARAMETER = 87;
inline constexpr APIRET ERROR_OPEN_FAILED = 110;
inline constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
inline constexpr APIRET ERROR_DISK_FULL = 112;
inline constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;
#endif
