// The value of the creation attributes, which the drivers hand over in the processor's own
// byte order. The cross builds run this on a big-endian system under an emulator, where a
// value kept in the little-endian order of the volume would read and store a byte-swapped
// instant.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <ctime>

#include "platform/posix/creation.h"

namespace {

TEST(CreationAttribute, HoldsItsCountInTheProcessorsOwnByteOrder) {
    static_assert(
        std::endian::native == std::endian::little || std::endian::native == std::endian::big,
        "a processor of one byte order");
    struct Case {
        const char* what;
        struct timespec instant;  // as written
        long readNs;              // the fraction read back: whole 100-nanosecond units
        CreationBytes highFirst;  // the count of units, its most significant byte first
    };
    const Case cases[] = {
        {"1970-01-01 00:00:00", {0, 0}, 0, {0x01, 0x9D, 0xB1, 0xDE, 0xD5, 0x3E, 0x80, 0x00}},
        {"1996-01-20 14:30:00.123456789",
         {822148200, 123456789},
         123456700,
         {0x01, 0xBA, 0xE7, 0x43, 0xC7, 0x74, 0x7A, 0x87}},
        {"2107-12-31 23:59:58",
         {4354819198, 0},
         0,
         {0x02, 0x38, 0x68, 0xB8, 0x66, 0xD2, 0x93, 0x00}},
        {"1601-01-01 00:00:00", {-11644473600, 0}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        // One unit before: the count is negative, the fraction still within its second.
        {"1600-12-31 23:59:59.9999999",
         {-11644473601, 999999900},
         999999900,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CreationBytes native = c.highFirst;
        if (std::endian::native == std::endian::little) {
            std::reverse(native.begin(), native.end());
        }
        EXPECT_EQ(CreationToBytes(c.instant), native);
        const struct timespec read = CreationFromBytes(native);
        EXPECT_EQ(read.tv_sec, c.instant.tv_sec);
        EXPECT_EQ(read.tv_nsec, c.readNs);
    }
}

}  // namespace
