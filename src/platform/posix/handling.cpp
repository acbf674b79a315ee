// The handling of each device's files, judged by its file system's type (the magic number of
// statfs) and, where the type leaves it open, a probe of one of its files.
#include "platform/posix/handling.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// The file systems known to store every instant of the packed words' range to the second, and
// every other stamp as it is handed back, to the nanosecond.
constexpr std::array<std::uint32_t, 8> kExactFileSystems{
    0xEF53U,      // ext2, ext3, ext4
    0x58465342U,  // XFS
    0x9123683EU,  // Btrfs
    0x01021994U,  // tmpfs
    0x858458F6U,  // ramfs
    0xF2F52010U,  // F2FS
    0x2FC12FC1U,  // ZFS
    0xCA451A4EU,  // bcachefs
};
// The kernel's own drivers that honour a time left out but may store another instant than
// the one asked for, and the network clients that hand a time left out on as such (the server
// keeps its own).
constexpr std::array<std::uint32_t, 8> kOmitFileSystems{
    0x4D44U,      // msdos, vfat
    0x3434U,      // nilfs2
    0x2011BAB0U,  // exFAT
    0x7366746EU,  // ntfs3
    0x794C7630U,  // overlay
    0x6969U,      // NFS
    0xFF534D42U,  // SMB (cifs)
    0xFE534D42U,  // SMB (smb3)
};
constexpr std::uint32_t kFatFileSystem = 0x4D44U;
constexpr std::uint32_t kNilfs2FileSystem = 0x3434U;
constexpr std::uint32_t kFuseFileSystem = 0x65735546U;

template <std::size_t N>
bool OneOf(const std::array<std::uint32_t, N>& types, std::uint32_t type) {
    for (const std::uint32_t known : types) {
        if (type == known) {
            return true;
        }
    }
    return false;
}

bool IsSmb(std::uint32_t type) {
    return type == 0xFF534D42U || type == 0xFE534D42U;
}

}  // namespace

bool MountNamesAMedium(std::string_view type, MountSource source) {
    if (source != MountSource::Other) {
        return true;
    }
    const std::size_t dot = type.find('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view subtype = type.substr(dot + 1);
    for (const std::string_view fat : {"exfat", "exfat-fuse", "fat", "vfat", "msdos", "fusefat"}) {
        if (subtype == fat) {
            return true;
        }
    }
    return false;
}

namespace {

// The next field of a mount table line from `at` (fields are separated by one space), or an
// empty view at its end.
std::string_view NextField(std::string_view line, std::size_t& at) {
    if (at >= line.size()) {
        return {};
    }
    const std::size_t end = std::min(line.find(' ', at), line.size());
    const std::string_view field = line.substr(at, end - at);
    at = end + 1;
    return field;
}

// Whether `text` at `at` holds an escape of the mount table: a backslash and three octal digits,
// which the kernel writes for a space, a tab, a newline and a backslash.
bool EscapeAt(std::string_view text, std::size_t at) {
    return text[at] == '\\' && at + 3 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '3' &&
           text[at + 2] >= '0' && text[at + 2] <= '7' && text[at + 3] >= '0' && text[at + 3] <= '7';
}

// `field` with its escapes undone into `out`, `size` bytes with the NUL; false when it does
// not fit.
bool Unescape(std::string_view field, char* out, std::size_t size) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (length + 1 >= size) {
            return false;
        }
        if (EscapeAt(field, i)) {
            out[length++] = static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                              (field[i + 3] - '0'));
            i += 3;
        } else {
            out[length++] = field[i];
        }
    }
    if (size == 0) {
        return false;
    }
    out[length] = '\0';
    return true;
}

}  // namespace

