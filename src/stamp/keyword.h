// The command's one rule for comparing an argument with a keyword.
#pragma once

#include <string_view>

// True when the whole `argument` equals the whole lower-case `keyword` after the letters A to Z
// of `argument` have been mapped onto a to z. No other byte is mapped and no locale is
// consulted, so the result is the same on every system.
bool MatchesKeyword(std::string_view argument, std::string_view keyword);
