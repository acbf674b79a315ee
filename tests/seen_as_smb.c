/* Preloaded into a run of rewhen: the status of the file system of the directory named by
 * REWHEN_TEST_SMB_DIRECTORY, asked by its path (statfs), answers the type of an SMB share
 * (cifs), as where that directory is on a share; a file mounted over one of its files, and
 * every other call, is the system's own. This machine's kernel may have no SMB client. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#define CIFS_MAGIC 0xFF534D42L

/* Whether `path` leads to the directory named by the variable. */
static int IsTheDirectory(const char* path) {
    const char* directory = getenv("REWHEN_TEST_SMB_DIRECTORY");
    struct stat wanted;
    struct stat asked;
    return directory != NULL && stat(directory, &wanted) == 0 && stat(path, &asked) == 0 &&
           wanted.st_dev == asked.st_dev && wanted.st_ino == asked.st_ino;
}

/* The field's type differs between architectures (a signed word, or unsigned on some): the
 * magic number is given as the kernel gives it there. */
int statfs(const char* path, struct statfs* status) {
    const int rc = (int)syscall(SYS_statfs, path, status);
    if (rc == 0 && IsTheDirectory(path)) {
        status->f_type = (__typeof__(status->f_type))CIFS_MAGIC;
    }
    return rc;
}

int statfs64(const char* path, struct statfs64* status) {
#ifdef SYS_statfs64
    const int rc = (int)syscall(SYS_statfs64, path, sizeof *status, status);
#else
    const int rc = (int)syscall(SYS_statfs, path, status);
#endif
    if (rc == 0 && IsTheDirectory(path)) {
        status->f_type = (__typeof__(status->f_type))CIFS_MAGIC;
    }
    return rc;
}
