/*
 * Gives tests a scratch directory and reads, writes and stamps real files in it through Linux
 * calls. Failures are recorded with GoogleTest rather than thrown, so a caller goes on with an
 * empty or zeroed result. Stamps are set and read back in nanoseconds, and file contents can be
 * read between the two without disturbing them. Expected instants come from integer arithmetic
 * alone, without the C library's time functions.
 */
#include "test_files.h"

#include <dirent.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace testfiles {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in this buffer, so it must
    // be writable.
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                       "/rewhen-test-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Every entry that can be removed is, whatever fails on the way; a failure is reported.
    static bool whole = true;
    // The flag is static because nftw takes a plain function pointer, which rules out a capturing
    // lambda; it outlives each call, hence the reset.
    whole = true;
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
            if (remove(p) != 0) {
                whole = false;
            }
            // Zero keeps the walk going after a failed removal.
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
    EXPECT_TRUE(whole) << "could not remove all of " << path_;
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
    // Reading must not move the last-access stamp that the tests compare.
    const int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
        return {};
    }
    std::string all;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
        all.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return all;
}

Stamps StampsOf(const std::string& path) {
    struct statx st {};
    Stamps s{};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_ATIME | STATX_MTIME | STATX_BTIME, &st) != 0) {
        ADD_FAILURE() << "statx " << path;
        return s;
    }
    s.access = {static_cast<std::time_t>(st.stx_atime.tv_sec),
                static_cast<long>(st.stx_atime.tv_nsec)};
    s.write = {static_cast<std::time_t>(st.stx_mtime.tv_sec),
               static_cast<long>(st.stx_mtime.tv_nsec)};
    // The kernel clears this bit where the file system has no birth time.
    s.hasBirth = (st.stx_mask & STATX_BTIME) != 0;
    if (s.hasBirth) {
        s.birth = {static_cast<std::time_t>(st.stx_btime.tv_sec),
                   static_cast<long>(st.stx_btime.tv_nsec)};
    }
    return s;
}

void SetStamps(const std::string& path, std::time_t access, long accessNs, std::time_t write,
               long writeNs) {
    // utimensat expects access first, then write.
    const std::array<struct timespec, 2> times{{{access, accessNs}, {write, writeNs}}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0) << path;
}

std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1970-01-01 of a proleptic Gregorian date, counting in 400-year eras.
    const int y = month <= 2 ? year - 1 : year;
    // Subtracting 399 rounds negative years down: -1 gives era -1 and yoe 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Years start in March (0) and end in February (11), putting the leap day last.
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 has y 1969, era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::vector<std::string> DirectoryOrder(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
        ADD_FAILURE() << "opendir " << path;
        return names;
    }
    while (const struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(d);
    return names;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string Numbered(const char* stem, int number, const char* suffix) {
    std::string name(stem);
    name.append(std::to_string(number)).append(suffix);
    return name;
}

}  // namespace testfiles
