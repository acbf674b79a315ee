#include "platform/process.h"

#include <ctime>

// Files are opened as system handles, never as C runtime descriptors, so a closed standard
// stream cannot be taken by a file here; only the zone of the C runtime's clock is loaded.
void PrepareProcess() {
    _tzset();
}
