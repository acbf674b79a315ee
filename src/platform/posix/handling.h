// How the files of one device are changed: which locks hold a file, how the stamp not asked for
// is handed to the system, whether a set is read back, and which way the creation stamp goes.
// It depends only on the device's file system, so it is judged once per device (HandlingOf)
// from a few facts about it (HandlingFor, which has no side effect and is what the tests check).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/posix/creation.h"

// The locks that hold a file while it is changed.
enum class Locks : std::uint8_t {
    // An exclusive flock and an exclusive open-file-description lock on the whole file, so that
    // lockers of either kind see it (the kernel's local file systems keep the two apart).
    FlockAndRecord,
    // The open-file-description lock alone: where the client turns both kinds into the same
    // lock on the server (SMB), a second one on the same handle would conflict with the first.
    RecordOnly,
};

// How the time that a set leaves alone is handed to the system.
enum class Untouched : std::uint8_t {
    // Left out, which the driver honours: a change that another program made to it since the
    // file was read is kept.
    Omitted,
    // Exactly as read while the file was held: drivers in user space (SFTP mounts, exFAT and
    // FAT drivers, virtiofs servers) replace an omitted time by the current time, or drop the
    // whole change while answering success.
    AsRead,
};

// The facts about a device's file system that its handling is judged by.
struct FileSystemFacts {
    std::uint32_t type = 0;      // magic number of statfs; 0 when statfs failed
    bool onBlockDevice = false;  // the device is a block device's, not an anonymous one
    // Whether the device's mount names a medium that its driver serves (MountNamesAMedium): a
    // driver in user space started by a normal user on an image file has an anonymous device,
    // and only its mount says what it serves.
    bool mountNamesAMedium = false;
    // Whether a file of it offers the NTFS driver's creation attribute; only asked where such a
    // driver may serve the volume (NeedsNtfsProbe).
    bool offersNtfsCreation = false;
};

struct Handling {
    Locks locks = Locks::FlockAndRecord;
    Untouched untouched = Untouched::AsRead;
    // Whether the file system holds every instant from 1980 to 2038 as asked, so that only later
    // stamps are read back; otherwise every set is.
    bool exactTo2038 = false;
    // Whether it keeps only the day of last access (FAT): a last access stored as the start of
    // the day asked for is then what it can hold.
    bool accessDayOnly = false;
    // Whether the last access that the system shows is never earlier than the last write (the
    // SMB client shows an earlier one as the last write, and reports none to statx); what the
    // server holds is then asked of it when a file is held and after every set (ServerTimes).
    bool accessShownAtLeastWrite = false;
    // Whether it keeps no last access on disk (nilfs2): it shows one until the volume is mounted
    // again, and then the last write in its place, so a change of the last access is refused
    // as one of a stamp that cannot be set.
    bool keepsNoAccess = false;
    // Whether it is a FAT-family driver in user space, which shows a stamp as asked until the
    // volume is mounted again but stores it clamped to 1980-2107 in a zone of its own.
    bool fatInUserSpace = false;
    // The way the creation stamp is set (and read where the birth time is not reported); null
    // where it cannot be set.
    const CreationWay* creation = nullptr;
};

// What the source of a mount is, as far as its kind matters here.
enum class MountSource : std::uint8_t {
    Other,  // a directory, a remote location, a name that is no path here
    ImageFile,
    BlockDevice,
};

// Whether a mount of the file system `type` (as the mount table gives it, such as "fuse",
// "fuseblk" or "fuse.exfat") from a source of kind `source` names a medium: its source is an
// image file or a block device, or its subtype is that of a FAT-family driver.
bool MountNamesAMedium(std::string_view type, MountSource source);

// The type and source of the mount of the device `major`:`minor` from one line of the mount
// table (/proc/self/mountinfo): `type` a view into the line, the source with its escapes undone
// into `source`, `size` bytes with its NUL. False when the line is another device's, is not a
// line of that table, or its source does not fit. Nothing is allocated, so that a run short of
// memory still gets an answer.
bool ReadMountLine(std::string_view line, std::uint32_t major, std::uint32_t minor,
                   std::string_view& type, char* source, std::size_t size);

// Whether the NTFS driver's creation attribute is worth asking for on a file system of `type`:
// on every file system not known to be one of the kernel's own that have no such attribute.
bool NeedsNtfsProbe(std::uint32_t type);

// The handling of a file system with these facts.
Handling HandlingFor(const FileSystemFacts& facts);

// The handling of the file system of the open file `fd`, on the device `major`:`minor`, judged
// once per device and run: the files of one search are on its directory's file system, save the
// rare link that leads elsewhere, so a run costs one statfs (and on some, one probe).
const Handling& HandlingOf(int fd, std::uint32_t major, std::uint32_t minor);
