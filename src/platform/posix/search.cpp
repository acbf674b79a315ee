// The search services: the entries of one directory that match a name pattern.
//
// Contract of this system's implementation:
// - The pattern splits at its last "/" into a directory, taken literally (none: the current
//   directory), and a name pattern in which only "*" and "?" are wildcards (name_match.h).
// - Only regular files qualify; a symbolic link qualifies when it leads to one. A name that
//   begins with "." qualifies only when the name pattern begins with "." or FILE_HIDDEN is asked
//   for. Directories never qualify, whatever the attribute word asks.
// - A name pattern without wildcards is looked up directly; no such regular file gives
//   ERROR_FILE_NOT_FOUND. With wildcards the directory is streamed, one entry per call, in its
//   own order, and a pattern that matches nothing gives ERROR_NO_MORE_FILES. A directory that
//   does not exist, or a path part that is no directory, gives ERROR_PATH_NOT_FOUND.
// - Of a found entry only the name is filled in (cchName, achName) and the attributes say
//   FILE_ARCHIVED; its stamps and sizes are zero, so that a search costs no file status reads
//   beyond those needed to follow links.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/argument_checks.h"
#include "platform/doscalls.h"
#include "platform/handle_table.h"
#include "platform/name_match.h"
#include "platform/path_rules.h"
#include "platform/posix/errors.h"
#include "platform/posix/searched_directory.h"

namespace {

struct Search {
    bool open = false;
    DIR* directory = nullptr;  // null for a literal name, delivered by DosFindFirst alone
    std::string prefix;        // the pattern's directory part, up to and including its "/"
    std::string namePattern;
    bool includeHidden = false;

    bool InUse() const { return open; }
};

HandleTable<Search, 8> gSearches;

void Deliver(std::string_view name, void* buffer, ULONG* count) {
    FILEFINDBUF3 entry{};
    entry.attrFile = FILE_ARCHIVED;
    entry.cchName = static_cast<UCHAR>(name.size());
    std::memcpy(entry.achName, name.data(), name.size());
    std::memcpy(buffer, &entry, sizeof(entry));
    *count = 1;
}

bool IsRegularFileAt(int directoryFd, const char* name) {
    struct stat status {};
    return fstatat(directoryFd, name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

// Reads on in the directory to the next qualifying entry. NO_ERROR with the entry delivered,
// ERROR_NO_MORE_FILES at its end, or the code of a failed read.
APIRET NextMatch(Search& search, void* buffer, ULONG* count) {
    const int directoryFd = dirfd(search.directory);
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(search.directory);
        if (entry == nullptr) {
            return errno == 0 ? ERROR_NO_MORE_FILES : CodeFromErrno(errno);
        }
        const std::string_view name(entry->d_name);
        if (!search.includeHidden && IsHiddenName(name)) {
            continue;
        }
        if (!MatchesNamePattern(name, search.namePattern)) {
            continue;
        }
        const bool regular =
            entry->d_type == DT_REG || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
                                        IsRegularFileAt(directoryFd, entry->d_name));
        if (!regular || name.size() >= CCHMAXPATHCOMP) {
            continue;
        }
        Deliver(name, buffer, count);
        return NO_ERROR;
    }
}

// Why a directory could not be used: missing or not a directory, or another failure.
APIRET DirectoryFailure(int error) {
    return (error == ENOENT || error == ENOTDIR) ? ERROR_PATH_NOT_FOUND : CodeFromErrno(error);
}

// A name without wildcards: one lookup, never a scan of the directory.
APIRET FindLiteral(const std::string& pattern, const std::string& directory, std::string_view name,
                   void* buffer, ULONG* count) {
    struct stat status {};
    if (stat(pattern.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode) || name.empty() || name.size() >= CCHMAXPATHCOMP) {
            return ERROR_FILE_NOT_FOUND;
        }
        Deliver(name, buffer, count);
        return NO_ERROR;
    }
    const int error = errno;
    if (error != ENOENT) {
        return DirectoryFailure(error);
    }
    struct stat directoryStatus {};
    if (stat(directory.empty() ? "." : directory.c_str(), &directoryStatus) != 0) {
        return DirectoryFailure(errno);
    }
    return S_ISDIR(directoryStatus.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace

APIRET DosFindFirst(const char* pszFileSpec, HDIR* phdir, ULONG flAttribute, void* pfindbuf,
                    ULONG cbBuf, ULONG* pcFileNames, ULONG ulInfoLevel) {
    if (!IsNewSearch(phdir, ulInfoLevel, pfindbuf, cbBuf, pcFileNames)) {
        return ERROR_INVALID_PARAMETER;
    }
    Search* slot = gSearches.Free();
    if (slot == nullptr) {
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    const std::string pattern(pszFileSpec);
    const std::size_t nameStart = DirectoryPartLength(pattern);
    const std::string directory = pattern.substr(0, nameStart);
    const std::string_view name = std::string_view(pattern).substr(nameStart);

    slot->includeHidden = (flAttribute & FILE_HIDDEN) != 0 || IsHiddenName(name);
    if (!HasWildcards(name)) {
        const APIRET rc = FindLiteral(pattern, directory, name, pfindbuf, pcFileNames);
        if (rc == NO_ERROR) {
            slot->open = true;
            slot->directory = nullptr;
            *phdir = gSearches.HandleOf(*slot);
        }
        return rc;
    }
    DIR* stream = opendir(directory.empty() ? "." : directory.c_str());
    if (stream == nullptr) {
        return DirectoryFailure(errno);
    }
    slot->directory = stream;
    slot->prefix = directory;
    slot->namePattern.assign(name);
    const APIRET rc = NextMatch(*slot, pfindbuf, pcFileNames);
    if (rc != NO_ERROR) {
        closedir(stream);
        slot->directory = nullptr;
        return rc;
    }
    slot->open = true;
    *phdir = gSearches.HandleOf(*slot);
    return NO_ERROR;
}

APIRET DosFindNext(HDIR hDir, void* pfindbuf, ULONG cbfindbuf, ULONG* pcFilenames) {
    Search* search = gSearches.Find(hDir);
    if (search == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (!IsSearchBuffer(pfindbuf, cbfindbuf, pcFilenames)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (search->directory == nullptr) {
        return ERROR_NO_MORE_FILES;
    }
    return NextMatch(*search, pfindbuf, pcFilenames);
}

APIRET DosFindClose(HDIR hDir) {
    Search* search = gSearches.Find(hDir);
    if (search == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (search->directory != nullptr) {
        closedir(search->directory);
        search->directory = nullptr;
    }
    search->open = false;
    return NO_ERROR;
}

int OpenInSearchedDirectory(const char* path, int flags) {
    const std::string_view wanted(path);
    for (const Search& search : gSearches.Slots()) {
        if (!search.open || search.directory == nullptr ||
            wanted.compare(0, search.prefix.size(), search.prefix) != 0) {
            continue;
        }
        const std::string_view name = wanted.substr(search.prefix.size());
        if (!name.empty() && name.find('/') == std::string_view::npos) {
            return openat(dirfd(search.directory), path + search.prefix.size(), flags);
        }
    }
    return open(path, flags);
}
