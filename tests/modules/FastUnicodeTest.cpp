/*
 * Checks the conversion of UTF-16 and UTF-32 units to UTF-8 against tables of exact expected
 * bytes. The shared table runs at both unit widths, and a second one holds values that need 32-bit
 * units. The same tables then go through the std::wstring entry point, so both routes must agree
 * on surrogates, zero units and out-of-range values.
 */
#include "FastUnicode.h"
#include "QzUtf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Turns possibly signed chars into byte values, so that a char of -61 compares equal to 0xC3.
Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Passes the length explicitly, so a zero unit inside the text does not end it. The cast suits
// only units that fit in Unit.
template <class Unit>
Bytes convert(const std::vector<uint32_t>& units)
{
    std::basic_string<Unit> text;
    for (uint32_t u : units)
        text.push_back(static_cast<Unit>(u));
    return bytesOf(orvo::unitsToUtf8(text.data(), text.size(), orvo::Utf8Policy::Lenient));
}

// An empty utf8 means that the converter must write nothing for these units.
struct Case {
    const char* name;
    std::vector<uint32_t> units;
    Bytes utf8;
};

// Units that mean the same in UTF-16 and UTF-32: each case runs at both widths.
const std::vector<Case> kBothWidths = {
    {"empty", {}, {}},
    {"ascii A", {0x41}, {0x41}},
    {"zero unit is one zero byte", {0x41, 0x00, 0x42}, {0x41, 0x00, 0x42}},
    {"last one-byte form", {0x7F}, {0x7F}},
    {"first two-byte form", {0x80}, {0xC2, 0x80}},
    {"e acute", {0xE9}, {0xC3, 0xA9}},
    {"last two-byte form", {0x7FF}, {0xDF, 0xBF}},
    {"first three-byte form", {0x800}, {0xE0, 0xA0, 0x80}},
    {"euro sign", {0x20AC}, {0xE2, 0x82, 0xAC}},
    {"last three-byte form", {0xFFFF}, {0xEF, 0xBF, 0xBF}},
    {"pair for U+1F600", {0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}},
    {"lowest pair", {0xD800, 0xDC00}, {0xF0, 0x90, 0x80, 0x80}},
    {"highest pair", {0xDBFF, 0xDFFF}, {0xF4, 0x8F, 0xBF, 0xBF}},
    {"high surrogate then A drops the surrogate", {0xD800, 0x41}, {0x41}},
    {"final high surrogate writes nothing", {0x41, 0xD800}, {0x41}},
    {"second high surrogate replaces the first", {0xD800, 0xD801, 0xDC00}, {0xF0, 0x90, 0x90, 0x80}},
    {"high surrogate then U+E000", {0xD800, 0xE000}, {0xEE, 0x80, 0x80}},
    {"lone low surrogate", {0xDC41}, {}},
    {"lone low surrogate DC00", {0xDC00}, {}},
    {"low surrogate after a completed pair", {0xD800, 0xDC00, 0xDC00}, {0xF0, 0x90, 0x80, 0x80}},
    {"mixed path", {0x2F, 0x74, 0xE9, 0x2F, 0xD83D, 0xDE00}, {0x2F, 0x74, 0xC3, 0xA9, 0x2F, 0xF0, 0x9F, 0x98, 0x80}},
};

// Units that only 32-bit characters can carry.
const std::vector<Case> kWideOnly = {
    {"U+1F600 as one unit", {0x1F600}, {0xF0, 0x9F, 0x98, 0x80}},
    {"above U+10FFFF", {0x110000}, {0xF4, 0x90, 0x80, 0x80}},
    {"bit 21 is not written", {0x200000}, {0xF0, 0x80, 0x80, 0x80}},
    {"every bit set", {0xFFFFFFFF}, {0xF7, 0xBF, 0xBF, 0xBF}},
};

TEST(FastUnicode, SixteenBitUnits)
{
    for (const Case& c : kBothWidths) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert<char16_t>(c.units), c.utf8);
    }
}

// Surrogate pairs are joined at this width too: D83D DE00 gives the same four bytes as the single
// unit 1F600. Above U+10FFFF, the table expects only the low 21 bits to be written.
TEST(FastUnicode, ThirtyTwoBitUnits)
{
    for (const auto* table : {&kBothWidths, &kWideOnly})
        for (const Case& c : *table) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(convert<char32_t>(c.units), c.utf8);
        }
}

TEST(FastUnicode, WStringToUtf8UsesThePlatformWidth)
{
    for (const auto* table : {&kBothWidths, &kWideOnly}) {
        for (const Case& c : *table) {
            // A 16-bit wchar_t would cut 0x1F600 down to 0xF600, a different character, so the
            // wide table is skipped there.
            if (sizeof(wchar_t) == 2 && table == &kWideOnly)
                continue;
            SCOPED_TRACE(c.name);
            std::wstring text;
            for (uint32_t u : c.units)
                text.push_back(static_cast<wchar_t>(u));
            EXPECT_EQ(bytesOf(FastUnicode::WStringToUtf8(text)), c.utf8);
        }
    }
}

} // namespace
