/* Preloaded into a run of rewhen: a change of a file's times that leaves one of them out stores
 * the present in its place, as a driver that does not honour a time left out would. Only the
 * 64-bit entry is replaced: a 32-bit program calls another one, and the test skips there. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <fcntl.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int futimens(int fd, const struct timespec times[2]) {
    struct timespec given[2] = {times[0], times[1]};
    for (int i = 0; i < 2; ++i) {
        if (given[i].tv_nsec == UTIME_OMIT) {
            given[i].tv_nsec = UTIME_NOW;
        }
    }
    return (int)syscall(SYS_utimensat, fd, NULL, given, 0);
}
