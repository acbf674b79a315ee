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
//   own order, and a pattern that matches nothing gives ERROR_NO_MORE_FILES. Only a read that
//   reports the directory's end ends it: a read that fails (a share whose connection was lost
//   and whose listing is gone answers ENOENT) gives its own code. A directory that
//   does not exist, or a path part that is no directory, gives ERROR_PATH_NOT_FOUND.
// - A qualifying entry whose name the search record cannot hold (CCHMAXPATHCOMP bytes with its
//   NUL, more than any file system here allows) ends the search with ERROR_BUFFER_OVERFLOW: a
//   match is never passed over without a word.
// - Of a found entry only the name is filled in (cchName, achName) and the attributes say
//   FILE_ARCHIVED; its stamps and sizes are zero, so that a search costs no file status reads
//   beyond those needed to follow links.
// - A search allocates once, in DosFindFirst (the pattern's parts, and for a streamed search
//   the buffer that one read of the directory fills); memory that cannot be had gives
//   ERROR_NOT_ENOUGH_MEMORY, never an abort.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/backend/argument_checks.h"
#include "platform/backend/frame.h"
#include "platform/backend/handle_table.h"
#include "platform/backend/name_match.h"
#include "platform/file_services.h"
#include "platform/path_rules.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_systems.h"
#include "platform/posix/handling.h"
#include "platform/posix/held_file.h"
#include "platform/posix/look_ahead.h"
#include "platform/posix/mounts.h"
#include "platform/posix/searched_directory.h"
#include "platform/posix/status.h"
#include "platform/posix/system_interfaces.h"
#include "platform/result_codes.h"

namespace {

// One read of a directory's entries by the system's getdents64 call, in its record: 64-bit
// inode and offset, then the record's length, the type and the name. glibc names them
// getdents64 and struct dirent64; musl has the same call and record as getdents and struct
// dirent (and the 64-bit names only under _LARGEFILE64_SOURCE, since 1.2.4).
#if defined(__GLIBC__)
using ListedEntry = struct dirent64;
ssize_t ReadListing(int directoryFd, char* into, std::size_t size) {
    return getdents64(directoryFd, into, size);
}
#else
using ListedEntry = struct dirent;
static_assert(sizeof(ListedEntry::d_ino) == 8 && offsetof(ListedEntry, d_name) == 19,
              "this C library's struct dirent is not the record of getdents64");
ssize_t ReadListing(int directoryFd, char* into, std::size_t size) {
    return getdents(directoryFd, reinterpret_cast<struct dirent*>(into), size);
}
#endif

// The bytes that one read of a directory may fill: some 1000 entries of names of 20 bytes.
constexpr std::size_t kListingSize = 32768;

struct Search {
    bool open = false;
    int directory = -1;  // -1 for a literal name, delivered by DosFindFirst alone
    // The search's one allocation, made with malloc so that running out of memory is an answer
    // and not an exception: for a streamed search first the listing, kListingSize bytes of
    // directory entries as the last read left them (`listed` bytes, the next at `next`), then
    // the pattern, split: its directory part (up to and including its last "/") and a NUL,
    // then the name pattern and a NUL.
    char* storage = nullptr;
    char* parts = nullptr;
    std::size_t listed = 0;
    std::size_t next = 0;
    std::size_t prefixLength = 0;
    bool includeHidden = false;
    // The mount of the directory's own entries, and that of the entry delivered last, whose
    // name is `delivered` (into the directory's own buffer, or the pattern): the file opened
    // next is judged by it before it is opened.
    MountKey directoryMount;
    bool directoryMountKnown = false;
    const char* delivered = nullptr;
    MountKey deliveredMount;
    bool deliveredMountKnown = false;
    // Whether the next matches are opened ahead (look_ahead.h), and how the directory's mount
    // locks them.
    bool looksAhead = false;
    Handling handling;
    std::size_t aheadAt = 0;  // in the listing: the entries before it were asked for already

