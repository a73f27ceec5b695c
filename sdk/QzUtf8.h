// The one encoder from wide-character code units to UTF-8, used by the text pin, the module's
// file names and the host side. Units of 16 bits are UTF-16, of 32 bits UTF-32. Callers
// differ only in what becomes of a unit that UTF-8 cannot carry (a surrogate that is not
// part of a pair, or a value above 0x10FFFF); that is the policy they pass.
// Any thread; no shared state. Header-only, so host-side code needs no SDK library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace orvo {

enum class Utf8Policy {
    // The whole conversion fails: std::range_error("wstring_convert: to_bytes error").
    // 32-bit units are code points as they stand: any surrogate fails.
    Strict,
    // Unpaired surrogates write nothing, a later high surrogate replaces a waiting one, and
    // a 32-bit unit above 0x10FFFF takes the four-byte form of its bits 0 to 20. Surrogate
    // pairs are joined at both widths. Content never fails.
    Lenient,
    // Each unit that cannot be carried becomes U+FFFD; 32-bit units are code points as
    // they stand. Content never fails.
    Replace,
};

namespace detail {

inline void appendUtf8(std::string& out, uint32_t cp)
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

} // namespace detail

// The UTF-8 form of `count` code units under `policy`. Throws std::bad_alloc, and under
// Strict the range error above.
template <class Unit>
std::string unitsToUtf8(const Unit* units, std::size_t count, Utf8Policy policy)
{
    static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4, "UTF-16 or UTF-32 code units");
    // Under Strict and Replace a 32-bit unit is one code point: pairs are UTF-16's alone.
    const bool joinPairs = sizeof(Unit) == 2 || policy == Utf8Policy::Lenient;
    std::string out;
    out.reserve(count);
    // A unit UTF-8 cannot carry: fail, write the replacement, or write nothing.
    auto refuse = [&] {
        if (policy == Utf8Policy::Strict)
            throw std::range_error("wstring_convert: to_bytes error");
        if (policy == Utf8Policy::Replace)
            detail::appendUtf8(out, 0xFFFD);
    };
    uint32_t pending = 0; // code-point part of a high surrogate waiting for its low one
    for (std::size_t i = 0; i < count; ++i) {
        const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(units[i]));
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (pending != 0 && !(low && joinPairs)) {
            pending = 0;
            refuse(); // the waiting high surrogate found no partner
        }
        if (high && joinPairs) {
            pending = ((unit - 0xD800) << 10) + 0x10000;
            continue;
        }
        uint32_t cp = unit;
        if (low && joinPairs && pending != 0) {
            cp = pending + (unit - 0xDC00);
            pending = 0;
        } else if (high || low || (unit > 0x10FFFF && policy != Utf8Policy::Lenient)) {
            refuse();
            continue;
        }
        detail::appendUtf8(out, cp);
    }
    if (pending != 0)
        refuse();
    return out;
}

} // namespace orvo
