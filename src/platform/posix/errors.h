// How this system's error numbers become the file services' return codes.
#pragma once

#include "platform/records.h"

// The code for `error` (an errno value) where no service-specific rule applies; any number
// without a rule of its own becomes ERROR_GEN_FAILURE.
APIRET CodeFromErrno(int error);
