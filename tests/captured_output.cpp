#include "captured_output.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <unistd.h>
#endif

CapturedOutput::CapturedOutput() {
    std::fflush(stdout);
    file_ = std::tmpfile();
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
