// Test helper for Windows: holds a file open with no sharing until told to let go.
//
//   hold_open FILE READY RELEASE   opens FILE for writing with no sharing, creates READY, and
//                                  waits until RELEASE exists; then closes FILE and ends.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    const HANDLE held = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 1;
    }
    const HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(ready);
    while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) {
        Sleep(20);
    }
    CloseHandle(held);
    return 0;
}
