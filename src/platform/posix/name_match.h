// The name rules of a search on this system.
#pragma once

#include <string_view>

// True when `pattern` holds a wildcard: "*" or "?". No other character is special.
bool HasWildcards(std::string_view pattern);

// Case-sensitive, byte-wise match of a whole `name` against a whole `pattern`, in which "*"
// stands for any run of bytes (also none) and "?" for exactly one byte. Runs in time
// proportional to the product of the two lengths at worst, never exponentially.
bool MatchesNamePattern(std::string_view name, std::string_view pattern);

// A name beginning with "." is hidden: it qualifies only when the pattern begins with "." too,
// or when hidden entries were asked for.
bool IsHiddenName(std::string_view name);