bool ReadMountLine(std::string_view line, std::uint32_t major, std::uint32_t minor,
                   std::string_view& type, char* source, std::size_t size) {
    std::size_t at = 0;
    NextField(line, at);  // mount id
    NextField(line, at);  // parent id
    std::array<char, 24> device{};
    const int length =
        std::snprintf(device.data(), device.size(), "%lu:%lu", static_cast<unsigned long>(major),
                      static_cast<unsigned long>(minor));
    if (length <= 0 ||
        NextField(line, at) != std::string_view(device.data(), static_cast<std::size_t>(length))) {
        return false;
    }
    // Past the root, the mount point, its options and the optional fields to the separator.
    for (std::string_view field = NextField(line, at); field != "-"; field = NextField(line, at)) {
        if (field.empty()) {
            return false;
        }
    }
    type = NextField(line, at);
    return !type.empty() && Unescape(NextField(line, at), source, size);
}

bool NeedsNtfsProbe(std::uint32_t type) {
    return !OneOf(kExactFileSystems, type) && !OneOf(kOmitFileSystems, type);
}

Handling HandlingFor(const FileSystemFacts& facts) {
    const std::uint32_t type = facts.type;
    Handling handling;
    handling.exactTo2038 = OneOf(kExactFileSystems, type);
    handling.untouched = handling.exactTo2038 || OneOf(kOmitFileSystems, type) ? Untouched::Omitted
                                                                               : Untouched::AsRead;
    handling.accessDayOnly = type == kFatFileSystem;
    handling.keepsNoAccess = type == kNilfs2FileSystem;
    if (IsSmb(type)) {
        handling.locks = Locks::RecordOnly;
        handling.accessShownAtLeastWrite = true;
        handling.creation = &SmbCreationWay();
    } else if (facts.offersNtfsCreation && NeedsNtfsProbe(type)) {
        handling.creation = &NtfsCreationWay();
    }
    // A driver in user space that serves a medium (its device is a block device's, or its
    // mount names one) and offers no NTFS attribute is of the FAT family.
    handling.fatInUserSpace = type == kFuseFileSystem &&
                              (facts.onBlockDevice || facts.mountNamesAMedium) &&
                              handling.creation == nullptr;
    return handling;
}

namespace {

// Whether the mount of the device `major`:`minor` names a medium, by the mount table; false
// where the table cannot be read (no /proc), which leaves the block device as the only sign.
bool MountOfDeviceNamesAMedium(std::uint32_t major, std::uint32_t minor) {
    std::FILE* const table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) {
        return false;
    }
    bool names = false;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    std::array<char, PATH_MAX> source{};
    while ((length = getline(&line, &capacity, table)) > 0) {
        std::string_view type;
        const std::string_view text(line, static_cast<std::size_t>(length));
        if (ReadMountLine(text.substr(0, text.find('\n')), major, minor, type, source.data(),
                          source.size())) {
            struct stat kind {};
            MountSource sourceKind = MountSource::Other;
            if (source[0] == '/' && stat(source.data(), &kind) == 0) {
                sourceKind = S_ISREG(kind.st_mode)   ? MountSource::ImageFile
                             : S_ISBLK(kind.st_mode) ? MountSource::BlockDevice
                                                     : MountSource::Other;
            }
            names = MountNamesAMedium(type, sourceKind);
            break;
        }
    }
    std::free(line);
    std::fclose(table);
    return names;
}

}  // namespace

const Handling& HandlingOf(int fd, std::uint32_t major, std::uint32_t minor) {
    static bool judged = false;
    static std::uint32_t judgedMajor = 0;
    static std::uint32_t judgedMinor = 0;
    static Handling judgement;
    if (!judged || major != judgedMajor || minor != judgedMinor) {
        FileSystemFacts facts;
        struct statfs fs {};
        if (fstatfs(fd, &fs) == 0) {
            facts.type = static_cast<std::uint32_t>(fs.f_type);
        }
        facts.onBlockDevice = major != 0;
        if (facts.type == kFuseFileSystem && !facts.onBlockDevice) {
            facts.mountNamesAMedium = MountOfDeviceNamesAMedium(major, minor);
        }
        if (NeedsNtfsProbe(facts.type)) {
            struct timespec ignored {};
            facts.offersNtfsCreation = NtfsCreationWay().read(fd, ignored);
        }
        judgement = HandlingFor(facts);
        judged = true;
        judgedMajor = major;
        judgedMinor = minor;
    }
    return judgement;
}
