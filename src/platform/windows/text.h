// Conversions between the command's UTF-8 text and the system's UTF-16 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Empty when `text` is not valid UTF-8.
std::optional<std::wstring> WideFromUtf8(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::wstring_view text);
// Upper-case form of `text` for comparisons in which case does not matter, as the system folds.
std::wstring FoldedForComparison(std::wstring_view text);
