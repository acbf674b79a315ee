// The status of a file, through statx or the older call.
#include "platform/posix/status.h"

#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/posix/system_interfaces.h"

namespace {

// Set once statx was seen refused; the search's thread and the workers that open files ahead
// read it.
std::atomic<bool> gStatxRefused{false};

// Whether statx itself is refused, not one file's status: a call whose flags the kernel
// rejects before it looks at any file (both ways of syncing at once: EINVAL) is answered with
// EPERM only by a filter in front of the call. A driver that answers EPERM for a file of its
// own is told apart so, and that answer stays the file's.
bool StatxIsRefused() {
    struct statx ignored {};
    return statx(AT_FDCWD, "/", AT_STATX_FORCE_SYNC | AT_STATX_DONT_SYNC, STATX_TYPE, &ignored) !=
               0 &&
           errno == EPERM;
}

struct statx_timestamp TimestampOf(const struct timespec& t) {
    return statx_timestamp{static_cast<std::int64_t>(t.tv_sec),
                           static_cast<std::uint32_t>(t.tv_nsec), 0};
}

// The status by fstatat, in the terms of statx: its basic fields, which fstatat always gives.
int ReadOlderStatus(int dirFd, const char* path, int flags, struct statx& status) {
    struct stat old {};
    // Of statx's flags, those that fstatat is documented to take; the ways of syncing are
    // statx's own.
    if (fstatat(dirFd, path, &old,
                flags & (AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT)) != 0) {
        return -1;
    }
    status = {};
    status.stx_mask = STATX_BASIC_STATS;
    status.stx_blksize = static_cast<std::uint32_t>(old.st_blksize);
    status.stx_nlink = static_cast<std::uint32_t>(old.st_nlink);
    status.stx_uid = old.st_uid;
    status.stx_gid = old.st_gid;
    status.stx_mode = static_cast<std::uint16_t>(old.st_mode);
    status.stx_ino = old.st_ino;
    status.stx_size = static_cast<std::uint64_t>(old.st_size);
    status.stx_blocks = static_cast<std::uint64_t>(old.st_blocks);
    status.stx_atime = TimestampOf(old.st_atim);
    status.stx_mtime = TimestampOf(old.st_mtim);
    status.stx_ctime = TimestampOf(old.st_ctim);
    status.stx_rdev_major = major(old.st_rdev);
    status.stx_rdev_minor = minor(old.st_rdev);
    status.stx_dev_major = major(old.st_dev);
    status.stx_dev_minor = minor(old.st_dev);
    return 0;
}

}  // namespace

int ReadStatus(int dirFd, const char* path, int flags, unsigned mask, struct statx& status) {
    if (!gStatxRefused.load(std::memory_order_relaxed)) {
        if (statx(dirFd, path, flags, mask, &status) == 0) {
            return 0;
        }
        if (errno != EPERM) {
            return -1;
        }
        if (!StatxIsRefused()) {
            errno = EPERM;  // the file's own answer, which the probe's overwrote
            return -1;
        }
        gStatxRefused.store(true, std::memory_order_relaxed);
    }
    return ReadOlderStatus(dirFd, path, flags, status);
}

bool StatusIsCachedOnly() {
    return gStatxRefused.load(std::memory_order_relaxed);
}
