/* Preloaded into a run of rewhen: once a file's times have been changed, every status it reads
 * shows the last access and the last write to the minute, as a remote that keeps its times at
 * that grain shows them after a set; every other part of it is the system's own. Only the
 * 64-bit entry of the change is replaced: a 32-bit program calls another one, and the test
 * skips there. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <fcntl.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int changed = 0;

int futimens(int fd, const struct timespec times[2]) {
    changed = 1;
    return (int)syscall(SYS_utimensat, fd, NULL, times, 0);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* status) {
    const long rc = syscall(SYS_statx, dirfd, path, flags, mask, status);
    if (rc == 0 && changed) {
        status->stx_atime.tv_sec -= status->stx_atime.tv_sec % 60;
        status->stx_atime.tv_nsec = 0;
        status->stx_mtime.tv_sec -= status->stx_mtime.tv_sec % 60;
        status->stx_mtime.tv_nsec = 0;
    }
    return (int)rc;
}
