// Helpers for tests that work on real files: a temporary directory, file stamps to the
// nanosecond, and instants computed independently of the code under test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace testfiles {

// A fresh directory under the system's temporary directory, removed with its contents when
// the object goes. Its name carries the test process's id, so that what a test stopped by its
// deadline leaves behind is known as such and removed after the suite (leftovers.sh).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct Stamps {
    struct timespec access;
    struct timespec write;
    struct timespec birth;  // zero where the file system keeps none
    bool hasBirth;
};

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
Stamps StampsOf(const std::string& path);
// Sets last access and last write to the given seconds and nanoseconds.
void SetStamps(const std::string& path, std::time_t access, long accessNs, std::time_t write,
               long writeNs);

// Seconds since 1970-01-01 00:00:00 UTC of a UTC calendar date and time, by the civil
// calendar's own arithmetic.
std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second);

// The names of a directory's entries in the order the system streams them.
std::vector<std::string> DirectoryOrder(const std::string& path);

bool SameTime(const struct timespec& a, const struct timespec& b);

// The name of a test's numbered file: `stem`, the number, `suffix` ("m", 2, ".txt": m2.txt).
// Built by appending: gcc 12 at -O3 warns falsely (-Wrestrict) on a literal added before a
// std::string, which fails a -Werror build.
std::string Numbered(const char* stem, int number, const char* suffix = "");

}  // namespace testfiles
