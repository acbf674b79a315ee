// Every exit status the command can return; the first failure of a run decides it.
#pragma once

enum ExitStatus : int {
    kExitSuccess = 0,            // the notice was printed, or every match was changed
    kExitUsage = 1,              // wrong number of arguments: the usage screen
    kExitFileNotFound = 2,       // first search: no such file
    kExitPathNotFound = 3,       // first search: no such directory
    kExitNoMatch = 4,            // first search: nothing matches
    kExitFindFirstFailed = 5,    // first search: any other failure
    kExitFindNextFailed = 6,     // continuing the search failed
    kExitBadDateField = 7,       // <datefield> is none of the keywords
    kExitFirstOpenFailed = 8,    // first match: opening failed
    kExitFirstSetFailed = 9,     // first match: writing its information failed
    kExitFirstCloseFailed = 10,  // first match: closing failed
    kExitLaterOpenFailed = 11,   // later match: opening failed
    kExitLaterQueryFailed = 12,  // later match: reading its information failed
    kExitLaterSetFailed = 13,    // later match: writing its information failed
    kExitLaterCloseFailed = 14,  // later match: closing failed
    kExitFirstQueryFailed = 15,  // first match: reading its information failed
    // Standard output did not take all of the license notice. Given only where the run would
    // otherwise report success: a failed run keeps the status of what failed.
    kExitOutputFailed = 16,
};