    bool InUse() const { return open; }
    bool Streams() const { return directory >= 0; }
    std::string_view Prefix() const { return {parts, prefixLength}; }
    const char* Directory() const { return prefixLength == 0 ? "." : parts; }
    std::string_view NamePattern() const { return parts + prefixLength + 1; }
};

HandleTable<Search, 8> gSearches;

// What an entry of a listing whose type the listing did not tell (or a link) leads to.
enum class EntryKind : std::uint8_t {
    Regular,  // a regular file, whose mount is given
    Other,    // anything else, or nothing that can be reached: passed over
    // Its status could not be read for another reason than that (a share that stopped
    // answering, a failing disk, a directory on its way that may not be searched), with errno
    // set: the search fails with it, since a file passed over for it would be left unchanged
    // while the run ends as if it had none.
    Unreadable,
};

// What the entry `name` leads to, with the mount it is on where it is a regular file. Gone
// since the listing, or a link that leads nowhere or loops: no file to change. A link into a
// directory this process may not search may lead to a file as well as to none, so that it is
// told as the refusal it meets, never passed over.
EntryKind KindAt(int directoryFd, const char* name, MountKey& mount) {
    struct statx status {};
    if (ReadStatus(directoryFd, name, 0, STATX_TYPE | MountIdMask(), status) != 0) {
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG
                   ? EntryKind::Other
                   : EntryKind::Unreadable;
    }
    if (!S_ISREG(status.stx_mode)) {
        return EntryKind::Other;
    }
    mount = MountKeyOf(status);
    return EntryKind::Regular;
}

// Asks for the next matches in what the last read of the directory listed to be opened ahead,
// as far as there are slots for them; each entry is looked at once. An entry of no reported
// type is looked at by the worker; one that is a link or anything but a regular file is left
// to its turn.
// Each is opened with the flags that the open of its turn takes for the walk's write-only open
// (file.cpp's DosOpen; only for reading where the mount asks so); one opened ahead with other
// flags is not handed out.
void OpenNextAhead(Search& search) {
    for (std::size_t at = std::max(search.next, search.aheadAt); at < search.listed;) {
        const auto* entry = reinterpret_cast<const ListedEntry*>(search.storage + at);
        const std::string_view name(entry->d_name);
        const bool qualifies = (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) &&
                               (search.includeHidden || !IsHiddenName(name)) &&
                               MatchesNamePattern(name, search.NamePattern());
        if (qualifies && !OpenAhead(search.directory, search.directoryMount, entry->d_name,
                                    entry->d_type == DT_REG,
                                    HeldOpenFlags(O_WRONLY, search.handling), search.handling)) {
            return;
        }
        at += entry->d_reclen;
        search.aheadAt = at;
    }
}

// Reads on in the directory to the next qualifying entry. NO_ERROR with the entry delivered,
// ERROR_NO_MORE_FILES at its end, or the code of a failed read.
APIRET NextMatch(Search& search, void* buffer, ULONG* count) {
    const int directoryFd = search.directory;
    for (;;) {
        if (search.next >= search.listed) {
            // The C library's reading of a directory takes a read that fails with ENOENT for
            // its end; here only an empty read is the end. On a share, that failure of a
            // directory held open is the listing lost with the connection: the SMB client
            // answers so once it has reconnected, the server's search being gone.
            const ssize_t got = ReadListing(directoryFd, search.storage, kListingSize);
            if (got < 0) {
                return search.handling.remote && errno == ENOENT ? ERROR_NETNAME_DELETED
                                                                 : CodeOn(search.handling, errno);
            }
            if (got == 0) {
                return ERROR_NO_MORE_FILES;
            }
            search.listed = static_cast<std::size_t>(got);
            search.next = 0;
            search.aheadAt = 0;
        }
        const auto* entry = reinterpret_cast<const ListedEntry*>(search.storage + search.next);
        search.next += entry->d_reclen;
        const std::string_view name(entry->d_name);
        if (!search.includeHidden && IsHiddenName(name)) {
            continue;
        }
        if (!MatchesNamePattern(name, search.NamePattern())) {
            continue;
        }
        // An entry that may have been asked for ahead (OpenNextAhead) and is passed over below
        // gives up its slot.
        const bool askedAhead =
            search.looksAhead && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN);
        // An entry that is a regular file is on the directory's mount; the file that a link
        // leads to is looked at anyway, and tells its own.
        MountKey mount = search.directoryMount;
        bool mountKnown = search.directoryMountKnown;
        bool regular = entry->d_type == DT_REG;
        if (!regular && (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)) {
            const EntryKind kind = KindAt(directoryFd, entry->d_name, mount);
            if (kind == EntryKind::Unreadable) {
                return CodeOn(search.handling, errno);
            }
            regular = kind == EntryKind::Regular;
            mountKnown = regular;
        }
        if (regular) {
            search.delivered = entry->d_name;
            search.deliveredMount = mount;
            search.deliveredMountKnown = mountKnown;
            if (!DeliverEntry(name, FILE_ARCHIVED, buffer, count)) {
                return ERROR_BUFFER_OVERFLOW;
            }
            if (search.looksAhead) {
                OpenNextAhead(search);
            }
            return NO_ERROR;
        }
        if (askedAhead) {
            ForgetOpenedAhead(directoryFd, entry->d_name);
        }
    }
}

// Why a directory could not be used: missing, not a directory (a symbolic link that loops
// leads to none), or another failure.
APIRET DirectoryFailure(int error) {
    return (error == ENOENT || error == ENOTDIR || error == ELOOP) ? ERROR_PATH_NOT_FOUND
                                                                   : CodeFromErrno(error);
}

// Why a name without wildcards could not be looked at (not as missing): a part of its path
// that is no directory, or the failure itself as its directory's mount tells it, so that a
// share that stopped answering is told as such, as it is for an entry of a listing.
APIRET LiteralFailure(const char* directory, int error) {
    struct statx status {};
    if (error == ENOTDIR || ReadStatus(AT_FDCWD, directory, 0, MountIdMask(), status) != 0) {
        return DirectoryFailure(error);
    }
    return CodeOn(HandlingBeforeOpen(MountKeyOf(status), directory), error);
}

