// Opening the next matches of a search ahead, by worker threads of the system's own (POSIX
// threads: their calls answer with a code, never an exception). One concern, a little over 400
// lines: the slots, the workers and the hand-over share one lock and its two conditions, and
// apart they would each need the others' state.
#include "platform/posix/look_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/posix/held_file.h"
#include "platform/posix/status.h"
#include "platform/posix/system_interfaces.h"
#include "platform/records.h"

namespace {

// Jobs at most (files opened ahead, and releases behind), and the workers that do them: enough
// that the workers keep up with the current file's set, though a file of an NFS share costs
// them seven round trips or so (its open, two locks, its status, two unlocks and the release
// of its lock state) where the set costs one.
constexpr std::size_t kSlots = 16;
constexpr std::size_t kWorkers = 8;
// A worker's stack: it makes a few system calls on a record of its job, nothing deeper. Where
// the system asks for more (arm64's C library: 128 KiB), its minimum.
constexpr std::size_t kWorkerStack = std::size_t{64} * 1024;
// The descriptors that must be free, beyond those already open, for files to be opened ahead:
// the jobs' own (kSlots) and room for the run's many times over (the current file, the mount
// table of a mount judged at a file's turn, the zone).
constexpr std::size_t kFreeDescriptorsNeeded = 64;

enum class State : std::uint8_t { Free, Queued, Running, Done };

// What a job does: open a file ahead, or release behind a file already done with.
enum class Kind : std::uint8_t { OpenAhead, ReleaseBehind };

struct Job {
    State state = State::Free;
    Kind kind = Kind::OpenAhead;
    std::uint64_t order = 0;  // of asking, so that the files delivered first are opened first
    int directory = -1;
    MountKey directoryMount;
    bool knownRegular = false;
    int flags = 0;
    Locks locks = Locks::FlockAndRecord;
    // Its entry was passed over by the search while it was being opened: the worker closes
    // what it got and frees the job.
    bool abandoned = false;
    char name[CCHMAXPATHCOMP] = {};
    // The outcome, once Done: a descriptor held by both locks and its status, or -1.
    int fd = -1;
    struct statx status {};
};

pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gQueued = PTHREAD_COND_INITIALIZER;
pthread_cond_t gDone = PTHREAD_COND_INITIALIZER;
std::array<Job, kSlots> gJobs;
std::uint64_t gNextOrder = 0;
std::size_t gWorkers = 0;
std::size_t gIdle = 0;
bool gCannotStart = false;  // a worker could not be started: none is tried again

// Opens, locks and reads one file as the open of its turn would; -1 where any step fails (the
// open of its turn then does them again, and meets the failure itself).
int OpenHeld(const Job& job, struct statx& status) {
    if (!job.knownRegular) {
        struct statx kind {};
        if (ReadStatus(job.directory, job.name, 0, STATX_TYPE | MountIdMask(), kind) != 0 ||
            !S_ISREG(kind.stx_mode) || !(MountKeyOf(kind) == job.directoryMount)) {
            return -1;
        }
    }
    const int fd = openat(job.directory, job.name, job.flags);
    if (fd < 0) {
        return -1;
    }
    if (!TakeRecordLock(fd, job.flags) ||
        (job.locks == Locks::FlockAndRecord && flock(fd, LOCK_EX | LOCK_NB) != 0) ||
        !ReadHeldStatus(fd, status) || !S_ISREG(status.stx_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

Job* OldestQueued() {
    Job* oldest = nullptr;
    for (Job& job : gJobs) {
        if (job.state == State::Queued && (oldest == nullptr || job.order < oldest->order)) {
            oldest = &job;
        }
    }
    return oldest;
}

void* Work(void* /*unused*/) {
    pthread_mutex_lock(&gLock);
    for (;;) {
        Job* const job = OldestQueued();
        if (job == nullptr) {
            ++gIdle;
            pthread_cond_wait(&gQueued, &gLock);
            --gIdle;
            continue;
        }
        if (job->kind == Kind::ReleaseBehind) {
            // Nothing waits for it: what a close of the last descriptor would report was told
            // by the close of the file's own descriptor.
            const int fd = job->fd;
            job->fd = -1;
            job->state = State::Running;
            pthread_mutex_unlock(&gLock);
            close(fd);
            pthread_mutex_lock(&gLock);
            job->state = State::Free;
            pthread_cond_broadcast(&gDone);
            continue;
        }
        job->state = State::Running;
        const Job asked = *job;
        pthread_mutex_unlock(&gLock);
        struct statx status {};
        const int fd = OpenHeld(asked, status);
        pthread_mutex_lock(&gLock);
        if (job->abandoned && fd >= 0) {
            // Closed without the lock held: on a share the release is a round trip or more.
            pthread_mutex_unlock(&gLock);
            close(fd);
            pthread_mutex_lock(&gLock);
        }
        if (job->abandoned) {
            job->abandoned = false;
            job->fd = -1;
            job->state = State::Free;
        } else {
            job->fd = fd;
            job->status = status;
            job->state = State::Done;
        }
        pthread_cond_broadcast(&gDone);
    }
}

// Starts one more worker, with every signal blocked in it: signals stay the searching
// thread's. False where none can be started; no other is tried then.
bool StartWorker() {
    if (gCannotStart) {
        return false;
    }
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &before) != 0) {
        return false;
    }
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_t worker;
        started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_attr_setstacksize(&attributes, WorkerStackSize()) == 0 &&
                  pthread_create(&worker, &attributes, Work, nullptr) == 0;
        pthread_attr_destroy(&attributes);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    gCannotStart = !started;
    return started;
}

Job* Find(int directoryFd, const char* name) {
    for (Job& job : gJobs) {
        if (job.state != State::Free && job.kind == Kind::OpenAhead &&
            job.directory == directoryFd && std::strcmp(job.name, name) == 0) {
            return &job;
        }
    }
    return nullptr;
}

// Waits until `job` is no longer being opened; called with the lock held.
void AwaitNotRunning(Job& job) {
    while (job.state == State::Running) {
        pthread_cond_wait(&gDone, &gLock);
    }
}

// Frees `job`, closing what it holds; called with the lock held and the job not running.
void Release(Job& job) {
    if (job.state == State::Done && job.fd >= 0) {
        close(job.fd);
    }
    job.state = State::Free;
    job.fd = -1;
}

// A free slot, or null; called with the lock held.
Job* FreeSlot() {
    for (Job& job : gJobs) {
        if (job.state == State::Free) {
            return &job;
        }
    }
    return nullptr;
}

// Queues the release of `fd` in `job`, a slot that is free or whose file is handed on to it;
// called with the lock held, where a worker runs.
void QueueRelease(Job& job, int fd) {
    job.state = State::Queued;
    job.kind = Kind::ReleaseBehind;
    job.order = gNextOrder++;
    job.directory = -1;
    job.name[0] = '\0';
    job.fd = fd;
    pthread_cond_signal(&gQueued);
}

// Whether the file of the name `name` in `directoryFd` (`now`, read at its turn from the file
// system itself) is the one that was held ahead (`held`, read once it was locked), unchanged
// since: the same device, inode and kind, the same owner and permissions, the same change
// time (which a rename, a link, a change of mode or of a stamp moves). Anything else, and the
// turn opens the name itself.
bool StillTheOneHeld(const struct statx& now, const struct statx& held) {
    return now.stx_dev_major == held.stx_dev_major && now.stx_dev_minor == held.stx_dev_minor &&
           now.stx_ino == held.stx_ino && now.stx_mode == held.stx_mode &&
           now.stx_uid == held.stx_uid && now.stx_gid == held.stx_gid &&
           now.stx_ctime.tv_sec == held.stx_ctime.tv_sec &&
           now.stx_ctime.tv_nsec == held.stx_ctime.tv_nsec;
}

// Releases what is held ahead or behind, of the directory `directoryFd` or of every one (-1):
// files not begun are not opened; those being opened are waited for; every file held is
// released by the workers side by side (on a share each release is a round trip or more), and
// waited for, as is every release behind.
void ReleaseHeld(int directoryFd) {
    pthread_mutex_lock(&gLock);
    bool pending = true;
    while (pending) {
        pending = false;
        for (Job& job : gJobs) {
            if (job.kind == Kind::ReleaseBehind) {
                pending = pending || job.state != State::Free;
                continue;
            }
            if (job.state == State::Free || (directoryFd >= 0 && job.directory != directoryFd)) {
                continue;
            }
            if (job.state == State::Running) {
                pending = true;
            } else if (job.state == State::Done && job.fd >= 0 && gWorkers > 0) {
                QueueRelease(job, job.fd);
                pending = true;
            } else {
                Release(job);
            }
        }
        if (pending) {
            pthread_cond_wait(&gDone, &gLock);
        }
    }
    pthread_mutex_unlock(&gLock);
}

// The descriptors the process has open, from its own list of them (less the one that reads
// it); SIZE_MAX where that list cannot be read.
std::size_t OpenDescriptors() {
    const int listing = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return SIZE_MAX;
    }
    DIR* const directory = fdopendir(listing);
    if (directory == nullptr) {
        close(listing);
        return SIZE_MAX;
    }
    std::size_t open = 0;
    errno = 0;
    while (const struct dirent* entry = readdir(directory)) {
        open += entry->d_name[0] != '.' ? 1 : 0;
    }
    const bool complete = errno == 0;
    closedir(directory);
    if (!complete) {
        return SIZE_MAX;
    }
    return open > 0 ? open - 1 : 0;
}

}  // namespace

