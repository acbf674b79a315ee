// The keyword rule: whole arguments compared with the letters A to Z folded, and nothing else.
#include "stamp/keyword.h"

#include <cstddef>

namespace {

char FoldAsciiUpper(char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

}  // namespace

bool MatchesKeyword(std::string_view argument, std::string_view keyword) {
    if (argument.size() != keyword.size()) {
        return false;
    }
    for (std::size_t i = 0; i < argument.size(); ++i) {
        if (FoldAsciiUpper(argument[i]) != keyword[i]) {
            return false;
        }
    }
    return true;
}
