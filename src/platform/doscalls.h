// The seven file services through which the command reaches the file system, with their
// constants. Each service returns an APIRET: NO_ERROR (0) for success, otherwise one of the
// ERROR_* codes below. A service that fails leaves every output argument as it was, unless its
// contract says otherwise.
//
// These declarations have more than one implementation, chosen at link time: the system's
// backend for the command itself, and a scripted stand-in for the tests of the walk.
#pragma once

#include "platform/dos_constants.h"
#include "platform/records.h"

// File handle.
using HFILE = ULONG;

// Result codes. They are the same numbers as the system's own error codes on Windows, whose
// headers define them as macros; a translation unit that includes those headers does not
// include this one.
inline constexpr APIRET NO_ERROR = 0;
inline constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
inline constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
inline constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr APIRET ERROR_ACCESS_DENIED = 5;
inline constexpr APIRET ERROR_INVALID_HANDLE = 6;
inline constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr APIRET ERROR_NO_MORE_FILES = 18;
inline constexpr APIRET ERROR_WRITE_PROTECT = 19;
inline constexpr APIRET ERROR_GEN_FAILURE = 31;
inline constexpr APIRET ERROR_SHARING_VIOLATION = 32;
inline constexpr APIRET ERROR_NOT_SUPPORTED = 50;
inline constexpr APIRET ERROR_INVALID_PARAMETER = 87;
inline constexpr APIRET ERROR_OPEN_FAILED = 110;
inline constexpr APIRET ERROR_DISK_FULL = 112;
inline constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;

// Starts a search for the directory entries that match `pszFileSpec` and delivers the first.
// `*phdir` must be HDIR_CREATE; on success it receives the new search's handle. `flAttribute`
// names the kinds of entry wanted beyond normal files (FILE_HIDDEN, FILE_SYSTEM,
// FILE_DIRECTORY); `pfindbuf` is a FILEFINDBUF3 of `cbBuf` bytes at level `ulInfoLevel`
// (FIL_STANDARD); `*pcFileNames` is how many entries are wanted and receives how many came.
// Results: 0 with the first match in the buffer; ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_NO_MORE_FILES (nothing matches) or another code, and then no search is open.
APIRET DosFindFirst(const char* pszFileSpec, HDIR* phdir, ULONG flAttribute, void* pfindbuf,
                    ULONG cbBuf, ULONG* pcFileNames, ULONG ulInfoLevel);

// Delivers the next match of the search `hDir` into `pfindbuf`. Results: 0 with the match;
// ERROR_NO_MORE_FILES once the matches are used up (the search stays open until DosFindClose);
// ERROR_INVALID_HANDLE or another code.
APIRET DosFindNext(HDIR hDir, void* pfindbuf, ULONG cbfindbuf, ULONG* pcFilenames);

// Ends the search `hDir` and releases what it holds.
APIRET DosFindClose(HDIR hDir);

// Opens the existing file `pszFileName`. `cbFile` and `ulAttribute` apply only to a file being
// created, which the command never asks for; `fsOpenFlags` says what to do when the file exists
// or not; `fsOpenMode` the access, the sharing denied to other openers and the error-reporting
// mode; `peaop2` extended attributes to attach (null: none). On success `*pHf` receives the
// handle and `*pulAction` the action taken. The file is held with the sharing asked for until
// DosClose.
APIRET DosOpen(const char* pszFileName, HFILE* pHf, ULONG* pulAction, ULONG cbFile,
               ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, void* peaop2);

// Fills `pInfo`, a FILESTATUS3 of `cbInfoBuf` bytes at level `ulInfoLevel`, from the open file
// `hf`. The file is not changed.
APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, void* pInfo, ULONG cbInfoBuf);

// Stores the three stamp pairs of `pInfoBuf`, a FILESTATUS3 of `cbInfoBuf` bytes at level
// `ulInfoLevel`, on the open file `hf`.
APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, void* pInfoBuf, ULONG cbInfoBuf);

// Closes the file `hFile` and releases the sharing it held. The handle is invalid afterwards,
// whatever the result.
APIRET DosClose(HFILE hFile);
