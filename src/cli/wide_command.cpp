// The command on Windows: UTF-16 arguments turned into UTF-8, and the console's code page
// set for the run.
#include "cli/wide_command.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/windows/text.h"

int RewhenWideMain(int argc, wchar_t** argv) {
    std::vector<std::string> utf8;
    utf8.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        utf8.push_back(Utf8FromWide(argv[i]));
    }
    std::vector<const char*> pointers;
    pointers.reserve(utf8.size() + 1);
    for (const std::string& a : utf8) {
        pointers.push_back(a.c_str());
    }
    pointers.push_back(nullptr);
    // Text echoed from the arguments is UTF-8; a console shows it as such only in that code
    // page, which is put back afterwards for the programs that share the console.
    const UINT previous = GetConsoleOutputCP();
    const bool console = previous != 0 && SetConsoleOutputCP(CP_UTF8) != 0;
    const int status = RewhenMain(argc, pointers.data());
    std::fflush(stdout);
    if (console) {
        SetConsoleOutputCP(previous);
    }
    return status;
}
