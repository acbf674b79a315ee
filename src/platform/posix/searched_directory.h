// Opening a file found by a search in the very directory that was searched.
#pragma once
#include <sys/stat.h>

struct MountKey;

// Opens `path` with `flags` as open(2) does, except that a path made of an open search's
// directory part and a bare name is opened relative to that search's open directory. The file
// found is then the one opened even if a part of the directory's path is renamed or replaced
// meanwhile, and the path is not resolved again for every match.
int OpenInSearchedDirectory(const char* path, int flags);

// The mount of the file at `path` when it is the entry that an open search delivered last (a
// search's directory part and the bare name it found), as the search saw it; false otherwise.
bool MountOfSearchedName(const char* path, MountKey& mount);

// The file at `path` opened ahead (look_ahead.h) with `flags`, when `path` is an open search's
// directory part and a bare name: true with its descriptor, held by its locks, and its status.
bool TakeOpenedAheadForPath(const char* path, int flags, int& fd, struct statx& status);
