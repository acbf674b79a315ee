// What this system's process needs before the command runs: its standard streams held, no
// signal for a closed pipe, the zone loaded.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/system_interfaces.h"

namespace {

bool IsClosed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

}  // namespace

void PrepareProcess() {
    // open() takes the lowest free number; the lower standard ones are held by then, so each
    // open below lands on the descriptor it is meant for.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!IsClosed(fd)) {
            continue;
        }
        if (open("/dev/null", O_RDWR | O_NOCTTY) < 0) {
            // A path-only descriptor refuses every read and write.
            (void)open("/", O_PATH | O_DIRECTORY);
        }
    }
    // A reader that has gone away makes a write fail with EPIPE instead of ending the process,
    // so that the run's status holds, as for any output that cannot be written.
    (void)signal(SIGPIPE, SIG_IGN);
    // The C library reads the zone file once, on first use; do it before anything is opened.
    tzset();
}