// A name without wildcards: one lookup, never a scan of the directory.
APIRET FindLiteral(const char* pattern, Search& search, void* buffer, ULONG* count) {
    const std::string_view name = search.NamePattern();
    struct statx status {};
    if (ReadStatus(AT_FDCWD, pattern, 0, STATX_TYPE | MountIdMask(), status) == 0) {
        if (!S_ISREG(status.stx_mode) || name.empty()) {
            return ERROR_FILE_NOT_FOUND;
        }
        search.delivered = search.parts + search.prefixLength + 1;
        search.deliveredMount = MountKeyOf(status);
        search.deliveredMountKnown = true;
        return DeliverEntry(name, FILE_ARCHIVED, buffer, count) ? NO_ERROR : ERROR_BUFFER_OVERFLOW;
    }
    // A name that is missing, or a link that loops and so leads to no file, is not found when
    // its directory is there.
    const int error = errno;
    if (error != ENOENT && error != ELOOP) {
        return LiteralFailure(search.Directory(), error);
    }
    struct stat directoryStatus {};
    if (stat(search.Directory(), &directoryStatus) != 0) {
        return DirectoryFailure(errno);
    }
    return S_ISDIR(directoryStatus.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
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
    const std::string_view name = NamePart(pattern);
    const std::size_t listing = HasWildcards(name) ? kListingSize : 0;
    auto* storage = static_cast<char*>(std::malloc(listing + pattern.size() + 2));
    if (storage == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    char* const parts = storage + listing;
    std::memcpy(parts, pattern.data(), nameStart);
    parts[nameStart] = '\0';
    std::memcpy(parts + nameStart + 1, name.data(), name.size());
    parts[pattern.size() + 1] = '\0';
    Search search;
    search.storage = storage;
    search.parts = parts;
    search.prefixLength = nameStart;
    search.includeHidden = (flAttribute & FILE_HIDDEN) != 0 || IsHiddenName(name);

    APIRET rc = NO_ERROR;
    if (!HasWildcards(name)) {
        rc = FindLiteral(pszFileSpec, search, pfindbuf, pcFileNames);
    } else if ((search.directory = open(search.Directory(),
                                        O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC)) < 0) {
        rc = DirectoryFailure(errno);
    } else {
        struct statx directory {};
        if (ReadStatus(search.directory, "", AT_EMPTY_PATH, MountIdMask(), directory) == 0) {
            search.directoryMount = MountKeyOf(directory);
            search.directoryMountKnown = true;
            // The directory's mount is judged now rather than at the first open, which
            // judges the same mount: whether its files are opened ahead depends on it.
            search.handling = HandlingBeforeOpen(search.directoryMount, search.Directory());
            // A file held ahead is checked at its turn by a status read past the kernel's
            // cache; where only the cached one can be read, each file is opened at its turn.
            search.looksAhead =
                search.handling.lookAhead && !StatusIsCachedOnly() && LookAheadDepth() > 0;
        }
        rc = NextMatch(search, pfindbuf, pcFileNames);
        if (rc != NO_ERROR) {
            DropOpenedAhead(search.directory);
            close(search.directory);
        }
    }
    if (rc != NO_ERROR) {
        std::free(storage);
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
        if (search.directory >= 0) {
            DropOpenedAhead(search.directory);
            close(search.directory);
        }
        std::free(search.storage);
    });
}

int OpenInSearchedDirectory(const char* path, int flags) {
    const std::string_view wanted(path);
    for (const Search& search : gSearches.Slots()) {
        if (!search.open || search.directory < 0 || !wanted.starts_with(search.Prefix())) {
            continue;
        }
        std::string_view name = wanted;
        name.remove_prefix(search.prefixLength);
        if (!name.empty() && name.find('/') == std::string_view::npos) {
            return openat(search.directory, path + search.prefixLength, flags);
        }
    }
    return open(path, flags);
}

bool TakeOpenedAheadForPath(const char* path, int flags, int& fd, struct statx& status) {
    const std::string_view wanted(path);
    for (const Search& search : gSearches.Slots()) {
        if (!search.open || !search.looksAhead || !wanted.starts_with(search.Prefix())) {
            continue;
        }
        std::string_view name = wanted;
        name.remove_prefix(search.prefixLength);
        if (!name.empty() && name.find('/') == std::string_view::npos) {
            return TakeOpenedAhead(search.directory, path + search.prefixLength, flags, fd, status);
        }
    }
    return false;
}

bool MountOfSearchedName(const char* path, MountKey& mount) {
    const std::string_view wanted(path);
    for (const Search& search : gSearches.Slots()) {
        if (!search.open || search.delivered == nullptr || !search.deliveredMountKnown ||
            !wanted.starts_with(search.Prefix())) {
            continue;
        }
        std::string_view name = wanted;
        name.remove_prefix(search.prefixLength);
        if (name == std::string_view(search.delivered)) {
            mount = search.deliveredMount;
            return true;
        }
    }
    return false;
}
