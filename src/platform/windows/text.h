// Conversions between the command's UTF-8 text and the system's UTF-16 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Both conversions are lossless for every UTF-16 text, unpaired surrogates included, which are
// carried as the three-byte form of their code point: a name comes back as the very name.
// Empty when `text` is neither UTF-8 nor such a form of an unpaired surrogate.
std::optional<std::wstring> WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// Upper-case form of `text` for comparisons in which case does not matter, as the system folds.
std::wstring FoldedForComparison(std::wstring_view text);

// The path by which the system opens exactly the entry `name` of `directory` (a pattern's
// directory part, "" for the current directory): the directory made absolute, then `name` as
// given, in the verbatim form ("\\?\"), in which the system neither drops trailing dots and
// spaces nor takes names such as "aux.txt" for devices, and no 260-character limit applies. The
// directory alone is made absolute, never the name, which that would rewrite. Empty when the
// text cannot be converted or the directory named is a device.
std::optional<std::wstring> VerbatimPath(std::string_view directory, std::string_view name);