std::size_t WorkerStackSize() {
    const long least = sysconf(_SC_THREAD_STACK_MIN);
    return least > 0 && static_cast<std::size_t>(least) > kWorkerStack
               ? static_cast<std::size_t>(least)
               : kWorkerStack;
}

std::size_t LookAheadDepth() {
    // Descriptors that the process inherited or opened count against the limit as much as
    // the run's own: what is free decides. Where that cannot be told, nothing is opened ahead.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    const std::size_t open = OpenDescriptors();
    if (open == SIZE_MAX) {
        return 0;
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return kSlots;
    }
    const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
    return allowed > open && allowed - open >= kFreeDescriptorsNeeded ? kSlots : 0;
}

bool OpenAhead(int directoryFd, const MountKey& directoryMount, const char* name, bool knownRegular,
               int flags, const Handling& handling) {
    const std::size_t length = std::strlen(name);
    if (length >= CCHMAXPATHCOMP) {
        return true;  // left to its turn, which refuses it
    }
    pthread_mutex_lock(&gLock);
    bool asked = Find(directoryFd, name) != nullptr;
    Job* const free = FreeSlot();
    if (!asked && free != nullptr) {
        if (gIdle == 0 && gWorkers < kWorkers && StartWorker()) {
            ++gWorkers;
        }
        if (gWorkers > 0) {
            free->state = State::Queued;
            free->kind = Kind::OpenAhead;
            free->order = gNextOrder++;
            free->directory = directoryFd;
            free->directoryMount = directoryMount;
            free->knownRegular = knownRegular;
            free->flags = flags;
            free->locks = handling.locks;
            free->abandoned = false;
            std::memcpy(free->name, name, length + 1);
            free->fd = -1;
            pthread_cond_signal(&gQueued);
            asked = true;
        }
    }
    pthread_mutex_unlock(&gLock);
    return asked;
}

