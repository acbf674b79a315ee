/* Preloaded into a run of rewhen: once a file's times have been changed, every status it reads
 * shows the last access and the last write at a coarser grain, as a remote that keeps its times
 * at that grain shows them after a set; every other part of it is the system's own.
 * REWHEN_TEST_GRAIN: the grain in seconds, counted from the epoch (a minute where unset).
 * REWHEN_TEST_SET_UNSTORED: where set, a change is answered as done and nothing is stored, as by
 * a remote that keeps no time a client gives it and shows its own at that grain.
 * Only the 64-bit entry of the change is replaced: a 32-bit program calls another one, and the
 * test skips there. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int changed = 0;

int futimens(int fd, const struct timespec times[2]) {
    changed = 1;
    if (getenv("REWHEN_TEST_SET_UNSTORED") != NULL) {
        return 0;
    }
    return (int)syscall(SYS_utimensat, fd, NULL, times, 0);
}

static void Coarsen(struct statx_timestamp* t, long long grain) {
    t->tv_sec -= t->tv_sec % grain;
    t->tv_nsec = 0;
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* status) {
    const long rc = syscall(SYS_statx, dirfd, path, flags, mask, status);
    if (rc == 0 && changed) {
        const char* given = getenv("REWHEN_TEST_GRAIN");
        const long long grain = given != NULL && atoll(given) > 0 ? atoll(given) : 60;
        Coarsen(&status->stx_atime, grain);
        Coarsen(&status->stx_mtime, grain);
    }
    return (int)rc;
}
