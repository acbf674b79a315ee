// The judgement of each mount, kept per mount for the run.
#include "platform/posix/handling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/posix/creation.h"
#include "platform/posix/file_systems.h"
#include "platform/posix/mounts.h"

namespace {

// The mount that a judgement holds, and the judgement.
struct JudgedMount {
    bool used = false;
    MountKey key;
    std::uint32_t magic = 0;  // of statfs, 0 where it failed
    const FileSystemRow* row = nullptr;
    bool probed = false;  // whether an open file was asked for the NTFS attribute
    Handling handling;
};

// Enough for the mounts of one run (the matches of one directory are on one mount but for the
// rare link elsewhere); when they are all taken, the oldest judgement is made again if needed.
std::array<JudgedMount, 16> gMounts;
std::size_t gNextSlot = 0;

JudgedMount* Find(const MountKey& key) {
    for (JudgedMount& mount : gMounts) {
        if (mount.used && mount.key == key) {
            return &mount;
        }
    }
    return nullptr;
}

// Judges the mount `key` whose statfs answered `fs` (false: it failed), with the table's line
// of its mount found by statx of `dirFd` and `path` (as statx takes them) where its row needs
// it; the judgement is kept in a slot, the oldest one when all are taken.
JudgedMount& Judge(const MountKey& key, bool statfsDone, const struct statfs& fs, int dirFd,
                   const char* path, int flags) {
    MountFacts facts;
    if (statfsDone) {
        facts.magic = static_cast<std::uint32_t>(fs.f_type);
    }
    if (RowNeedsMountTable(facts.magic)) {
        ReadTypeAndSource(key, dirFd, path, flags, facts);
    }
    JudgedMount& slot = gMounts[gNextSlot];
    gNextSlot = (gNextSlot + 1) % gMounts.size();
    slot.used = true;
    slot.key = key;
    slot.magic = facts.magic;
    slot.row = &RowFor(facts);
    slot.probed = false;
    slot.handling = HandlingFor(*slot.row, false);
    slot.handling.lookAhead = LooksAhead(*slot.row, slot.magic);
    return slot;
}

}  // namespace

// The judgement kept for `key`, or null. Without a mount id (a kernel before Linux 5.8, or an
// emulator that passes none on) a device may carry another volume than the one judged, so the
// judgement holds only while the file system's type, from `fs` (when `statfsDone`), is the one
// judged; that costs a statfs per file there alone. Else the statfs is made only for a mount
// not judged yet.
template <typename Statfs>
JudgedMount* Kept(const MountKey& key, Statfs statfsOf, bool& statfsDone, struct statfs& fs) {
    JudgedMount* const judged = Find(key);
    if (judged == nullptr || !key.hasId) {
        statfsDone = statfsOf(fs) == 0;
    }
    if (judged != nullptr && !key.hasId &&
        (!statfsDone || static_cast<std::uint32_t>(fs.f_type) != judged->magic)) {
        judged->used = false;
        return nullptr;
    }
    return judged;
}

const Handling& HandlingBeforeOpen(const MountKey& key, const char* path) {
    struct statfs fs {};
    bool done = false;
    if (JudgedMount* const judged = Kept(
            key, [path](struct statfs& out) { return statfs(path, &out); }, done, fs)) {
        return judged->handling;
    }
    return Judge(key, done, fs, AT_FDCWD, path, 0).handling;
}

const Handling& HandlingOfOpenFile(const MountKey& key, int fd) {
    struct statfs fs {};
    bool done = false;
    JudgedMount* judged = Kept(
        key, [fd](struct statfs& out) { return fstatfs(fd, &out); }, done, fs);
    if (judged == nullptr) {
        judged = &Judge(key, done, fs, fd, "", AT_EMPTY_PATH);
    }
    if (!judged->probed && judged->row->creation == CreationKind::NtfsWhereOffered) {
        struct timespec ignored {};
        const bool offers = NtfsCreationWay().read(fd, ignored);
        if (offers) {
            judged->row = &RowOfferingNtfsCreation(*judged->row, judged->magic);
        }
        judged->probed = true;
        judged->handling = HandlingFor(*judged->row, offers);
        judged->handling.lookAhead = LooksAhead(*judged->row, judged->magic);
    }
    return judged->handling;
}
