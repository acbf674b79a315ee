// The steps that hold a file found by a search, shared by the open of its turn (file.cpp) and
// the opening ahead of the next ones (look_ahead.cpp), so that a file opened ahead is held and
// read exactly as the open would hold and read it.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/file_systems.h"
#include "platform/posix/mounts.h"
#include "platform/posix/status.h"
#include "platform/posix/system_interfaces.h"

// The flags a file is opened with besides its access mode: never blocking on a FIFO or a
// lock, never as a controlling terminal, closed on exec.
inline constexpr int kHeldOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The flags a file of a mount handled by `handling` is opened with to be changed, where the
// change asks for `access` (O_WRONLY or O_RDWR): only for reading where the driver applies a
// set at once only then (file_systems.h).
inline int HeldOpenFlags(int access, const Handling& handling) {
    return (handling.opensForReading ? O_RDONLY : access) | kHeldOpenFlags;
}

// Takes the open-file-description lock on the whole file, which every device's handling takes
// first, on a file opened with `flags`: exclusive on a file open for writing; on one open only
// for reading, shared, which denies every writer's lock as the exclusive one does (the
// exclusive flock that such a mount's handling takes beside it denies other runs). False with
// errno set where it cannot be had.
inline bool TakeRecordLock(int fd, int flags) {
    struct flock whole {};
    whole.l_type = (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

// What the status of a held file reports: besides what a change of it needs, what tells at its
// turn whether a name still leads to it, unchanged (its inode, owner, group and change time).
inline unsigned HeldStatusMask() {
    return STATX_TYPE | STATX_MODE | STATX_INO | STATX_UID | STATX_GID | STATX_SIZE | STATX_BLOCKS |
           STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME | MountIdMask();
}

// The status of the open file `fd`, with the mount it is on, as the file system itself holds
// it: where the kernel keeps a cache of a driver's or a server's answers (FUSE, NFS, SMB), it
// asks again, so that another program's change of the stamps through the lower file system or
// the server is seen (elsewhere the flag costs nothing); where statx is refused, as the
// kernel shows it (status.h). False with errno set when it cannot be read.
inline bool ReadHeldStatus(int fd, struct statx& status) {
    return ReadStatus(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, HeldStatusMask(), status) == 0;
}
