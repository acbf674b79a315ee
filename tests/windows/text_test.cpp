// The conversions of names and paths on Windows: every name comes back as the very name, and
// the path opened is that of the entry the search delivered.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows/text.h"

namespace {

TEST(Names, EveryUtf16NameRoundTrips) {
    const std::wstring names[] = {
        L"plain.txt",
        L"\u00fcber-\u65e5\u672c.txt",
        std::wstring(L"emoji-") + wchar_t(0xD83D) + wchar_t(0xDE00),
        std::wstring(L"x") + wchar_t(0xD800) + L".txt",          // a lone high surrogate
        std::wstring(L"x") + wchar_t(0xDC00) + L".txt",          // a lone low surrogate
        std::wstring(L"x") + wchar_t(0xDC00) + wchar_t(0xD800),  // a pair in the wrong order
        std::wstring(L"x") + wchar_t(0xFFFD) + L".txt",
    };
    for (const std::wstring& name : names) {
        const std::optional<std::wstring> back = WideFromUtf8(Utf8FromWide(name));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, name);
    }
    // The lone surrogate and U+FFFD stay two names.
    EXPECT_NE(Utf8FromWide(names[3]), Utf8FromWide(names[6]));
}

TEST(Names, TextThatIsNoNameIsRefused) {
    for (const char* text :
         {"\xFF", "a\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xF4\x90\x80\x80", "\x80"}) {
        EXPECT_FALSE(WideFromUtf8(text).has_value()) << text;
    }
    EXPECT_EQ(*WideFromUtf8("\xE6\x97\xA5"), L"\u65e5");
    // The first character past the 16-bit plane: a surrogate pair, and the same four bytes back.
    const std::wstring first = {wchar_t(0xD800), wchar_t(0xDC00)};
    EXPECT_EQ(*WideFromUtf8("\xF0\x90\x80\x80"), first);
    EXPECT_EQ(Utf8FromWide(first), "\xF0\x90\x80\x80");
}

std::wstring CurrentDirectory() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, buffer);
    std::wstring directory(buffer, length);
    if (directory.back() != L'\\') {
        directory += L'\\';
    }
    return directory;
}

TEST(Paths, TheNameIsAppendedAsDeliveredToTheAbsoluteDirectory) {
    const std::wstring here = L"\\\\?\\" + CurrentDirectory();
    struct Case {
        const char* directory;
        const char* name;
        std::wstring path;
    };
    const Case cases[] = {
        {"", "report.", here + L"report."},
        {"", "note.txt ", here + L"note.txt "},
        {"", "aux.txt", here + L"aux.txt"},
        {"", "CON", here + L"CON"},
        {"sub/", "a.txt", here + L"sub\\a.txt"},
        {"sub\\", "*", here + L"sub\\*"},
        {"\\\\server\\share\\", "a.txt", L"\\\\?\\UNC\\server\\share\\a.txt"},
        {"\\\\?\\C:\\already\\", "a.", L"\\\\?\\C:\\already\\a."},
    };
    for (const Case& c : cases) {
        const std::optional<std::wstring> path = VerbatimPath(c.directory, c.name);
        ASSERT_TRUE(path.has_value()) << c.directory << c.name;
        EXPECT_EQ(*path, c.path) << c.directory << c.name;
    }
    EXPECT_FALSE(VerbatimPath("", "\xFF").has_value());
    // A device path is never a directory to search or open in.
    EXPECT_FALSE(VerbatimPath("\\\\.\\C:\\", "a.txt").has_value());
}

}  // namespace
