// What an SMB server itself holds of a file's times, asked of it past the kernel client's own
// view. The client shows a last access that is earlier than the last write as the last write,
// and after a set it shows what was asked whatever the server stored; the server's answer to a
// query of the file's basic information has neither fault.
#pragma once

#include <ctime>

struct ServerTimes {
    struct timespec creation {};
    struct timespec access {};
    struct timespec write {};
};

// Asks the server of the open file `fd`, on a share mounted with the kernel's SMB client, for
// its times: one round trip, on a handle of the client's own. False where the client offers no
// such query or the server does not answer it.
bool QueryServerTimes(int fd, ServerTimes& times);
