// Opening the next matches of a search ahead, by worker threads of the system's own (POSIX
// threads: their calls answer with a code, never an exception).
#include "platform/posix/look_ahead.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/posix/held_file.h"
#include "platform/posix/system_interfaces.h"
#include "platform/records.h"

namespace {

// Jobs at most (files opened ahead, and releases behind), and the workers that do them: enough
// that the workers keep up with the current file's set, though a file of an NFS share costs
// them seven round trips or so (its open, two locks, its status, two unlocks and the release
// of its lock state) where the set costs one.
constexpr std::size_t kSlots = 16;
constexpr std::size_t kWorkers = 8;
// A worker's stack: it makes a few system calls on a record of its job, nothing deeper.
constexpr std::size_t kWorkerStack = std::size_t{64} * 1024;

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

// Opens, locks and reads one file as the open of its turn would; -1 where any step fails (the
// open of its turn then does them again, and meets the failure itself).
int OpenHeld(const Job& job, struct statx& status) {
    if (!job.knownRegular) {
        struct statx kind {};
        if (statx(job.directory, job.name, 0, STATX_TYPE | MountIdMask(), &kind) != 0 ||
            !S_ISREG(kind.stx_mode) || !(MountKeyOf(kind) == job.directoryMount)) {
            return -1;
        }
    }
    const int fd = openat(job.directory, job.name, job.flags);
    if (fd < 0) {
        return -1;
    }
    if (!TakeRecordLock(fd) ||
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
            continue;
        }
        job->state = State::Running;
        const Job asked = *job;
        pthread_mutex_unlock(&gLock);
        struct statx status {};
        const int fd = OpenHeld(asked, status);
        pthread_mutex_lock(&gLock);
        job->fd = fd;
        job->status = status;
        job->state = State::Done;
        pthread_cond_broadcast(&gDone);
    }
}

// Starts one more worker, with every signal blocked in it: signals stay the searching
// thread's. False where none can be started.
bool StartWorker() {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &before) != 0) {
        return false;
    }
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, kWorkerStack);
        pthread_t worker;
        started = pthread_create(&worker, &attributes, Work, nullptr) == 0;
        pthread_attr_destroy(&attributes);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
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

}  // namespace

std::size_t LookAheadDepth() {
    // Room for the run's own descriptors (the standard streams, the zone, the directory, the
    // current file) many times over besides the files opened ahead.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 64) {
        return 0;
    }
    return kSlots;
}

bool OpenAhead(int directoryFd, const MountKey& directoryMount, const char* name, bool knownRegular,
               int flags, const Handling& handling) {
    const std::size_t length = std::strlen(name);
    if (length >= CCHMAXPATHCOMP) {
        return true;  // left to its turn, which refuses it
    }
    pthread_mutex_lock(&gLock);
    bool asked = Find(directoryFd, name) != nullptr;
    Job* free = nullptr;
    for (Job& job : gJobs) {
        if (job.state == State::Free) {
            free = &job;
            break;
        }
    }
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
    return taken;
}

void DropOpenedAhead(int directoryFd) {
    pthread_mutex_lock(&gLock);
    for (Job& job : gJobs) {
        if (job.state != State::Free && job.kind == Kind::OpenAhead &&
            job.directory == directoryFd) {
            AwaitNotRunning(job);
            Release(job);
        }
    }
    pthread_mutex_unlock(&gLock);
}

bool ReleaseBehind(int fd) {
    pthread_mutex_lock(&gLock);
    Job* free = nullptr;
    for (Job& job : gJobs) {
        if (job.state == State::Free) {
            free = &job;
            break;
        }
    }
    // Only where a worker runs already: a release alone is not worth starting one.
    const bool handed = free != nullptr && gWorkers > 0;
    if (handed) {
        free->state = State::Queued;
        free->kind = Kind::ReleaseBehind;
        free->order = gNextOrder++;
        free->directory = -1;
        free->name[0] = '\0';
        free->fd = fd;
        pthread_cond_signal(&gQueued);
    }
    pthread_mutex_unlock(&gLock);
    return handed;
}
