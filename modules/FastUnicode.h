// Wide-character text to UTF-8 in one pass, for file names the host hands the module.
// Any thread; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace FastUnicode {

namespace detail {

// Appends the UTF-8 form of one code point. Values above 0xFFFF take the four-byte form,
// which keeps only bits 0 to 20 of the value.
inline void appendCodePoint(std::string& out, uint32_t cp)
{
    if (cp <= 0x7F) {
        out.push_back(static_cast<char>(cp));
    } else if (cp <= 0x7FF) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0xFFFF) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | ((cp >> 18) & 0x07)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Converts code units of 16 or 32 bits. A high surrogate waits for the unit after it: a low
// surrogate completes the pair, anything else drops it. A low surrogate that completes no
// pair writes nothing. Nothing is validated and no replacement character is written.
template <class Unit>
std::string unitsToUtf8(const Unit* units, std::size_t count)
{
    static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4, "UTF-16 or UTF-32 code units");
    std::string out;
    uint32_t pending = 0; // code-point part of a high surrogate waiting for its low one
    for (std::size_t i = 0; i < count; ++i) {
        const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(units[i]));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pending = ((unit - 0xD800) << 10) + 0x10000;
            continue;
        }
        uint32_t cp = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (pending == 0)
                continue;
            cp = pending + (unit - 0xDC00);
        }
        appendCodePoint(out, cp);
        pending = 0;
    }
    return out;
}

} // namespace detail

// [any thread] The UTF-8 form of text (UTF-32 units, or UTF-16 where wchar_t is 16-bit).
// Throws only std::bad_alloc.
std::string WStringToUtf8(const std::wstring& text);

} // namespace FastUnicode
