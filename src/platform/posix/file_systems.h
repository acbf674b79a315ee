// The table of file systems: what a file system does with a set is known from facts, never
// guessed. One table (file_systems.cpp) has a row per file-system type, found by the magic
// number of statfs and, for a driver in user space, by the subtype that its mount gives. A
// type not in the table, and a driver in user space that names no subtype the table knows,
// get the careful row. A row decides how the files of its mounts are changed (Handling):
// which locks hold a file, how the stamp not asked for is handed to the system, whether a set
// is read back, which instants and which last access the file system holds, which way the
// creation stamp goes, and whether and how a file may be opened at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/posix/creation.h"
#include "platform/posix/mounts.h"
#include "platform/result_codes.h"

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
    // file was read is kept, and it is not judged after the set.
    Omitted,
    // Exactly as read while the file was held: drivers in user space (SFTP mounts, exFAT and
    // FAT drivers, virtiofs servers) replace an omitted time by the current time, or drop the
    // whole change while answering success. What is handed back is then judged as an asked
    // stamp is.
    AsRead,
};

// Which sets are read back.
enum class ReadBack : std::uint8_t {
    // Only those of a stamp past 2038-01-19 03:14:07 UTC: the file system stores every earlier
    // instant as asked, or fails.
    OnlyPast2038,
    // Every set: the file system may store another instant than the one asked for without an
    // error.
    Always,
};

// The instants that a set may ask for.
enum class Instants : std::uint8_t {
    // Every instant that the packed words can name; the read-back judges what was stored.
    Any,
    // Only those that every FAT-family volume holds whatever zone it keeps its local times in
    // (1980-01-01 12:00:00 to 2107-12-31 09:59:58 UTC): a driver in user space that may be of
    // that family shows a stamp as asked until the volume is mounted again, so a read-back
    // cannot see that it was clamped.
    HeldByEveryFatVolume,
};

// What the file system keeps of the last access.
enum class AccessGrain : std::uint8_t {
    // The instant, as far as the read-back judges it (to the second).
    Instant,
    // Only its day (FAT): a last access stored as the start of the day asked for is what it
    // can hold.
    Day,
    // Nothing of its own: it shows the last write in its place (rclone's remotes; nilfs2 after
    // the volume is mounted again). A change of the last access is refused as one of a stamp
    // that cannot be set; a change of the last write moves it, which is no fault.
    FollowsWrite,
};

// Where the creation stamp is set and read, where the birth time is not reported.
enum class CreationKind : std::uint8_t {
    None,
    // The SMB client's attribute.
    Smb,
    // The NTFS driver's attribute, where a file offers it: asked of the first file opened on
    // the mount; a driver in user space that offers it is the NTFS driver's (its own row).
    NtfsWhereOffered,
};

// One row of the table: a file-system type and the facts that decide how its files are
// changed.
struct FileSystemRow {
    const char* name;  // for the tests and the README's table
    std::uint32_t magic;
    // For a driver in user space (the FUSE magic): the subtype its mount gives ("sshfs" for a
    // type "fuse.sshfs"); empty for the kernel's own types and the rows found otherwise.
    std::string_view subtype;
    Locks locks;
    Untouched untouched;
    ReadBack readBack;
    Instants instants;
    AccessGrain access;
    CreationKind creation;
    // Whether what the system shows may differ from what the server holds, so that the
    // server is asked when a file is held and after every set (SMB: an earlier last access is
    // shown as the last write, or none is reported).
    bool askServer;
    // Whether opening a file for writing changes it (a WebDAV file system uploads the file
    // again when it is closed, with new stamps on the server): no file is opened there, and
    // the open is refused as not supported.
    bool openingForWritingChangesIt;
    // Whether its files are a server's, reached over a connection (NFS, SMB, SFTP, WebDAV,
    // rclone's remotes): an input/output error there is the share that stopped answering.
    bool remote = false;
    // Whether a set that the remote cannot store (one that keeps no modification time) is
    // answered as done and then shown as instants of the mount's own, far from what was set,
    // until it is mounted again, while the server's file keeps its stamps (rclone's mount).
    bool showsOwnInstantsWhenUnkept = false;
    // Whether a file is opened only for reading to be changed: the driver holds a set made on
    // a file open for writing until that file is closed, and may then refuse the close while
    // showing the set all the same (rclone's mount without its cache of files: the remote
    // keeps the old stamps), but applies a set on a file open for reading at once.
    bool opensForReading = false;
};

// The row of a mount with these facts: the careful row where the table knows no row for them.
const FileSystemRow& RowFor(const MountFacts& facts);
// The row of a driver in user space whose files offer the NTFS driver's creation attribute.
const FileSystemRow& NtfsInUserSpaceRow();
// Whether a mount of `magic` is one whose table line decides its row (a driver in user space).
bool RowNeedsMountTable(std::uint32_t magic);
// The row of a mount of `row`, whose statfs gave `magic`, once one of its files was seen to
// offer the NTFS driver's creation attribute: a driver in user space that names no subtype and
// offers it is that driver.
const FileSystemRow& RowOfferingNtfsCreation(const FileSystemRow& row, std::uint32_t magic);

// How the files of one mount are changed: its row's facts, and the creation way they give.
struct Handling {
    Locks locks = Locks::FlockAndRecord;
    Untouched untouched = Untouched::AsRead;
    ReadBack readBack = ReadBack::Always;
    Instants instants = Instants::HeldByEveryFatVolume;
    AccessGrain access = AccessGrain::Instant;
    bool askServer = false;
    bool openingForWritingChangesIt = false;
    bool remote = false;
    bool showsOwnInstantsWhenUnkept = false;
    bool opensForReading = false;
    // Whether the next files of a search are opened ahead (look_ahead.h): where every step of a
    // file is a round trip (drivers in user space, shares), not on the kernel's own local file
    // systems, where it would not pay, nor where opening changes a file.
    bool lookAhead = false;
    // Null where the creation stamp cannot be set.
    const CreationWay* creation = nullptr;
};

// The code of the failure `error` of a call other than a lock on a file, or a directory, of a
// mount handled by `handling`: on a share, an input/output error, and a call to try again (a
// client that reconnects answers so; no lock is taken by opening, setting or listing), are the
// share that stopped answering.
APIRET CodeOn(const Handling& handling, int error);

// The handling of files on a mount of `row`, whose files offer the NTFS driver's creation
// attribute or not.
Handling HandlingFor(const FileSystemRow& row, bool offersNtfsCreation);

// Whether the files of a mount of `row`, whose statfs gave `magic`, are opened ahead: where
// every step is a round trip to a driver's process or a server.
bool LooksAhead(const FileSystemRow& row, std::uint32_t magic);
