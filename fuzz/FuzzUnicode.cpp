// Fuzzes the one wide-string to UTF-8 encoder against a reference written from its
// contract, under each policy and at both unit widths, and through its two users:
// FastUnicode (the module's file names) and the text pin's conversion. The first byte picks
// 16-bit units (as on Windows) or the platform's wchar_t; the rest are the units.
#include "FuzzInput.h"

#include <FastUnicode.h>
#include <QzPins.h>
#include <QzUtf8.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orvo::Utf8Policy;

constexpr int64_t kBad = -1; // a unit UTF-8 cannot carry, in the reference's reading

bool isHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The units read as code points: a high surrogate directly followed by a low one is a pair
// (if joinPairs), every other surrogate is bad, and so is a value above 0x10FFFF unless
// it is written as it stands (lenient).
std::vector<int64_t> codePoints(const std::vector<uint32_t>& units, bool joinPairs, bool keepAboveMax)
{
    std::vector<int64_t> out;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        if (joinPairs && isHigh(u) && i + 1 < units.size() && isLow(units[i + 1])) {
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
        } else if (isHigh(u) || isLow(u) || (u > 0x10FFFF && !keepAboveMax)) {
            out.push_back(kBad);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// Shortest form; a value above 0xFFFF keeps its low 21 bits in the four-byte form.
void encode(std::string& out, uint32_t cp)
{
    const int trail = cp < 0x80 ? 0 : cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
    static const uint8_t lead[] = {0x00, 0xC0, 0xE0, 0xF0};
    static const uint8_t leadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
    out.push_back(static_cast<char>(lead[trail] | ((cp >> (6 * trail)) & leadMask[trail])));
    for (int i = trail - 1; i >= 0; --i)
        out.push_back(static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F)));
}

// What the encoder must answer; nullopt for the range error.
std::optional<std::string> reference(const std::vector<uint32_t>& units, bool wide16, Utf8Policy policy)
{
    const bool lenient = policy == Utf8Policy::Lenient;
    std::string out;
    for (int64_t cp : codePoints(units, wide16 || lenient, lenient)) {
        if (cp != kBad)
            encode(out, static_cast<uint32_t>(cp));
        else if (policy == Utf8Policy::Strict)
            return std::nullopt;
        else if (policy == Utf8Policy::Replace)
            encode(out, 0xFFFD);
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

template <class Unit>
std::optional<std::string> encoded(const std::basic_string<Unit>& text, Utf8Policy policy)
{
    try {
        return orvo::unitsToUtf8(text.data(), text.size(), policy);
    } catch (const std::range_error& e) {
        check(policy == Utf8Policy::Strict && std::strcmp(e.what(), "wstring_convert: to_bytes error") == 0,
              "only the strict policy fails, with the range error");
        return std::nullopt;
    }
}

template <class Unit>
std::basic_string<Unit> unitsOf(std::span<const uint8_t> raw, std::vector<uint32_t>& units)
{
    std::basic_string<Unit> text(raw.size() / sizeof(Unit), Unit(0));
    if (!text.empty())
        std::memcpy(text.data(), raw.data(), text.size() * sizeof(Unit));
    for (Unit u : text)
        units.push_back(static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(u)));
    return text;
}

template <class Unit>
void checkPolicies(const std::basic_string<Unit>& text, const std::vector<uint32_t>& units)
{
    const bool wide16 = sizeof(Unit) == 2;
    for (Utf8Policy policy : {Utf8Policy::Strict, Utf8Policy::Lenient, Utf8Policy::Replace})
        check(encoded(text, policy) == reference(units, wide16, policy), "encoder against the reference");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plinth::fuzz::FuzzInput in(data, size);
    const bool wide16 = in.flag();
    const auto raw = in.rest();
    std::vector<uint32_t> units;
    if (wide16) {
        checkPolicies(unitsOf<char16_t>(raw, units), units);
        return 0;
    }
    const std::wstring text = unitsOf<wchar_t>(raw, units);
    checkPolicies(text, units);
    check(FastUnicode::WStringToUtf8(text) == reference(units, sizeof(wchar_t) == 2, Utf8Policy::Lenient),
          "FastUnicode is the lenient policy");

    // The text pin takes the raw bytes as they stand (an incomplete last unit is dropped)
    // and converts strictly.
    StringInPin pin;
    pin.setValueRaw(static_cast<int>(raw.size()), raw.data());
    check(pin.value == text, "text pin value");
    std::optional<std::string> converted;
    try {
        converted = static_cast<std::string>(pin);
    } catch (const std::range_error&) {
    }
    check(converted == reference(units, sizeof(wchar_t) == 2, Utf8Policy::Strict), "text pin conversion");
    return 0;
}
