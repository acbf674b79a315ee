// The judgement of each mount by the table of file systems (file_systems.h): made once per
// mount and run, before the first file of the mount is opened, completed on its first open
// file, and kept in a small fixed set of slots keyed by the mount itself (MountKey), never by
// a device number alone, which is handed out again when a loop device is attached to another
// volume.
#pragma once

#include "platform/posix/file_systems.h"
#include "platform/posix/mounts.h"

// The handling of the mount `key` that the file at `path` is on, judged before the file is
// opened (statfs of `path`; the mount table for a driver in user space), once per mount and
// run; what a probe of an open file adds comes from HandlingOfOpenFile.
const Handling& HandlingBeforeOpen(const MountKey& key, const char* path);
// The handling of the mount `key`, completed on the open file `fd` of it (the NTFS attribute
// is asked of its first file); judged on `fd` where the mount was not judged before its open.
const Handling& HandlingOfOpenFile(const MountKey& key, int fd);
