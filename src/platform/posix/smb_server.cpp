// The query of an SMB server's own times of a file, through the kernel client's pass-through
// query: the client opens the file on the server, asks for its basic information, closes it,
// and hands the server's reply back unchanged.
#include "platform/posix/smb_server.h"

#include <sys/ioctl.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/posix/ntfs_time.h"
#include "platform/posix/system_interfaces.h"

namespace {

// The request and reply of the pass-through query, as the client defines them: six 32-bit
// fields, followed by the reply's bytes. The client copies at most `inputLength` bytes of the
// reply (and fails the request when that is 0), and stores the length it copied there.
struct QueryInfo {
    std::uint32_t infoType;
    std::uint32_t fileInfoClass;
    std::uint32_t additionalInformation;
    std::uint32_t flags;
    std::uint32_t inputLength;
    std::uint32_t outputLength;
};
static_assert(sizeof(QueryInfo) == 24, "the client's request has no padding");

constexpr std::uint32_t kInfoOfFile = 1;        // SMB2_0_INFO_FILE
constexpr std::uint32_t kBasicInformation = 4;  // FileBasicInformation
constexpr std::uint32_t kQueryFlags = 0;        // a query, not a control or a set
// Four 8-byte times (creation, last access, last write, change), the attributes and padding.
constexpr std::size_t kBasicLength = 40;

// The request's number: read and write (3), the request's size, the client's type 0xCF, 7.
constexpr unsigned long kQueryRequest =
    (3UL << 30U) | (static_cast<unsigned long>(sizeof(QueryInfo)) << 16U) | (0xCFUL << 8U) | 7UL;

// A little-endian time of 100-nanosecond units since 1601-01-01 00:00:00 UTC.
struct timespec TimeAt(const unsigned char* bytes) {
    std::uint64_t units = 0;
    for (std::size_t i = 8; i-- > 0;) {
        units = (units << 8U) | bytes[i];
    }
    return TimeFromNtfsUnits(static_cast<std::int64_t>(units));
}

}  // namespace

bool QueryServerTimes(int fd, ServerTimes& times) {
    // The request with room for the reply behind it, as one aligned buffer.
    std::array<unsigned char, sizeof(QueryInfo) + kBasicLength> buffer{};
    QueryInfo request{kInfoOfFile, kBasicInformation, 0, kQueryFlags, kBasicLength, kBasicLength};
    std::memcpy(buffer.data(), &request, sizeof request);
    if (ioctl(fd, kQueryRequest, buffer.data()) != 0) {
        return false;
    }
    std::memcpy(&request, buffer.data(), sizeof request);
    if (request.inputLength < 24U) {
        return false;
    }
    const unsigned char* const reply = buffer.data() + sizeof(QueryInfo);
    times.creation = TimeAt(reply);
    times.access = TimeAt(reply + 8);
    times.write = TimeAt(reply + 16);
    return true;
}
