// Which mount a file is on, and what the kernel tells of a mount: its key (the mount's id,
// unique for the boot where the kernel has such ids, and its device), and its type and source,
// from statmount where the kernel has it, else from the mount table (/proc/self/mountinfo),
// read in pieces into a fixed buffer. Nothing here knows what a type means for its files
// (file_systems.h) or keeps a judgement of a mount (handling.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// What is known of a mount before its files are judged.
struct MountFacts {
    std::uint32_t magic = 0;  // of statfs; 0 when statfs failed
    // The type that the mount table gives ("ext4", "fuse", "fuse.sshfs"); empty where the
    // table could not be read or holds no line of the mount.
    std::string_view type;
    // Its source as the table gives it, escapes and all (only its scheme is looked at).
    std::string_view source;
};

// Which mount a file is on. Where the kernel reports it, the mount's id (unique for the boot
// where the kernel has such ids); the device as well, so that a kernel without mount ids still
// tells devices apart.
struct MountKey {
    std::uint64_t id = 0;
    bool hasId = false;
    bool unique = false;  // the id is one never handed out again (Linux 6.8)
    std::uint32_t major = 0;
    std::uint32_t minor = 0;

    bool operator==(const MountKey&) const = default;
};

// The type and source of `mount` from one line of the mount table (/proc/self/mountinfo), as
// views into the line: the line of its id where the key has one, else of its device. False
// when the line is another mount's or not a line of that table.
bool ReadMountLine(std::string_view line, const MountKey& mount, std::string_view& type,
                   std::string_view& source);

// What the mount table says of `mount` (as ReadMountLine finds it), read from `fd` (the table,
// at its start) in pieces into `buffer` of `size` bytes, allocating nothing: `type` and
// `source` are copied into `facts` as views into `buffer`. False when it holds no such line,
// when the line does not fit in `buffer`, or when a read fails.
bool FindMountLine(int fd, const MountKey& mount, char* buffer, std::size_t size,
                   MountFacts& facts);

// The statx mask bits that report a mount id: the unique one where the kernel has it.
unsigned MountIdMask();
// The mount of a file whose status `status` was read with MountIdMask().
MountKey MountKeyOf(const struct statx& status);

// Reads the type and source of the mount `key` into `facts` (views valid until the next call),
// by statmount where the key is a unique id, else from the mount table's line of the mount that
// statx of `dirFd` and `path` with `flags` (as statx takes them) reports, or of its device;
// both are left empty where neither tells.
void ReadTypeAndSource(const MountKey& key, int dirFd, const char* path, int flags,
                       MountFacts& facts);
