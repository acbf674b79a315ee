// The seven file services through which the command reaches the file system. Each returns an
// APIRET: NO_ERROR for success, otherwise one of the codes of platform/result_codes.h. A
// service that fails leaves every output argument as it was, unless its contract says
// otherwise. A file handle (HFILE in platform/doscalls.h) is a ULONG.
//
// These declarations have more than one implementation, chosen at link time: each system's
// backend (platform/posix, platform/windows) for the command itself, and scripted stand-ins
// for the tests of the walk and for the fuzzers. Every implementation includes this header,
// so that the compiler checks each definition against its declaration.
#pragma once

#include "platform/dos_constants.h"
#include "platform/records.h"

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
APIRET DosOpen(const char* pszFileName, ULONG* pHf, ULONG* pulAction, ULONG cbFile,
               ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, void* peaop2);

// Fills `pInfo`, a FILESTATUS3 of `cbInfoBuf` bytes at level `ulInfoLevel`, from the open file
// `hf`. The file is not changed.
APIRET DosQueryFileInfo(ULONG hf, ULONG ulInfoLevel, void* pInfo, ULONG cbInfoBuf);

// Stores the three stamp pairs of `pInfoBuf`, a FILESTATUS3 of `cbInfoBuf` bytes at level
// `ulInfoLevel`, on the open file `hf`.
APIRET DosSetFileInfo(ULONG hf, ULONG ulInfoLevel, void* pInfoBuf, ULONG cbInfoBuf);

// Closes the file `hFile` and releases the sharing it held. The handle is invalid afterwards,
// whatever the result.
APIRET DosClose(ULONG hFile);
