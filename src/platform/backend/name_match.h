// The name rules of a search, shared by the implementations of the file services.
#pragma once

#include <cstddef>
#include <string_view>

// True when `pattern` holds a wildcard: "*" or "?". No other character is special.
template <typename Char>
bool HasWildcardsIn(std::basic_string_view<Char> pattern) {
    for (const Char c : pattern) {
        if (c == Char('*') || c == Char('?')) {
            return true;
        }
    }
    return false;
}

// The length of the character that begins `text`, in units: one for a UTF-16 or wider unit
// (the caller's units are its characters), and for UTF-8 the length of a valid sequence; a byte
// that begins no valid sequence is a character of its own, so that every name can be matched.
template <typename Char>
std::size_t CharacterLength(std::basic_string_view<Char> text) {
    if constexpr (sizeof(Char) > 1) {
        return 1;
    } else {
        const auto lead = static_cast<unsigned char>(text[0]);
        std::size_t length = 1;
        unsigned char low = 0x80;   // the range of the second byte, which rules out overlong
        unsigned char high = 0xBF;  // forms, surrogates and values past U+10FFFF
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return 1;
        }
        if (text.size() < length) {
            return 1;
        }
        for (std::size_t i = 1; i < length; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
                return 1;
            }
        }
        return length;
    }
}

// Match of a whole `name` against a whole `pattern`, in which "*" stands for any run of
// characters (also none) and "?" for exactly one character (CharacterLength); every other unit
// stands for itself. A caller that wants case not to matter folds both first. Runs in time
// proportional to the product of the two lengths at worst, never exponentially.
// The part of `text` from `at` (at most its size) on. Unlike substr it cannot throw, so that the
// command links nothing of the C++ runtime.
template <typename Char>
std::basic_string_view<Char> From(std::basic_string_view<Char> text, std::size_t at) {
    text.remove_prefix(at);
    return text;
}

template <typename Char>
bool MatchesPattern(std::basic_string_view<Char> name, std::basic_string_view<Char> pattern) {
    // Greedy scan that remembers only the last "*": on a mismatch the star takes one more
    // character. That is enough because a later star can absorb whatever an earlier one would
    // have.
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t starAt = std::basic_string_view<Char>::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == Char('*')) {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && pattern[p] == Char('?')) {
            n += CharacterLength(From(name, n));
            ++p;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++n;
            ++p;
        } else if (starAt != std::basic_string_view<Char>::npos) {
            p = starAt + 1;
            resumeAt += CharacterLength(From(name, resumeAt));
            n = resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == Char('*')) {
        ++p;
    }
    return p == pattern.size();
}

inline bool HasWildcards(std::string_view pattern) {
    return HasWildcardsIn(pattern);
}

// Case-sensitive match of UTF-8 names (MatchesPattern).
inline bool MatchesNamePattern(std::string_view name, std::string_view pattern) {
    return MatchesPattern(name, pattern);
}

// A name beginning with "." is hidden on POSIX systems: it qualifies only when the pattern
// begins with "." too, or when hidden entries were asked for.
inline bool IsHiddenName(std::string_view name) {
    return !name.empty() && name.front() == '.';
}
