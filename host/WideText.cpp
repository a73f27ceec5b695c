/*
 * Converts text between UTF-8 and wide strings, whose units are 16 or 32 bits wide depending on
 * the platform. Each direction decodes one code point at a time and passes it to an append helper.
 * The helpers do not validate, so the decoding loops replace malformed input with U+FFFD first.
 */
#include "WideText.h"

namespace plinth::host {
namespace {

void appendWide(std::wstring& out, char32_t c)
{
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
            c -= 0x10000;
            out += wchar_t(0xD800 + (c >> 10));
            out += wchar_t(0xDC00 + (c & 0x3FF));
            return;
        }
    }
    out += wchar_t(c);
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

std::wstring utf8ToWide(std::string_view s)
{
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // -1 marks a byte that cannot start a sequence: a stray continuation byte or anything from
        // 0xF8 up.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra >= 0 && i + size_t(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const unsigned char cb = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cb & 0xC0) != 0x80)
                ok = false;
            else
                c = c << 6 | (cb & 0x3F);
        }
        // Smallest value each length may encode. It rejects overlong forms such as C0 80, which
        // decodes to 0 although two bytes must give at least 0x80.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (ok && (c < kMin[extra < 0 ? 0 : extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok) {
            appendWide(out, 0xFFFD);
            // Skips just one byte, so the following ones get their own chance: E2 41 gives U+FFFD
            // and then "A".
            ++i;
            continue;
        }
        appendWide(out, c);
        i += size_t(extra) + 1;
    }
    return out;
}

std::string wideToUtf8(std::wstring_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = char32_t(s[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
                ++i;
            }
        }
        // Catches unpaired surrogates. With 32-bit units pairs are not joined, so each half
        // becomes its own U+FFFD.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

} // namespace plinth::host
