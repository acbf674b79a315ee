// The search services on Windows: the entries of one directory that match a name pattern.
//
// Contract of this implementation:
// The result codes are the system's own (its headers define them; see result_codes.h).
// - The pattern splits after its last "/", "\" or ":" into a directory, taken literally (none:
//   the current directory), and a name pattern in which only "*" and "?" are wildcards.
//   Matching ignores case, as the system does, and looks at long names only: an entry never
//   matches through its 8.3 short name. A final ".*" also matches names without that dot, so
//   that "*.*" matches every name, and a final "." names without an extension ("*." matches
//   "README"), as at this system's command prompt.
// - The directory is searched in the verbatim form of its absolute path (text.h), so that the
//   names delivered are those on disk and no length limit of paths applies.
// - Directories never qualify. Entries with the hidden or the system attribute qualify only
//   when FILE_HIDDEN or FILE_SYSTEM is asked for.
// - A name pattern without wildcards is looked up directly; no such file gives
//   ERROR_FILE_NOT_FOUND. With wildcards the directory is read one entry per call, and a
//   pattern that matches nothing gives ERROR_NO_MORE_FILES. Other failures return the
//   system's own code: ERROR_PATH_NOT_FOUND for a missing directory, for example, and for a
//   directory part that names a file.
// - Of a found entry the name (UTF-8, an unpaired surrogate carried losslessly) and the
//   attributes are filled in; its stamps and sizes
//   are zero. Every name the system allows (255 UTF-16 units) fits the record; a longer one
//   would end the search with ERROR_BUFFER_OVERFLOW.
#include <windows.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/backend/argument_checks.h"
#include "platform/backend/frame.h"
#include "platform/backend/handle_table.h"
#include "platform/backend/name_match.h"
#include "platform/file_services.h"
#include "platform/path_rules.h"
#include "platform/result_codes.h"
#include "platform/windows/text.h"

namespace {

struct Search {
    bool open = false;
    HANDLE find = INVALID_HANDLE_VALUE;  // none for a literal name
    std::wstring foldedPattern;
    DWORD unwanted = 0;  // attributes that disqualify an entry
    WIN32_FIND_DATAW pending{};
    bool hasPending = false;

    bool InUse() const { return open; }
    bool Streams() const { return find != INVALID_HANDLE_VALUE; }
};

HandleTable<Search, 8> gSearches;

APIRET Deliver(const WIN32_FIND_DATAW& data, void* buffer, ULONG* count) {
    const ULONG attributes = data.dwFileAttributes & (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM |
                                                      FILE_DIRECTORY | FILE_ARCHIVED);
    return DeliverEntry(Utf8FromWide(data.cFileName), attributes, buffer, count)
               ? static_cast<APIRET>(NO_ERROR)
               : static_cast<APIRET>(ERROR_BUFFER_OVERFLOW);
}

// A pattern's final ".*" also matches a name without that dot: "*.*" is every name on this
// system, as its own search and its command prompt have it, and scripts rely on that. A final
// "." alone stands for "no extension", as at the command prompt: "*." matches "README" and
// "a" (and a name that really ends in a dot), never "a.txt".
bool MatchesHere(std::wstring_view name, std::wstring_view pattern) {
    if (MatchesPattern<wchar_t>(name, pattern)) {
        return true;
    }
    if (pattern.ends_with(L".*")) {
        return MatchesPattern<wchar_t>(name, pattern.substr(0, pattern.size() - 2));
    }
    return pattern.size() > 1 && pattern.ends_with(L'.') &&
           name.find(L'.') == std::wstring_view::npos &&
           MatchesPattern<wchar_t>(name, pattern.substr(0, pattern.size() - 1));
}

// The answer to a search whose directory could not be read with `error`: a directory part
// that names a file rather than a directory (the system says only that the name is invalid)
// is a path not found, like one that does not exist.
APIRET DirectoryFailure(std::string_view directory, DWORD error) {
    std::optional<std::wstring> path = VerbatimPath(directory, "");
    if (!directory.empty() && path.has_value()) {
        if (path->size() > 1 && path->back() == L'\\') {
            path->pop_back();
        }
        const DWORD attributes = GetFileAttributesW(path->c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return ERROR_PATH_NOT_FOUND;
        }
    }
    return error;
}

bool Qualifies(const WIN32_FIND_DATAW& data, DWORD unwanted) {
    return (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | unwanted)) == 0;
}

