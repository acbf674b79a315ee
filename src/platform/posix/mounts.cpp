// Which mount a file is on, and its type and source as the kernel tells them.
#include "platform/posix/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/posix/status.h"
#include "platform/posix/system_interfaces.h"

namespace {

// The next field of a mount table line from `at` (fields are separated by one space), or an
// empty view at its end.
std::string_view NextField(std::string_view line, std::size_t& at) {
    if (at >= line.size()) {
        return {};
    }
    const std::size_t end = std::min(line.find(' ', at), line.size());
    const std::string_view field(line.data() + at, end - at);
    at = end + 1;
    return field;
}

// Whether `field` is the decimal number `id`.
bool IsNumber(std::string_view field, std::uint64_t id) {
    if (field.empty() || field.size() > 20) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return value == id;
}

}  // namespace

bool ReadMountLine(std::string_view line, const MountKey& mount, std::string_view& type,
                   std::string_view& source) {
    std::size_t at = 0;
    const std::string_view id = NextField(line, at);
    NextField(line, at);  // the parent's id
    const std::string_view device = NextField(line, at);
    if (mount.hasId) {
        if (!IsNumber(id, mount.id)) {
            return false;
        }
    } else {
        const std::size_t colon = device.find(':');
        if (colon == std::string_view::npos ||
            !IsNumber(std::string_view(device.data(), colon), mount.major) ||
            !IsNumber(std::string_view(device.data() + colon + 1, device.size() - colon - 1),
                      mount.minor)) {
            return false;
        }
    }
    // Past the root, the mount point, its options and the optional fields, to the separator.
    for (std::string_view field = NextField(line, at); field != "-"; field = NextField(line, at)) {
        if (field.empty()) {
            return false;
        }
    }
    type = NextField(line, at);
    source = NextField(line, at);
    return !type.empty() && !source.empty();
}

bool FindMountLine(int fd, const MountKey& mount, char* buffer, std::size_t size,
                   MountFacts& facts) {
    std::size_t filled = 0;
    bool skipping = false;  // within a line longer than the buffer, which is passed over
    for (;;) {
        const ssize_t got = read(fd, buffer + filled, size - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // The table's end (a last line without its newline is judged too) or a failed read.
            std::string_view type;
            std::string_view source;
            if (got == 0 && !skipping && filled > 0 &&
                ReadMountLine(std::string_view(buffer, filled), mount, type, source)) {
                facts.type = type;
                facts.source = source;
                return true;
            }
            return false;
        }
        filled += static_cast<std::size_t>(got);
        std::size_t start = 0;
        for (;;) {
            const void* newline = std::memchr(buffer + start, '\n', filled - start);
            if (newline == nullptr) {
                break;
            }
            const std::size_t end =
                static_cast<std::size_t>(static_cast<const char*>(newline) - buffer);
            std::string_view type;
            std::string_view source;
            if (!skipping &&
                ReadMountLine(std::string_view(buffer + start, end - start), mount, type, source)) {
                facts.type = type;
                facts.source = source;
                return true;
            }
            skipping = false;
            start = end + 1;
        }
        if (start == 0 && filled == size) {
            skipping = true;  // no newline in a whole buffer: the rest of this line is dropped
            filled = 0;
        } else {
            std::memmove(buffer, buffer + start, filled - start);
            filled -= start;
        }
    }
}

