#include "platform/posix/creation.h"

#include "platform/doscalls.h"

bool ReadCreationTime(int /*fd*/, const struct statx& status, struct timespec& creation) {
    if ((status.stx_mask & STATX_BTIME) == 0) {
        return false;
    }
    creation.tv_sec = static_cast<std::time_t>(status.stx_btime.tv_sec);
    creation.tv_nsec = static_cast<long>(status.stx_btime.tv_nsec);
    return true;
}

APIRET CheckCreationSettable(int /*fd*/) {
    return ERROR_NOT_SUPPORTED;
}

APIRET WriteCreationTime(int /*fd*/, std::time_t /*instant*/) {
    return ERROR_NOT_SUPPORTED;
}
