/* Preloaded into a run of rewhen: one step of the file named by REWHEN_TEST_FAIL_FILE (the
 * last part of its path) fails with an error, whichever thread makes it, as a failing device
 * or share would make it fail. REWHEN_TEST_FAIL_STEP names the step:
 *   open      opening it (EACCES)        lock      its record lock (EAGAIN)
 *   flock     its whole-file lock (EWOULDBLOCK)
 *   gone      its record lock, and then its status by fstat (EIO), as a share that stopped
 *             answering fails them
 *   held      its first record lock meets another's (EAGAIN), every later one a share that
 *             stopped answering (EIO)
 *   read      reading its status once held (EIO)
 *   set       the first change of its times (EIO)
 *   readback  the first read-back of its times (EIO)
 *   putback   the first read-back and the second change of its times (EIO)
 *   close     closing it (EIO)
 *   list      the second read of the listing of the directory of that name (EIO)
 *   listgone  the same read (ENOENT), as the SMB client fails a listing whose search the
 *             server lost with the connection
 *   kind      every status of that name read by the name (EIO): the look at what an entry
 *             of the listing leads to, where the listing did not tell (a link, an entry of
 *             no reported type)
 *   wait      nothing fails: the first change of any file's times waits, so that another
 *             program may act meanwhile at a moment the test knows. It makes the file
 *             $REWHEN_TEST_WAIT_DIR/reached, and goes on once $REWHEN_TEST_WAIT_DIR/go is
 *             there (after 60 s at most)
 *   flockwait nothing fails: the first whole-file lock of that file waits at the gate of
 *             "wait", so that another program may act between its record lock and it
 *   openwait  nothing fails: the first open of that file waits at the gate of "wait", so
 *             that another program may act between the run's look at the name and its open
 *   slowclose nothing fails: every close made by a thread other than the process's first
 *             waits 100 ms first, as a release that costs round trips to a slow server
 * Every other call is the system's own. Only the 64-bit entries are replaced: a 32-bit
 * program calls others, and the test skips there. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static const char* Step(void) {
    const char* step = getenv("REWHEN_TEST_FAIL_STEP");
    return step != NULL ? step : "";
}

static int NamedFile(const char* path) {
    const char* file = getenv("REWHEN_TEST_FAIL_FILE");
    if (file == NULL || path == NULL) {
        return 0;
    }
    const char* last = strrchr(path, '/');
    return strcmp(last != NULL ? last + 1 : path, file) == 0;
}

static int IsTheFile(int fd) {
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0) {
        return 0;
    }
    path[length] = '\0';
    return NamedFile(path);
}

static int Fail(int error) {
    errno = error;
    return -1;
}

static void WaitForGo(void);

int openat(int dirfd, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if (strcmp(Step(), "open") == 0 && NamedFile(path)) {
        return Fail(EACCES);
    }
    if (strcmp(Step(), "openwait") == 0 && NamedFile(path)) {
        WaitForGo();
    }
    return (int)syscall(SYS_openat, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return openat(dirfd, path, flags, mode);
}

/* A name given without wildcards is opened by its path alone. */
int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return openat(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return openat(AT_FDCWD, path, flags, mode);
}

static atomic_int gRecordLocks = 0;

int fcntl(int fd, int command, ...) {
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    if (command == F_OFD_SETLK && IsTheFile(fd)) {
        if (strcmp(Step(), "lock") == 0) {
            return Fail(EAGAIN);
        }
        if (strcmp(Step(), "gone") == 0) {
            return Fail(EIO);
        }
        if (strcmp(Step(), "held") == 0) {
            return Fail(atomic_fetch_add(&gRecordLocks, 1) == 0 ? EAGAIN : EIO);
        }
    }
    return (int)syscall(SYS_fcntl, fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    return fcntl(fd, command, argument);
}

static void WaitForGo(void);

int flock(int fd, int operation) {
    if ((operation & LOCK_EX) != 0 && strcmp(Step(), "flock") == 0 && IsTheFile(fd)) {
        return Fail(EWOULDBLOCK);
    }
    if ((operation & LOCK_EX) != 0 && strcmp(Step(), "flockwait") == 0 && IsTheFile(fd)) {
        WaitForGo();
    }
    return (int)syscall(SYS_flock, fd, operation);
}

int fstat(int fd, struct stat* status) {
    if (strcmp(Step(), "gone") == 0 && IsTheFile(fd)) {
        return Fail(EIO);
    }
    return fstatat(fd, "", status, AT_EMPTY_PATH);
}

int fstat64(int fd, struct stat64* status) {
    if (strcmp(Step(), "gone") == 0 && IsTheFile(fd)) {
        return Fail(EIO);
    }
    return fstatat64(fd, "", status, AT_EMPTY_PATH);
}

static atomic_int gReadBacks = 0;
static atomic_int gSets = 0;

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* status) {
    if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0' && IsTheFile(dirfd)) {
        const int heldStatus = (mask & STATX_BTIME) != 0;
        if (heldStatus && strcmp(Step(), "read") == 0) {
            return Fail(EIO);
        }
        if (!heldStatus && mask == (STATX_ATIME | STATX_MTIME) &&
            (strcmp(Step(), "readback") == 0 || strcmp(Step(), "putback") == 0) &&
            atomic_fetch_add(&gReadBacks, 1) == 0) {
            return Fail(EIO);
        }
    }
    if (strcmp(Step(), "kind") == 0 && (flags & AT_EMPTY_PATH) == 0 && NamedFile(path)) {
        return Fail(EIO);
    }
    return (int)syscall(SYS_statx, dirfd, path, flags, mask, status);
}

static atomic_int gListings = 0;

ssize_t getdents64(int fd, void* buffer, size_t size) {
    const int gone = strcmp(Step(), "listgone") == 0;
    if ((gone || strcmp(Step(), "list") == 0) && IsTheFile(fd) &&
        atomic_fetch_add(&gListings, 1) == 1) {
        return Fail(gone ? ENOENT : EIO);
    }
    return (ssize_t)syscall(SYS_getdents64, fd, buffer, size);
}

static atomic_int gWaited = 0;

/* The gate of the steps "wait" and "flockwait". */
static void WaitForGo(void) {
    const char* dir = getenv("REWHEN_TEST_WAIT_DIR");
    if (dir == NULL || atomic_fetch_add(&gWaited, 1) != 0) {
        return;
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/reached", dir);
    const int made = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made >= 0) {
        syscall(SYS_close, made);
    }
    snprintf(path, sizeof path, "%s/go", dir);
    const struct timespec pause = {0, 2000000};
    for (int waited = 0; waited < 30000 && access(path, F_OK) != 0; ++waited) {
        nanosleep(&pause, NULL);
    }
}

int futimens(int fd, const struct timespec times[2]) {
    if (strcmp(Step(), "wait") == 0) {
        WaitForGo();
    }
    if (IsTheFile(fd)) {
        const int set = atomic_fetch_add(&gSets, 1);
        if ((strcmp(Step(), "set") == 0 && set == 0) ||
            (strcmp(Step(), "putback") == 0 && set == 1)) {
            return Fail(EIO);
        }
    }
    return (int)syscall(SYS_utimensat, fd, NULL, times, 0);
}

int close(int fd) {
    if (strcmp(Step(), "slowclose") == 0 && syscall(SYS_gettid) != getpid()) {
        const struct timespec pause = {0, 100000000};
        nanosleep(&pause, NULL);
    }
    if (strcmp(Step(), "close") == 0 && IsTheFile(fd)) {
        syscall(SYS_close, fd);
        return Fail(EIO);
    }
    return (int)syscall(SYS_close, fd);
}
