#include "captured_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <unistd.h>
#endif

namespace {

// A file of its own for this capture: the C runtime's tmpfile() on Windows makes its files in
// the root of the drive under names that test processes running at once can both pick.
std::FILE* OpenCaptureFile(std::string& path) {
#ifdef _WIN32
    static int count = 0;
    path = (std::filesystem::temp_directory_path() /
            ("rewhen-capture-" + std::to_string(_getpid()) + "-" + std::to_string(++count)))
               .string();
    return std::fopen(path.c_str(), "w+b");
#else
    path.clear();
    return std::tmpfile();
#endif
}

}  // namespace

CapturedOutput::CapturedOutput() {
    std::fflush(stdout);
    file_ = OpenCaptureFile(path_);
    saved_ = dup(fileno(stdout));
    if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), fileno(stdout)) < 0) {
        ADD_FAILURE() << "cannot capture standard output";
    }
}

CapturedOutput::~CapturedOutput() {
    if (saved_ >= 0) {
        Text();
    }
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    if (!path_.empty()) {
        std::remove(path_.c_str());
    }
}

std::string CapturedOutput::Text() {
    std::fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, fileno(stdout));
        close(saved_);
        saved_ = -1;
    }
    std::string text;
    if (file_ == nullptr) {
        return text;
    }
    std::rewind(file_);
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file_)) > 0) {
        text.append(chunk, n);
    }
    return text;
}
