// The creation stamp on this system: where it is read from and how it is set.
//
// Linux offers no call that sets a file's birth time, so setting the creation stamp depends on
// the file system. Each way of doing it is one CreationWay; which one a file's device offers is
// part of its handling (file_systems.h).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <ctime>

#include "platform/records.h"

// One file-system-specific way to read and set the creation time of an open file.
struct CreationWay {
    // True with the creation time when this way can read it on `fd`.
    bool (*read)(int fd, struct timespec& creation);
    // Sets the creation time of `fd`; NO_ERROR or the code of the failure.
    APIRET (*set)(int fd, const struct timespec& creation);
};

// The value of both drivers' creation attributes: 8 bytes, a signed count of 100-nanosecond
// units since 1601-01-01 00:00:00 UTC, in the processor's own byte order (each driver copies
// its 64-bit value in and out as it is, so on a big-endian system the bytes run the other way
// from the little-endian order of the volume and of the wire).
using CreationBytes = std::array<unsigned char, 8>;

// The attribute value of `creation` (whole 100-nanosecond units, the rest dropped).
CreationBytes CreationToBytes(const struct timespec& creation);
// The instant an attribute value holds.
struct timespec CreationFromBytes(const CreationBytes& bytes);

// The NTFS driver in user space: the attribute system.ntfs_crtime.
const CreationWay& NtfsCreationWay();

// The kernel's SMB client: the attribute user.smb3.creationtime, which the client sets on the
// server and then reports as the birth time.
const CreationWay& SmbCreationWay();

// The creation instant of the open file `fd`, whose status `status` was just read: the birth
// time where the file system reports one, else what `way` reads (when not null). False when
// the file has none.
bool ReadCreationTime(int fd, const struct statx& status, const CreationWay* way,
                      struct timespec& creation);
