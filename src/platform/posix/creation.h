// The creation stamp on this system: where it is read from and how it is set.
//
// Linux offers no call that sets a file's birth time, so setting the creation stamp depends on
// the file system. Each way of doing it is one entry in creation.cpp's table; a file offers a
// way when the file system answers for it on that file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "platform/records.h"

// One file-system-specific way to read and set the creation time of an open file.
struct CreationWay {
    // True with the creation time when this way can read it on `fd`.
    bool (*read)(int fd, struct timespec& creation);
    // Sets the creation time of `fd`; NO_ERROR or the code of the failure.
    APIRET (*write)(int fd, const struct timespec& creation);
};

// The creation instant of the open file `fd`, whose status `status` was just read: the birth
// time where the file system reports one, else the first way of the table that reads one.
// False when the file has none.
bool ReadCreationTime(int fd, const struct statx& status, struct timespec& creation);

// The way that sets the creation stamp of `fd`, with the creation time it holds now (so that a
// caller can put it back); null when this file offers none.
const CreationWay* FindCreationWay(int fd, struct timespec& current);

// Whether `fd` offers a way to set its creation stamp (FindCreationWay).
bool OffersCreationWay(int fd);
