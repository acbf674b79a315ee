// What the code under test writes to standard output while an object of this kind lives.
#pragma once

#include <cstdio>
#include <string>

class CapturedOutput {
  public:
    // Sends standard output (the descriptor, so that every writer is caught) to a temporary
    // file until Text() is called.
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Puts standard output back and returns everything written since the object was made.
    std::string Text();

  private:
    std::FILE* file_ = nullptr;
    std::string path_;  // the file's name where it has one, removed at the end
    int saved_ = -1;
};
