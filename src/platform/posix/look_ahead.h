// Opening the next matches of a search while the current one is changed. Where every step of a
// file is a round trip to a server or to a driver's own process (Handling::lookAhead), the
// files that a search will deliver next are opened, locked and read by worker threads, a
// bounded number at a time, in the order they will be delivered. Nothing of a file is changed
// ahead: the set, its read-back and any put-back stay with the caller, one file at a time.
//
// A file opened ahead is handed to the open of its turn only when every step succeeded; any
// step that failed ahead is dropped without a word, and the open of its turn does it all again
// itself, so that a failure is met, and told, exactly as it would have been without looking
// ahead. A file opened ahead that the run never reaches is closed unchanged. Where its turn is
// over, its release may trail behind (ReleaseBehind).
//
// Only the thread that searches and opens calls these; the workers make system calls on their
// own descriptors alone.
#pragma once
#include <sys/stat.h>

#include <cstddef>

#include "platform/posix/file_systems.h"
#include "platform/posix/mounts.h"

// The stack size a worker is started with: a few pages, or the system's own minimum where that
// is larger (the start would fail below it).
std::size_t WorkerStackSize();

// How many files may be opened ahead at once: none where the descriptor limit leaves no room
// to spare.
std::size_t LookAheadDepth();

// Asks for the entry `name` of the directory open at `directoryFd` (on the mount
// `directoryMount`) to be opened ahead with `flags`, locked as `handling` says, and its status
// read once it is held. `knownRegular`: the directory reported it as a regular file; else it
// is looked at first, and opened only when it is a regular file on the directory's mount.
// True when it is asked for (now or before, or is left to its turn); false when no slot or no
// worker is free, and later entries would wait as well.
bool OpenAhead(int directoryFd, const MountKey& directoryMount, const char* name, bool knownRegular,
               int flags, const Handling& handling);

// The file opened ahead for `name` of `directoryFd` with `flags`: true with its descriptor and
// its status read now, after waiting for it if it is being opened; false when it was not asked
// for, is not begun yet (it is then not opened at all), a step failed, or the name no longer
// leads to the file held, unchanged (it is then released, and the turn opens the name itself).
bool TakeOpenedAhead(int directoryFd, const char* name, int flags, int& fd, struct statx& status);

// Gives up the file asked for `name` of `directoryFd`, whose entry the search passed over (it
// proved no regular file): its slot is freed now, or once it is opened.
void ForgetOpenedAhead(int directoryFd, const char* name);

// Releases what was opened ahead in `directoryFd`, waiting for what is being opened, and every
// release behind: before the directory itself is closed.
void DropOpenedAhead(int directoryFd);

// Releases every file held ahead or behind, and waits until they are: after a failure, so that
// no file the run did not change stays locked by it while it reports; and before a lock is
// tried again where the only holder may be the run itself (two names of one file).
void ReleaseAllHeld();

// Hands `fd`, a second descriptor of a file that is done with (its own descriptor closed, its
// close told), to a worker that closes it: the release of the open file and of its locks,
// which is a round trip or more on a share, then trails behind the next files. False where no
// slot or no worker is there; the caller then closes it.
bool ReleaseBehind(int fd);
