/* Preloaded into a run of rewhen: the kernel answers no statmount call, as kernels before it
 * had one do, so the mount table is read instead; with REWHEN_TEST_NO_MOUNT_TABLE set, the
 * mount table cannot be opened either, as where /proc is not mounted, and with
 * REWHEN_TEST_MOUNT_TABLE set to a file, that file is read as the mount table (one that says
 * of a mount what another driver's would). With REWHEN_TEST_NO_MOUNT_ID set, statx reports no
 * mount id, as kernels before Linux 5.8 do; with REWHEN_TEST_ONE_DEVICE set as well, every file
 * is reported on one device, as the files of two volumes are that were given one device
 * number in turn. Every other call is the system's own. */
/* open and open64 are both defined here, each under its own name, whichever of them the
 * program calls. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define STATMOUNT_CALL 457L

long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (int i = 0; i < 6; ++i) {
        a[i] = va_arg(args, long);
    }
    va_end(args);
    if (number == STATMOUNT_CALL) {
        errno = ENOSYS;
        return -1;
    }
    /* glibc's own entry, which takes the number and six arguments as the kernel does. */
    void* const found = dlsym(RTLD_NEXT, "syscall");
    long (*next)(long, ...) = NULL;
    memcpy(&next, &found, sizeof(next)); /* ISO C has no cast from an object to a function */
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

static int Opened(const char* path, int flags, va_list args) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
    if (getenv("REWHEN_TEST_NO_MOUNT_TABLE") != NULL && strcmp(path, "/proc/self/mountinfo") == 0) {
        errno = EACCES;
        return -1;
    }
    const char* const table = getenv("REWHEN_TEST_MOUNT_TABLE");
    if (table != NULL && strcmp(path, "/proc/self/mountinfo") == 0) {
        path = table;
    }
    return (int)openat(AT_FDCWD, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = Opened(path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = Opened(path, flags, args);
    va_end(args);
    return fd;
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* status) {
    const long done = syscall(SYS_statx, dirfd, path, flags, mask, status);
    if (done == 0 && getenv("REWHEN_TEST_NO_MOUNT_ID") != NULL) {
        /* The bits of a mount id and a unique one (Linux 5.8 and 6.8), and the id itself: the
         * 64-bit word after the device's minor number. */
        status->stx_mask &= ~(0x1000U | 0x4000U);
        memset((char*)status + offsetof(struct statx, stx_dev_minor) + sizeof status->stx_dev_minor,
               0, 8);
        if (getenv("REWHEN_TEST_ONE_DEVICE") != NULL) {
            status->stx_dev_major = 7;
            status->stx_dev_minor = 250;
        }
    }
    return (int)done;
}
