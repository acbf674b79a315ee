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

// Match of a whole `name` against a whole `pattern`, unit by unit, in which "*" stands for any
// run of units (also none) and "?" for exactly one; every other unit stands for itself. A
// caller that wants case not to matter folds both first. Runs in time proportional to the
// product of the two lengths at worst, never exponentially.
template <typename Char>
bool MatchesPattern(std::basic_string_view<Char> name, std::basic_string_view<Char> pattern) {
    // Greedy scan that remembers only the last "*": on a mismatch the star takes one more unit.
    // That is enough because a later star can absorb whatever an earlier one would have.
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t starAt = std::basic_string_view<Char>::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == Char('*')) {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == Char('?') || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (starAt != std::basic_string_view<Char>::npos) {
            p = starAt + 1;
            n = ++resumeAt;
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

// Case-sensitive, byte-wise match (MatchesPattern).
inline bool MatchesNamePattern(std::string_view name, std::string_view pattern) {
    return MatchesPattern(name, pattern);
}

// A name beginning with "." is hidden on POSIX systems: it qualifies only when the pattern
// begins with "." too, or when hidden entries were asked for.
inline bool IsHiddenName(std::string_view name) {
    return !name.empty() && name.front() == '.';
}
