/* The least a run can do for rewhen's job on this system, as a yardstick for rewhen itself.
 *
 *   floor DIR PATTERN SECONDS   set the last-write stamp of every regular file in DIR whose
 *                               name matches PATTERN to SECONDS since 1970 (whole seconds)
 *   floor DIR PATTERN copy      set each such file's last-access stamp from its last write
 *
 * A fourth argument "readback" reads the stamps back after each set, as a run must on a file
 * system that may store another instant than the one asked for without an error.
 *
 * A fourth argument "inorder" does only what must stay in order per file wherever the next
 * files are opened ahead: the status of the name read afresh from the file system itself (past
 * the kernel's cache of a driver's or a server's answers), and the set by the name, one file
 * after the other; no open, no lock, no read-back. The least that a run which keeps each
 * file's turn to the name as it is then can cost.
 *
 * It streams the directory once and, per match: opens it write-only, takes the exclusive lock
 * that flock and fcntl lockers both see (on an SMB share, where the client makes the two one
 * lock on the server, the fcntl lock alone), reads its stamps, sets one, closes. It prints
 * nothing and stops at the first failure with status 1. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && (strcmp(argv[4], "readback") == 0 ||
                                      strcmp(argv[4], "inorder") == 0))) {
        fprintf(stderr, "usage: floor DIR PATTERN SECONDS|copy [readback|inorder]\n");
        return 2;
    }
    const int readBack = argc == 5 && strcmp(argv[4], "readback") == 0;
    const int inOrder = argc == 5 && strcmp(argv[4], "inorder") == 0;
    const int copy = strcmp(argv[3], "copy") == 0;
    const long long seconds = copy ? 0 : atoll(argv[3]);
    DIR* dir = opendir(argv[1]);
    if (dir == NULL) {
        return 1;
    }
    const int dirFd = dirfd(dir);
    struct statfs fs;
    const int smb = fstatfs(dirFd, &fs) == 0 && ((unsigned long)fs.f_type == 0xFF534D42UL ||
                                                 (unsigned long)fs.f_type == 0xFE534D42UL);
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.' || fnmatch(argv[2], entry->d_name, 0) != 0) {
            continue;
        }
        // A directory that reports no types (SFTP mounts) is asked for each match's.
        struct stat kind;
        if (entry->d_type != DT_REG &&
            (entry->d_type != DT_UNKNOWN || fstatat(dirFd, entry->d_name, &kind, 0) != 0 ||
             !S_ISREG(kind.st_mode))) {
            continue;
        }
        if (inOrder) {
            struct statx now;
            struct timespec set[2] = {{0, UTIME_OMIT}, {(time_t)seconds, 0}};
            if (copy || statx(dirFd, entry->d_name, AT_STATX_FORCE_SYNC,
                              STATX_TYPE | STATX_ATIME | STATX_MTIME, &now) != 0 ||
                utimensat(dirFd, entry->d_name, set, 0) != 0) {
                return 1;
            }
            continue;
        }
        const int fd = openat(dirFd, entry->d_name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || (!smb && flock(fd, LOCK_EX | LOCK_NB) != 0)) {
            return 1;
        }
        struct flock whole = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
        struct statx st;
        if (fcntl(fd, F_OFD_SETLK, &whole) != 0 ||
            statx(fd, "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME | STATX_BTIME, &st) != 0) {
            return 1;
        }
        struct timespec times[2];
        if (copy) {
            times[0].tv_sec = (time_t)st.stx_mtime.tv_sec;
            times[0].tv_nsec = 0;
            times[1].tv_nsec = UTIME_OMIT;
        } else {
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = (time_t)seconds;
            times[1].tv_nsec = 0;
        }
        if (futimens(fd, times) != 0) {
            return 1;
        }
        if (readBack && statx(fd, "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME, &st) != 0) {
            return 1;
        }
        if (close(fd) != 0) {
            return 1;
        }
    }
    closedir(dir);
    return 0;
}