APIRET NextMatch(Search& search, void* buffer, ULONG* count) {
    for (;;) {
        if (!search.hasPending) {
            if (FindNextFileW(search.find, &search.pending) == 0) {
                const DWORD error = GetLastError();
                return error == ERROR_NO_MORE_FILES ? ERROR_NO_MORE_FILES : error;
            }
        }
        search.hasPending = false;
        const WIN32_FIND_DATAW& data = search.pending;
        if (Qualifies(data, search.unwanted) &&
            MatchesHere(FoldedForComparison(data.cFileName), search.foldedPattern)) {
            return Deliver(data, buffer, count);
        }
    }
}

// Finds the first match of a search made ready in `search`: the one entry of a literal name, or
// the first qualifying entry of the directory, which the search then goes on reading.
APIRET StartSearch(Search& search, std::string_view directory, std::string_view name, bool literal,
                   void* buffer, ULONG* count) {
    WIN32_FIND_DATAW data{};
    if (literal) {
        // One lookup. The system may have found the entry by its short name; only an entry
        // whose long name is the one asked for counts.
        const std::optional<std::wstring> path = VerbatimPath(directory, name);
        if (!path.has_value()) {
            return ERROR_INVALID_NAME;
        }
        const HANDLE find = FindFirstFileExW(path->c_str(), FindExInfoBasic, &data,
                                             FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND
                       ? ERROR_FILE_NOT_FOUND
                       : DirectoryFailure(directory, error);
        }
        FindClose(find);
        if (name.empty() || !Qualifies(data, search.unwanted) ||
            FoldedForComparison(data.cFileName) != search.foldedPattern) {
            return ERROR_FILE_NOT_FOUND;
        }
        return Deliver(data, buffer, count);
    }
    const std::optional<std::wstring> all = VerbatimPath(directory, "*");
    if (!all.has_value()) {
        return ERROR_INVALID_NAME;
    }
    const HANDLE find = FindFirstFileExW(all->c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? ERROR_NO_MORE_FILES
                                             : DirectoryFailure(directory, error);
    }
    search.find = find;
    search.pending = data;
    search.hasPending = true;
    const APIRET rc = NextMatch(search, buffer, count);
    if (rc != NO_ERROR) {
        FindClose(find);
    }
    return rc;
}

}  // namespace

APIRET DosFindFirst(const char* pszFileSpec, HDIR* phdir, ULONG flAttribute, void* pfindbuf,
                    ULONG cbBuf, ULONG* pcFileNames, ULONG ulInfoLevel) {
    const SlotFound<Search> found =
        SlotForSearch(gSearches, phdir, ulInfoLevel, pfindbuf, cbBuf, pcFileNames);
    if (found.slot == nullptr) {
        return found.rc;
    }
    const std::string_view pattern(pszFileSpec);
    const std::size_t nameStart = DirectoryPartLength(pattern);
    const std::optional<std::wstring> name = WideFromUtf8(pattern.substr(nameStart));
    if (!name.has_value()) {
        return ERROR_INVALID_NAME;
    }
    // The search is made up here and only committed to its slot once it has a first match.
    Search search;
    search.unwanted = ((flAttribute & FILE_HIDDEN) != 0 ? 0 : FILE_ATTRIBUTE_HIDDEN) |
                      ((flAttribute & FILE_SYSTEM) != 0 ? 0 : FILE_ATTRIBUTE_SYSTEM);
    search.foldedPattern = FoldedForComparison(*name);
    const APIRET rc = StartSearch(search, pattern.substr(0, nameStart), pattern.substr(nameStart),
                                  !HasWildcardsIn<wchar_t>(*name), pfindbuf, pcFileNames);
    if (rc != NO_ERROR) {
        return rc;
    }
    search.open = true;
    *found.slot = search;
    *phdir = gSearches.HandleOf(*found.slot);
    return NO_ERROR;
}

APIRET DosFindNext(HDIR hDir, void* pfindbuf, ULONG cbfindbuf, ULONG* pcFilenames) {
    return FindNextIn(gSearches, hDir, pfindbuf, cbfindbuf, pcFilenames,
                      [=](Search& search) { return NextMatch(search, pfindbuf, pcFilenames); });
}

APIRET DosFindClose(HDIR hDir) {
    return FindCloseIn(gSearches, hDir, [](Search& search) {
        if (search.find != INVALID_HANDLE_VALUE) {
            FindClose(search.find);
        }
    });
}