bool TakeOpenedAhead(int directoryFd, const char* name, int flags, int& fd, struct statx& status) {
    pthread_mutex_lock(&gLock);
    Job* const job = Find(directoryFd, name);
    bool taken = false;
    if (job != nullptr) {
        AwaitNotRunning(*job);
        if (job->state == State::Done && job->fd >= 0 && job->flags == flags) {
            fd = job->fd;
            status = job->status;
            job->fd = -1;
            taken = true;
        }
        Release(*job);
    }
    pthread_mutex_unlock(&gLock);
    if (!taken) {
        return false;
    }
    // The name may lead elsewhere by now (renamed, deleted, replaced), or the file may have
    // changed since it was read: what is decided about it is decided on what is there at its
    // turn. Read from the file system itself, past any cache the kernel keeps of a driver's
    // or a server's answers.
    struct statx now {};
    if (ReadStatus(directoryFd, name, AT_STATX_FORCE_SYNC, HeldStatusMask(), now) == 0 &&
        StillTheOneHeld(now, status)) {
        status = now;
        return true;
    }
    // Released at once, not behind: the turn's own open of the name may be the same file, and
    // must not meet this descriptor's locks.
    close(fd);
    return false;
}

void ForgetOpenedAhead(int directoryFd, const char* name) {
    pthread_mutex_lock(&gLock);
    Job* const job = Find(directoryFd, name);
    if (job != nullptr) {
        if (job->state == State::Running) {
            job->abandoned = true;
        } else {
            Release(*job);
        }
    }
    pthread_mutex_unlock(&gLock);
}

void DropOpenedAhead(int directoryFd) {
    ReleaseHeld(directoryFd);
}

void ReleaseAllHeld() {
    ReleaseHeld(-1);
}

bool ReleaseBehind(int fd) {
    pthread_mutex_lock(&gLock);
    // Only where a worker runs already: a release alone is not worth starting one.
    Job* const free = gWorkers > 0 ? FreeSlot() : nullptr;
    if (free != nullptr) {
        QueueRelease(*free, fd);
    }
    pthread_mutex_unlock(&gLock);
    return free != nullptr;
}
