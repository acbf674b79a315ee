// The creation stamp on this system: where it is read from and whether it can be set.
//
// Linux offers no call that sets a file's birth time, so setting the creation stamp depends on
// the file system; each way it can be done is one entry in creation.cpp.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "platform/records.h"

// The creation instant of the open file `fd`, whose status `status` was just read; false when
// the file system keeps none.
bool ReadCreationTime(int fd, const struct statx& status, struct timespec& creation);

// NO_ERROR when the creation stamp of `fd` can be set, ERROR_NOT_SUPPORTED when no way exists
// for this file; nothing is written.
APIRET CheckCreationSettable(int fd);

// Sets the creation stamp of `fd` to `instant`, a whole second.
APIRET WriteCreationTime(int fd, std::time_t instant);
