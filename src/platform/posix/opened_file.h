// The open-file slot of the file services (file.cpp): the descriptor that holds the file, its
// status as read once it was held, what DosQueryFileInfo reported of it, and its mount's
// handling. A set (stored_set.h) works on it.
#pragma once

#include <sys/stat.h>

#include "platform/backend/frame.h"
#include "platform/posix/file_systems.h"

struct OpenedFile {
    int fd = -1;
    struct statx status {};  // as read once the file was held, kept up to date by a change
    ReportedRecord reported;
    Handling handling;  // of the file's mount

    bool InUse() const { return fd >= 0; }
};
