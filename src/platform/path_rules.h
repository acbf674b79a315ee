// How a pattern's directory part is told from its name part on the system built for.
#pragma once

#include <string_view>

// The name part of a pattern begins after the last of these characters.
#ifdef _WIN32
inline constexpr std::string_view kDirectorySeparators = "/\\:";
#else
inline constexpr std::string_view kDirectorySeparators = "/";
#endif

// The length of the directory part of `pattern`, its last separator included; 0 when the
// pattern names the current directory's entries.
inline std::size_t DirectoryPartLength(std::string_view pattern) {
    const std::size_t last = pattern.find_last_of(kDirectorySeparators);
    return last == std::string_view::npos ? 0 : last + 1;
}

// The name part of `pattern`: what follows its directory part.
inline std::string_view NamePart(std::string_view pattern) {
    std::string_view name = pattern;
    name.remove_prefix(DirectoryPartLength(pattern));
    return name;
}
