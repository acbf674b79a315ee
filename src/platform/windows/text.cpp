// Conversions between UTF-8 and UTF-16 names, without loss, and the verbatim paths that open
// exactly the entry named.
#include "platform/windows/text.h"

#include <windows.h>

#include <cstdint>

// The conversions are written out rather than left to the system's, which turn an unpaired
// surrogate into U+FFFD: a name holding one would then be reopened as another name, which may
// be another file. Here such a surrogate is carried through as the three-byte form of its code
// point (the generalised UTF-8 that such names need), and comes back as the same unit.

std::optional<std::wstring> WideFromUtf8(std::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::uint32_t point = 0;
        std::size_t length = 0;
        std::uint32_t least = 0;  // the least code point of that length: shorter forms are refused
        if (lead < 0x80) {
            point = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            point = lead & 0x1FU;
            length = 2;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            point = lead & 0x0FU;
            length = 3;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            point = lead & 0x07U;
            length = 4;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (text.size() - i < length) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if ((byte & 0xC0U) != 0x80U) {
                return std::nullopt;
            }
            point = (point << 6U) | (byte & 0x3FU);
        }
        if (point < least || point > 0x10FFFF) {
            return std::nullopt;
        }
        if (point >= 0x10000) {
            point -= 0x10000;
            wide.push_back(static_cast<wchar_t>(0xD800U + (point >> 10U)));
            wide.push_back(static_cast<wchar_t>(0xDC00U + (point & 0x3FFU)));
        } else {
            wide.push_back(static_cast<wchar_t>(point));  // a lone surrogate comes back as such
        }
        i += length;
    }
    return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t point = static_cast<std::uint16_t>(text[i]);
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size()) {
            const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                point = 0x10000 + ((point - 0xD800) << 10U) + (low - 0xDC00);
                ++i;
            }
        }
        if (point < 0x80) {
            narrow.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            narrow.push_back(static_cast<char>(0xC0U | (point >> 6U)));
            narrow.push_back(static_cast<char>(0x80U | (point & 0x3FU)));
        } else if (point < 0x10000) {
            narrow.push_back(static_cast<char>(0xE0U | (point >> 12U)));
            narrow.push_back(static_cast<char>(0x80U | ((point >> 6U) & 0x3FU)));
            narrow.push_back(static_cast<char>(0x80U | (point & 0x3FU)));
        } else {
            narrow.push_back(static_cast<char>(0xF0U | (point >> 18U)));
            narrow.push_back(static_cast<char>(0x80U | ((point >> 12U) & 0x3FU)));
            narrow.push_back(static_cast<char>(0x80U | ((point >> 6U) & 0x3FU)));
            narrow.push_back(static_cast<char>(0x80U | (point & 0x3FU)));
        }
    }
    return narrow;
}

std::wstring FoldedForComparison(std::wstring_view text) {
    std::wstring folded(text);
    if (!folded.empty()) {
        CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    }
    return folded;
}

std::optional<std::wstring> VerbatimPath(std::string_view directory, std::string_view name) {
    const std::optional<std::wstring> wideDirectory = WideFromUtf8(directory);
    const std::optional<std::wstring> wideName = WideFromUtf8(name);
    if (!wideDirectory.has_value() || !wideName.has_value()) {
        return std::nullopt;
    }
    constexpr std::wstring_view kVerbatim = L"\\\\?\\";
    std::wstring absolute;
    if (wideDirectory->starts_with(kVerbatim)) {
        absolute = *wideDirectory;  // already the form that is taken as written
    } else {
        const std::wstring relative = wideDirectory->empty() ? std::wstring(L".") : *wideDirectory;
        const DWORD needed = GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
        if (needed == 0) {
            return std::nullopt;
        }
        std::wstring full(needed, L'\0');
        const DWORD written = GetFullPathNameW(relative.c_str(), needed, full.data(), nullptr);
        if (written == 0 || written >= needed) {
            return std::nullopt;
        }
        full.resize(written);
        if (full.starts_with(L"\\\\.\\")) {
            return std::nullopt;  // a device path, never a directory
        }
        // A share (\\server\share\...) has its own verbatim form.
        absolute = full.starts_with(L"\\\\") ? std::wstring(L"\\\\?\\UNC\\") + full.substr(2)
                                             : std::wstring(kVerbatim) + full;
    }
    if (!absolute.empty() && absolute.back() != L'\\') {
        absolute.push_back(L'\\');
    }
    return absolute + *wideName;
}
