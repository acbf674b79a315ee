// What the process needs on Windows before the command runs: the C runtime's zone made the
// system's.
#include "platform/process.h"

#include <stdlib.h>

#include <ctime>

// Files are opened as system handles, never as C runtime descriptors, so a closed standard
// stream cannot be taken by a file here. The current time is broken down by the C runtime,
// which would follow a TZ variable of the environment, while every stamp is converted with the
// system's own time zone: TZ is dropped from the C runtime's environment first, so that "now"
// is the system's local time, as every stamp is.
void PrepareProcess() {
    (void)_putenv("TZ=");
    _tzset();
}
