// Storing a change of a held file's stamps and checking what the file system stored: the set,
// its read-back, the put-back of a refused change, and the rules of what a driver may show
// (instants of its own, a stamp left out that moved to the present, the server's creation).
//
// - WriteChanges, for DosSetFileInfo, stores the pairs that changed. A pair whose two words
//   are zero, or that is equal to the pair DosQueryFileInfo reported on this handle, is left as
//   it is on disk, to the nanosecond; but a zero pair where that record held a stamp (a copy of one
//   this file does not keep) gives ERROR_NOT_SUPPORTED and nothing is written. Every other pair
//   must be a real local date and time, else ERROR_INVALID_PARAMETER and nothing is written. A
//   changed creation pair that this file offers no way to store, or a changed last access on a file
//   system that keeps none on disk (file_systems.h), gives ERROR_NOT_SUPPORTED and nothing is
//   written. Changed stamps are set to the whole second: creation first, then last access and last
//   write together in one call, in which the one not asked for is left out where the device's
//   driver honours that, and handed back exactly as read while the file is held elsewhere
//   (file_systems.h). If that call fails, the times are read back and put back where they moved
//   anyway, and the creation stamp is put back as it was.
// - A set is read back while the file is held wherever the file system may store another
//   instant without an error: on every file system not known to be exact (FAT, exFAT, file
//   systems in user space, network and overlay file systems, any unknown type), and on the
//   exact ones for a stamp past 2038-01-19 03:14:07 UTC; on SMB what the server answers, not
//   the client's view. If an asked stamp was not stored as that instant (FAT: a last access as
//   the start of its day), or a stamp not asked for moved by a second or more where it was
//   handed back (where it was left out: moved to the present, as a driver that does not honour
//   a time left out stores it), every stamp is put back and the answer is
//   ERROR_INVALID_PARAMETER (or the code of a read-back that failed).
// - On SMB, a creation stamp that the server worked out from the other stamps and that moved
//   with a set of them is put back as the client showed it when the file was held.
// - Every put-back is checked, and read back: a refusal whose put-back failed, or could not be
//   seen to hold the old stamps, gives ERROR_WRITE_FAULT instead of its own code, the one
//   answer after which the file may hold a changed stamp. Sizes and attributes in the record
//   are not applied.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "platform/backend/frame.h"
#include "platform/posix/opened_file.h"

using Changes = PairChanges<std::time_t>;

// Stores `changes` on the held `file`, checks them and updates its status, as above; the code
// DosSetFileInfo answers.
APIRET WriteChanges(OpenedFile& file, const Changes& changes);

// `t` in the terms of statx.
struct statx_timestamp StatxTime(const struct timespec& t);
