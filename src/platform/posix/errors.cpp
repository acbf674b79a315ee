// The result codes of this system's errors.
#include "platform/posix/errors.h"

#include <cerrno>

#include "platform/posix/system_interfaces.h"
#include "platform/result_codes.h"

APIRET CodeFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EIO:
            return ERROR_GEN_FAILURE;
        case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
        case EAGAIN:
#endif
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        // A share that stopped answering: its connection lost, reset or timed out, its server
        // gone or restarted (a handle it no longer knows). "The network name is no longer
        // available" is the system's own word for it, and tells it apart from a lock (32) and
        // from a permission (5).
        case ENOTCONN:
        case ECONNRESET:
        case ECONNABORTED:
        case ECONNREFUSED:
        case ETIMEDOUT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case ENETRESET:
        case ESTALE:
        case EREMOTEIO:
        case ECOMM:
            return ERROR_NETNAME_DELETED;
        default:
            return ERROR_GEN_FAILURE;
    }
}
