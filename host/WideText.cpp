/*
 * Decodes UTF-8 to wide characters by hand, one code point per pass, and hands the other direction
 * to orvo::unitsToUtf8.
 */
#include "WideText.h"

#include "QzUtf8.h"

namespace plinth::host {
namespace {

void appendWide(std::wstring& out, char32_t c)
{
    // A 16-bit wchar_t needs a surrogate pair above 0xFFFF: 0x1F600 less 0x10000 is 0xF600, giving
    // 0xD83D 0xDE00.
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += wchar_t(0xD800 + (c >> 10));
            out += wchar_t(0xDC00 + (c & 0x3FF));
            return;
        }
    }
    out += wchar_t(c);
}

} // namespace

std::wstring utf8ToWide(std::string_view s)
{
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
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
        // Smallest code point for each sequence length, to refuse overlong forms: C0 80 decodes to
        // 0, below 0x80.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (ok && (c < kMin[extra < 0 ? 0 : extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok) {
            appendWide(out, 0xFFFD);
            // Skips one byte only, so a valid character right after a broken lead survives; a
            // final E2 82 yields two U+FFFD.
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
    return orvo::unitsToUtf8(s.data(), s.size(), orvo::Utf8Policy::Replace);
}

} // namespace plinth::host
