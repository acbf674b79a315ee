// The status of a file: through statx, or through the older call where statx is refused.
//
// The system call filters of older container runtimes predate statx and answer it with EPERM
// (where the kernel has no statx at all, the C library already falls back by itself). There
// every status is read by fstatat, which tells less than statx: no birth time, no mount id,
// and no read past the kernel's cache of a driver's or a server's answers. The record is
// filled as a statx that reports only its basic fields would fill it, so that each caller
// judges what is missing as it does on a kernel that leaves it out: the creation stamp is
// known only where the file system offers an attribute of its own, a mount is told by its
// device (and its type checked again at every file), and a status is as fresh as the kernel
// keeps it.
//
// On a 32-bit system, and on an architecture without the older call of its own (LoongArch),
// the C library reads every status through statx, so the older call is refused as well: there
// nothing runs under such a filter, this command included.
//
// Without a read past the cache, a stamp that a mount's handling hands back as read (drivers
// in user space) is the one the kernel kept, which may be older than what the driver or the
// server holds after another program's change: the README says so.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

// statx(2) with its arguments: 0 with `status` filled, or -1 with errno set.
int ReadStatus(int dirFd, const char* path, int flags, unsigned mask, struct statx& status);

// Whether statx was found refused in this run: no status read since could ask past the cache.
bool StatusIsCachedOnly();
