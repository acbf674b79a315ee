// Real file systems for the tests: an image made and mounted, a memory file system, an overlay,
// or a directory served over SFTP by an sshd of the test's own on 127.0.0.1. Where one cannot
// be had here (not root, a tool or the kernel's support missing), Mount says why, and the test
// reports itself skipped with that reason.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_files.h"

// `text` as one word of a shell command, quoted.
std::string Quoted(const std::string& text);

// Runs a shell command with no input and its output discarded; true when it exits with 0.
bool Quietly(const std::string& command);

// Whether the process `pid` still runs: it exists and is not a zombie waiting to be reaped by
// a parent that is not this process.
bool StillRuns(pid_t pid);

// The processes that hold the file at `path` open: a driver in user space that serves an
// image it opened itself.
std::vector<pid_t> ProcessesHolding(const std::string& path);

struct VolumeKind {
    const char* name;                // for test names: letters and digits only
    std::vector<const char*> tools;  // the programs it needs
    const char* package;             // Debian's packages of those programs
    // Shell commands, run with "$1" the image (or the server's directory), "$2" the mount point
    // and "$3" a scratch directory of the volume's own. `make` runs once (may be empty).
    const char* make;
    const char* mount;
    const char* size;  // of the image; empty: none is made
    // Whether the file system keeps a stamp that is handed back unchanged to the nanosecond
    // (NTFS: to its 100 ns); otherwise to the second.
    bool nanoseconds;
    // Whether its files outlive an unmount (a memory file system's do not).
    bool persistent = true;
    // Whether it is taken for a FAT-family volume, which cannot hold every instant from
    // 1980-01-01 00:00 in its own zone: a stamp just before 1980-01-01 12:00 UTC is refused.
    bool refusesBefore1980 = false;
    // Run after the mount point is unmounted, as `mount` is (may be empty): a volume mounted
    // over another unmounts the lower one too, so that a remount reads what it stored.
    const char* unmountBelow = "";
    // Whether `make` starts a server of the volume's own on 127.0.0.1 (its port in "$3/port",
    // its pid in "$3/server.pid"), which is stopped when the volume is done with.
    bool served = false;
};

// The kinds that the volume tests run on.
const VolumeKind& Ext4Kind();
const VolumeKind& Ext4WithoutTypesKind();  // directory entries that report no type
const VolumeKind& XfsKind();
// File systems that hold no stamp past 2038-01-19 03:14:07 UTC.
const VolumeKind& Ext4SmallInodesKind();
const VolumeKind& XfsNoBigtimeKind();
const VolumeKind& BtrfsKind();
const VolumeKind& TmpfsKind();
const VolumeKind& NtfsKind();      // ntfs-3g on the image file itself
const VolumeKind& NtfsLoopKind();  // ntfs-3g through a loop device
const VolumeKind& ExfatFuseKind();
const VolumeKind& OverlayKind();
const VolumeKind& SshfsKind();
// The same without sshfs's own cache of the server's names and stamps.
const VolumeKind& SshfsUncachedKind();
// ext4 through fuse2fs, from the image's absolute path and from a path relative to its folder.
const VolumeKind& Fuse2fsKind();
const VolumeKind& Fuse2fsRelativeKind();
// bindfs over a directory: a driver in user space that names no subtype, over ext4 or tmpfs.
const VolumeKind& BindfsKind();
// bindfs over ext4 whose directory entries report no type: a driver in user space that lists
// every entry as of unknown type.
const VolumeKind& BindfsOverTypelessExt4Kind();
// bindfs over exfat-fuse: a driver in user space that names no subtype, over a FAT driver.
const VolumeKind& BindfsOverExfatFuseKind();
// A directory served by rclone mount (its local backend, writes cached and sent at once): the
// last access it shows is the last write.
const VolumeKind& RcloneKind();
// A WebDAV share served by rclone on 127.0.0.1, mounted with davfs2, which uploads a file
// again when it is closed after an open for writing.
const VolumeKind& DavfsKind();
// The same server, mounted by rclone's WebDAV client for a vendor it does not know, which keeps
// no modification time there.
const VolumeKind& RcloneWebdavKind();
// rclone's mount of a remote served on 127.0.0.1 by a server of the test's own, which keeps
// the modification times that rclone sets: an SFTP server (the test's own sshd) with rclone's
// cache of files off (its default), for writes, or full; an FTP server; and an HTTP server,
// whose remote rclone mounts read only though the mount is not.
const VolumeKind& RcloneSftpKind();
const VolumeKind& RcloneSftpWritesKind();
const VolumeKind& RcloneSftpFullKind();
const VolumeKind& RcloneFtpKind();
const VolumeKind& RcloneHttpKind();

class MountedVolume {
  public:
    MountedVolume() = default;
    ~MountedVolume();
    MountedVolume(const MountedVolume&) = delete;
    MountedVolume& operator=(const MountedVolume&) = delete;

    // Makes and mounts a volume of `kind`; false with the reason when that cannot be done here.
    bool Mount(const VolumeKind& kind, std::string& whyNot);
    // Unmounts and mounts it again, so that what is read afterwards comes from what the file
    // system stored, not from what a driver holds in memory: a driver in user space that
    // served the image has exited before it is mounted again. Does nothing to a volume that
    // is not persistent.
    bool Remount();

    const std::string& path() const { return mount_; }
    std::string operator/(const std::string& name) const { return mount_ + "/" + name; }
    // The directory that a server serves as the volume (for a kind without an image).
    const std::string& served() const { return image_; }
    // The image file that holds the volume (for a kind with one).
    const std::string& image() const { return image_; }

  private:
    bool Unmount();
    // The processes that hold the volume's image open, where it has one: its driver in user
    // space, when it opened the image itself rather than through a loop device.
    std::vector<pid_t> DriversOfTheImage() const;

    const VolumeKind* kind_ = nullptr;
    testfiles::TempDir work_;
    std::string image_;
    std::string mount_;
    std::string scratch_;
    bool mounted_ = false;
    bool serving_ = false;        // a server of this volume's runs, its pid in scratch_/server.pid
    std::vector<pid_t> drivers_;  // the processes that held the image when it was mounted
};
