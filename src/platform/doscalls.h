// What the walk uses of the file services: their declarations, their constants and result
// codes, and the records they exchange.
#pragma once

#include "platform/dos_constants.h"
#include "platform/file_services.h"
#include "platform/records.h"
#include "platform/result_codes.h"

// File handle.
using HFILE = ULONG;
