// The system interfaces of this backend are the large-file and 64-bit-time ones on every
// architecture (the build asks for them with _FILE_OFFSET_BITS=64 and _TIME_BITS=64). On a
// 32-bit system the others overflow on large inode numbers and directory offsets, and end
// in 2038; a C library that does not offer them must stop the build, not fall back.
#pragma once

#include <sys/types.h>

#include <ctime>

static_assert(sizeof(off_t) == 8, "64-bit file offsets (_FILE_OFFSET_BITS=64) are required");
static_assert(sizeof(ino_t) == 8, "64-bit inode numbers (_FILE_OFFSET_BITS=64) are required");
static_assert(sizeof(std::time_t) == 8, "a 64-bit time_t (_TIME_BITS=64) is required");