namespace {

// The kernel's bits of the mount id, where the C library's headers have no name for them
// (musl's statx names the stamps' bits only).
#ifndef STATX_MNT_ID
constexpr unsigned STATX_MNT_ID = 0x1000U;  // Linux 5.8
#endif
#ifndef STATX_MNT_ID_UNIQUE
constexpr unsigned STATX_MNT_ID_UNIQUE = 0x4000U;  // Linux 6.8: an id never handed out again
#endif

// The mount id of a status, from the kernel's layout of struct statx: the 64-bit word just
// after the device's minor number (which C libraries before 2.39 have no name for).
std::uint64_t MountIdField(const struct statx& status) {
    std::uint64_t id = 0;
    std::memcpy(&id,
                reinterpret_cast<const char*>(&status) + offsetof(struct statx, stx_dev_minor) +
                    sizeof(status.stx_dev_minor),
                sizeof(id));
    return id;
}

// The mount table's line of `mount` (by the id the table numbers mounts by, or else by its
// device), read into a buffer of this file's own: the mount's facts stay valid until the next
// reading.
std::array<char, 16384> gTableBuffer;

void ReadTableLine(const MountKey& mount, MountFacts& facts) {
    const int table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (table < 0) {
        return;
    }
    if (!FindMountLine(table, mount, gTableBuffer.data(), gTableBuffer.size(), facts)) {
        facts.type = {};
        facts.source = {};
    }
    close(table);
}

// statmount (Linux 6.8), which tells one mount's type, subtype and source by its unique id
// without the whole mount table, which the kernel writes out in full however little of it is
// read. Its number is the same on every architecture of the common system call table; where
// the C library does not know it, it is given for those alone. Its records are the kernel's
// (linux/mount.h), written here from their layout: a request of 24 bytes, and a reply whose
// strings are offsets into its part from byte 512.
#if defined(SYS_statmount)
constexpr long kStatmountCall = SYS_statmount;
#elif defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__s390__) || defined(__powerpc__) || defined(__riscv) || defined(__loongarch__)
constexpr long kStatmountCall = 457;
#else
constexpr long kStatmountCall = -1;
#endif

struct StatmountRequest {
    std::uint32_t size;
    std::uint32_t spare;
    std::uint64_t mountId;
    std::uint64_t param;  // the parts asked for
};

constexpr std::uint64_t kStatmountFsType = 0x20U;
constexpr std::uint64_t kStatmountFsSubtype = 0x100U;
constexpr std::uint64_t kStatmountSbSource = 0x200U;
constexpr std::uint64_t kStatmountSupportedMask = 0x1000U;
constexpr std::size_t kStatmountMaskAt = 8;
constexpr std::size_t kStatmountFsTypeAt = 36;
constexpr std::size_t kStatmountFsSubtypeAt = 120;
constexpr std::size_t kStatmountSbSourceAt = 124;
constexpr std::size_t kStatmountSupportedAt = 144;
constexpr std::size_t kStatmountStringsAt = 512;

// The reply, and the type as the mount table would give it ("fuse.sshfs").
alignas(8) std::array<char, 8192> gStatmountBuffer;
std::array<char, 256> gStatmountType;

template <typename T>
T FieldAt(std::size_t at) {
    T value{};
    std::memcpy(&value, gStatmountBuffer.data() + at, sizeof(value));
    return value;
}

// The string at the offset that the field at `at` holds, or an empty view where it lies
// outside the reply of `size` bytes.
std::string_view StringAt(std::size_t at, std::size_t size) {
    const std::size_t from = kStatmountStringsAt + FieldAt<std::uint32_t>(at);
    if (from >= size) {
        return {};
    }
    const void* end = std::memchr(gStatmountBuffer.data() + from, '\0', size - from);
    return end == nullptr
               ? std::string_view{}
               : std::string_view(gStatmountBuffer.data() + from,
                                  static_cast<std::size_t>(static_cast<const char*>(end) -
                                                           (gStatmountBuffer.data() + from)));
}

// The type and source of the mount with the unique id `id`, by statmount; false where the
// kernel has no such call or its version cannot tell a subtype and a source, and the
// mount table must be read instead.
bool StatMount(std::uint64_t id, MountFacts& facts) {
    if (kStatmountCall < 0) {
        return false;
    }
    StatmountRequest request{
        24, 0, id,
        kStatmountFsType | kStatmountFsSubtype | kStatmountSbSource | kStatmountSupportedMask};
    if (syscall(kStatmountCall, &request, gStatmountBuffer.data(), gStatmountBuffer.size(), 0) !=
        0) {
        return false;
    }
    const auto size = std::min<std::size_t>(FieldAt<std::uint32_t>(0), gStatmountBuffer.size());
    const auto mask = FieldAt<std::uint64_t>(kStatmountMaskAt);
    const std::uint64_t needed = kStatmountFsType | kStatmountFsSubtype | kStatmountSbSource;
    // Only a kernel that says it can report a subtype tells by its absence that there is none.
    if ((mask & kStatmountSupportedMask) == 0 ||
        (FieldAt<std::uint64_t>(kStatmountSupportedAt) & needed) != needed ||
        (mask & kStatmountFsType) == 0 || (mask & kStatmountSbSource) == 0) {
        return false;
    }
    const std::string_view type = StringAt(kStatmountFsTypeAt, size);
    const std::string_view subtype =
        (mask & kStatmountFsSubtype) != 0 ? StringAt(kStatmountFsSubtypeAt, size) : "";
    if (type.empty() || type.size() + subtype.size() + 2 > gStatmountType.size()) {
        return false;
    }
    std::memcpy(gStatmountType.data(), type.data(), type.size());
    std::size_t length = type.size();
    if (!subtype.empty()) {
        gStatmountType[length++] = '.';
        std::memcpy(gStatmountType.data() + length, subtype.data(), subtype.size());
        length += subtype.size();
    }
    facts.type = std::string_view(gStatmountType.data(), length);
    facts.source = StringAt(kStatmountSbSourceAt, size);
    return true;
}

}  // namespace

void ReadTypeAndSource(const MountKey& key, int dirFd, const char* path, int flags,
                       MountFacts& facts) {
    if (key.unique && StatMount(key.id, facts)) {
        return;
    }
    // The table numbers mounts by their old ids, not the unique ones of the key; where none
    // is reported (an emulator may report the bit and leave the id 0), by the device.
    MountKey line = key;
    struct statx plain {};
    line.hasId = ReadStatus(dirFd, path, flags, STATX_MNT_ID, plain) == 0 &&
                 (plain.stx_mask & STATX_MNT_ID) != 0 && MountIdField(plain) != 0;
    line.id = line.hasId ? MountIdField(plain) : 0;
    ReadTableLine(line, facts);
}

unsigned MountIdMask() {
    return STATX_MNT_ID | STATX_MNT_ID_UNIQUE;
}

MountKey MountKeyOf(const struct statx& status) {
    MountKey key;
    // No mount has the id 0: an emulator that passes the mask on but not the id reports none.
    key.id =
        (status.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) != 0 ? MountIdField(status) : 0;
    key.hasId = key.id != 0;
    key.unique = key.hasId && (status.stx_mask & STATX_MNT_ID_UNIQUE) != 0;
    key.major = status.stx_dev_major;
    key.minor = status.stx_dev_minor;
    return key;
}
