// The creation stamp on this system: read from the birth time, set through the ways of the
// file systems that offer one (the NTFS driver's attribute).
#include "platform/posix/creation.h"

#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/posix/errors.h"
#include "platform/posix/system_interfaces.h"
#include "platform/result_codes.h"

namespace {

// Volumes of the NTFS driver in user space keep the creation time in an extended attribute:
// 8 bytes, little-endian, in 100-nanosecond units since 1601-01-01 00:00:00 UTC.
constexpr const char* kNtfsCreationAttribute = "system.ntfs_crtime";
constexpr std::int64_t kUnitsPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

bool ReadNtfsCreation(int fd, struct timespec& creation) {
    std::array<unsigned char, 8> bytes{};
    if (fgetxattr(fd, kNtfsCreationAttribute, bytes.data(), bytes.size()) !=
        static_cast<ssize_t>(bytes.size())) {
        return false;
    }
    std::uint64_t units = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        units = (units << 8U) | bytes[i];
    }
    const auto signedUnits = static_cast<std::int64_t>(units);
    creation.tv_sec =
        static_cast<std::time_t>(signedUnits / kUnitsPerSecond - kSecondsFrom1601To1970);
    creation.tv_nsec = static_cast<long>(signedUnits % kUnitsPerSecond * 100);
    return true;
}

APIRET WriteNtfsCreation(int fd, const struct timespec& creation) {
    const std::int64_t units =
        (static_cast<std::int64_t>(creation.tv_sec) + kSecondsFrom1601To1970) * kUnitsPerSecond +
        creation.tv_nsec / 100;
    std::array<unsigned char, 8> bytes{};
    auto value = static_cast<std::uint64_t>(units);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(value & 0xFFU);
        value >>= 8U;
    }
    if (fsetxattr(fd, kNtfsCreationAttribute, bytes.data(), bytes.size(), XATTR_REPLACE) != 0) {
        return CodeFromErrno(errno);
    }
    return NO_ERROR;
}

constexpr std::array<CreationWay, 1> kWays{{
    {ReadNtfsCreation, WriteNtfsCreation},
}};

}  // namespace

bool ReadCreationTime(int fd, const struct statx& status, struct timespec& creation) {
    if ((status.stx_mask & STATX_BTIME) != 0) {
        creation.tv_sec = static_cast<std::time_t>(status.stx_btime.tv_sec);
        creation.tv_nsec = static_cast<long>(status.stx_btime.tv_nsec);
        return true;
    }
    for (const CreationWay& way : kWays) {
        if (way.read(fd, creation)) {
            return true;
        }
    }
    return false;
}

const CreationWay* FindCreationWay(int fd, struct timespec& current) {
    for (const CreationWay& way : kWays) {
        if (way.read(fd, current)) {
            return &way;
        }
    }
    return nullptr;
}

bool OffersCreationWay(int fd) {
    struct timespec ignored {};
    return FindCreationWay(fd, ignored) != nullptr;
}
