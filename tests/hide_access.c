/* Preloaded into a run of rewhen: every status it reads leaves out the last access, as the
 * status of some file systems does; every other part of it is the system's own. */
#define _GNU_SOURCE
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* status) {
    const long rc = syscall(SYS_statx, dirfd, path, flags, mask, status);
    if (rc == 0) {
        status->stx_mask &= ~(unsigned int)STATX_ATIME;
        status->stx_atime.tv_sec = 0;
        status->stx_atime.tv_nsec = 0;
    }
    return (int)rc;
}
