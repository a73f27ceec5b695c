// Fuzzes the two wide-string to UTF-8 conversions against a reference written from their
// contracts: FastUnicode (32-bit units as on this platform, and 16-bit units as on
// Windows) and the text pin's own conversion, which refuses what UTF-8 cannot encode.
#include "FuzzInput.h"

#include <FastUnicode.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if __has_include(<QzPins.h>)
#include <QzPins.h>
#define PLINTH_FUZZ_TEXT_PIN 1
#endif

namespace {

bool isHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Code points as FastUnicode reads the units: pairs joined, lone surrogates dropped.
std::vector<uint32_t> codePoints(const std::vector<uint32_t>& units)
{
    std::vector<uint32_t> out;
    bool pending = false;
    uint32_t high = 0;
    for (uint32_t u : units) {
        if (isHigh(u)) {
            pending = true;
            high = u;
        } else if (isLow(u)) {
            if (pending)
                out.push_back(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
            pending = false;
        } else {
            out.push_back(u);
            pending = false;
        }
    }
    return out;
}

// Shortest form; a value above 0xFFFF keeps its low 21 bits in the four-byte form.
std::string encode(const std::vector<uint32_t>& cps)
{
    std::string out;
    for (uint32_t cp : cps) {
        int trail = cp < 0x80 ? 0 : cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
        static const uint8_t lead[] = {0x00, 0xC0, 0xE0, 0xF0};
        static const uint8_t leadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
        out.push_back(static_cast<char>(lead[trail] | ((cp >> (6 * trail)) & leadMask[trail])));
        for (int i = trail - 1; i >= 0; --i)
            out.push_back(static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F)));
    }
    return out;
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plinth::fuzz::FuzzInput in(data, size);
    const bool wide16 = in.flag();
    auto raw = in.rest();

    std::vector<uint32_t> units;
    if (wide16) {
        std::vector<char16_t> u16(raw.size() / 2);
        if (!u16.empty())
            std::memcpy(u16.data(), raw.data(), u16.size() * 2);
        for (char16_t u : u16)
            units.push_back(u);
        const std::string got = FastUnicode::detail::unitsToUtf8(u16.data(), u16.size());
        check(got == encode(codePoints(units)), "16-bit units");
        return 0;
    }

    std::wstring text(raw.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), raw.data(), text.size() * sizeof(wchar_t));
    for (wchar_t u : text)
        units.push_back(static_cast<uint32_t>(u));
    const std::string expected = encode(codePoints(units));
    check(FastUnicode::WStringToUtf8(text) == expected, "32-bit units");

#ifdef PLINTH_FUZZ_TEXT_PIN
    // The text pin takes the raw bytes as they stand (an incomplete last unit is
    // dropped) and converts only what UTF-8 can encode.
    StringInPin pin;
    pin.setValueRaw(static_cast<int>(raw.size()), raw.data());
    check(pin.rawSize() == static_cast<int>(text.size() * sizeof(wchar_t)), "text pin size");
    check(text.empty() || std::memcmp(pin.rawData(), text.data(), text.size() * sizeof(wchar_t)) == 0,
          "text pin bytes");
    bool encodable = true;
    for (uint32_t u : units)
        if (isHigh(u) || isLow(u) || u > 0x10FFFF)
            encodable = false;
    try {
        const std::string converted = pin;
        check(encodable && converted == expected, "text pin conversion");
    } catch (const std::range_error& e) {
        check(!encodable && std::strcmp(e.what(), "wstring_convert: to_bytes error") == 0,
              "text pin range error");
    }
#endif
    return 0;
}
