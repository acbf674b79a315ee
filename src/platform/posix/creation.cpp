// The creation stamp on this system: read from the birth time, set through the attributes of
// the file systems that offer one (the NTFS driver's, the SMB client's).
#include "platform/posix/creation.h"

#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/posix/errors.h"
#include "platform/posix/ntfs_time.h"
#include "platform/posix/system_interfaces.h"
#include "platform/result_codes.h"

namespace {

constexpr const char* kNtfsCreationAttribute = "system.ntfs_crtime";
constexpr const char* kSmbCreationAttribute = "user.smb3.creationtime";

bool ReadAttribute(int fd, const char* name, struct timespec& creation) {
    CreationBytes bytes{};
    if (fgetxattr(fd, name, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        return false;
    }
    creation = CreationFromBytes(bytes);
    return true;
}

// `flags`: XATTR_REPLACE where the attribute is one the driver always has, so that a file
// without it is not given one; 0 where the driver takes the name as a request, not an attribute.
APIRET WriteAttribute(int fd, const char* name, int flags, const struct timespec& creation) {
    const CreationBytes bytes = CreationToBytes(creation);
    if (fsetxattr(fd, name, bytes.data(), bytes.size(), flags) != 0) {
        return CodeFromErrno(errno);
    }
    return NO_ERROR;
}

bool ReadNtfsCreation(int fd, struct timespec& creation) {
    return ReadAttribute(fd, kNtfsCreationAttribute, creation);
}

APIRET WriteNtfsCreation(int fd, const struct timespec& creation) {
    return WriteAttribute(fd, kNtfsCreationAttribute, XATTR_REPLACE, creation);
}

bool ReadSmbCreation(int fd, struct timespec& creation) {
    return ReadAttribute(fd, kSmbCreationAttribute, creation);
}

APIRET WriteSmbCreation(int fd, const struct timespec& creation) {
    return WriteAttribute(fd, kSmbCreationAttribute, 0, creation);
}

constexpr CreationWay kNtfsWay{ReadNtfsCreation, WriteNtfsCreation};
constexpr CreationWay kSmbWay{ReadSmbCreation, WriteSmbCreation};

}  // namespace

CreationBytes CreationToBytes(const struct timespec& creation) {
    const auto value = static_cast<std::uint64_t>(NtfsUnitsFromTime(creation));
    CreationBytes bytes{};
    std::memcpy(bytes.data(), &value, bytes.size());
    return bytes;
}

struct timespec CreationFromBytes(const CreationBytes& bytes) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), bytes.size());
    return TimeFromNtfsUnits(static_cast<std::int64_t>(value));
}

const CreationWay& NtfsCreationWay() {
    return kNtfsWay;
}

const CreationWay& SmbCreationWay() {
    return kSmbWay;
}

bool ReadCreationTime(int fd, const struct statx& status, const CreationWay* way,
                      struct timespec& creation) {
    if ((status.stx_mask & STATX_BTIME) != 0) {
        creation.tv_sec = static_cast<std::time_t>(status.stx_btime.tv_sec);
        creation.tv_nsec = static_cast<long>(status.stx_btime.tv_nsec);
        return true;
    }
    return way != nullptr && way->read(fd, creation);
}
