// The one UTF-8 encoder: the same units under each policy. Valid text is the same under
// all three; they differ only on units UTF-8 cannot carry.
#include "QzUtf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orvo::Utf8Policy;

// Feeds tables of code units to the encoder and compares each row with one expected result per
// policy. The tests pass their table to checkAll, which calls convert three times a row; convert
// narrows the units to the character type under test and turns the range error into nullopt.
struct Case {
    const char* name;
    std::vector<uint32_t> units;
    std::optional<std::string> strict; // nullopt: the range error
    std::string lenient;
    std::string replace;
};

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

template <class Unit>
std::optional<std::string> convert(const std::vector<uint32_t>& units, Utf8Policy policy)
{
    std::basic_string<Unit> text;
    for (uint32_t u : units)
        text.push_back(static_cast<Unit>(u));
    // Only the range error counts as a refusal; another exception would fail the test.
    try {
        return orvo::unitsToUtf8(text.data(), text.size(), policy);
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "wstring_convert: to_bytes error");
        return std::nullopt;
    }
}

template <class Unit>
void checkAll(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert<Unit>(c.units, Utf8Policy::Strict), c.strict);
        // The expected value is a plain string here, so a refusal under this policy is a mismatch.
        EXPECT_EQ(convert<Unit>(c.units, Utf8Policy::Lenient), c.lenient);
        EXPECT_EQ(convert<Unit>(c.units, Utf8Policy::Replace), c.replace);
    }
}

TEST(Utf8Encoder, SixteenBitUnitsUnderEachPolicy)
{
    // Lenient drops a lone surrogate and Replace writes one U+FFFD for it. In the two-highs row
    // 0xD801 and 0xDC00 still pair up, giving U+10400.
    checkAll<char16_t>({
        {"valid text", {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00}, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"high surrogate then a letter", {0xD800, 0x41}, std::nullopt, "A", kFffd + "A"},
        {"final high surrogate", {0x41, 0xD800}, std::nullopt, "A", "A" + kFffd},
        {"lone low surrogate", {0xDC41, 0x42}, std::nullopt, "B", kFffd + "B"},
        {"two highs, then a low", {0xD800, 0xD801, 0xDC00}, std::nullopt, "\xF0\x90\x90\x80", kFffd + "\xF0\x90\x90\x80"},
        {"pair in the wrong order", {0xDE00, 0xD83D}, std::nullopt, "", kFffd + kFffd},
    });
}

TEST(Utf8Encoder, ThirtyTwoBitUnitsUnderEachPolicy)
{
    // Lenient encodes past U+10FFFF, keeping the low 21 bits of 0xFFFFFFFF. The split literal
    // stops A from being read as another hex digit.
    checkAll<char32_t>({
        {"one unit per code point", {0x41, 0x1F600, 0x10FFFF}, "A\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         "A\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "A\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"a surrogate pair is joined only when lenient", {0xD83D, 0xDE00}, std::nullopt, "\xF0\x9F\x98\x80",
         kFffd + kFffd},
        {"above U+10FFFF", {0x110000}, std::nullopt, "\xF4\x90\x80\x80", kFffd},
        {"every bit set", {0xFFFFFFFF, 0x41}, std::nullopt, "\xF7\xBF\xBF\xBF" "A", kFffd + "A"},
    });
}

} // namespace
