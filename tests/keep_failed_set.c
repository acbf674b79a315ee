/* Preloaded into a run of rewhen: the first change of a file's times is made, and then
 * answered with ENOSPC, as a full file system may answer while it shows the new times until it
 * is mounted again. Every later call is the system's own; with REWHEN_TEST_PUT_BACK_FAILS set,
 * every later call fails with EIO and changes nothing. Only the 64-bit entry is replaced: a
 * 32-bit program calls another one, and the test skips there. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int futimens(int fd, const struct timespec times[2]) {
    static int calls = 0;
    if (calls > 0 && getenv("REWHEN_TEST_PUT_BACK_FAILS") != NULL) {
        errno = EIO;
        return -1;
    }
    const long rc = syscall(SYS_utimensat, fd, NULL, times, 0);
    if (rc == 0 && calls++ == 0) {
        errno = ENOSPC;
        return -1;
    }
    return (int)rc;
}
