/*
 * Reads numbers, note names and numbered opcode names out of SFZ text without allocating or
 * throwing. The number readers skip leading blanks, take the longest number at the front and
 * ignore what follows it. parseIntValue narrows the result of parseInt64Value, and parseKeyValue
 * uses parseIntValue for keys written as numbers. The two split functions take names apart
 * instead, and write to their outputs only on success.
 */
#include "OpcodeValues.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace plinth::engine {
namespace {

std::string_view skipBlanks(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    return v;
}

} // namespace

long long parseInt64Value(std::string_view value, long long fallback)
{
    value = skipBlanks(value);
    // from_chars accepts a minus sign but no plus sign, so the plus is removed first.
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    long long out = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    // from_chars leaves `out` unchanged on overflow, so the sign in the text picks the limit: too
    // large a negative number gives the minimum.
    if (ec == std::errc::result_out_of_range)
        return (!value.empty() && value.front() == '-') ? std::numeric_limits<long long>::min()
                                                        : std::numeric_limits<long long>::max();
    if (ec != std::errc() || ptr == value.data())
        return fallback;
    return out;
}

int parseIntValue(std::string_view value, int fallback)
{
    // Saturates instead of wrapping: "3000000000" gives 2147483647.
    long long v = parseInt64Value(value, fallback);
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

float parseFloatValue(std::string_view value, float fallback)
{
    value = skipBlanks(value);
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    float out = 0;
    // A number out of float range gives the fallback, unlike the integer readers, which saturate.
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    // "nan" and "inf" parse as numbers, but no opcode takes them.
    if (ec != std::errc() || ptr == value.data() || !std::isfinite(out))
        return fallback;
    return out;
}

int parseKeyValue(std::string_view value, int fallback)
{
    value = skipBlanks(value);
    if (value.empty())
        return fallback;
    char first = value.front();
    if (std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+')
        return parseIntValue(value, fallback);

    static constexpr int kPitchClass[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(first)));
    if (letter < 'a' || letter > 'g')
        return fallback;
    // Semitones above C. For "eb-1", e is 4, the flat makes it 3, and octave -1 adds 0, so the key
    // is 3; "c4" is 0 + 5 * 12 = 60.
    int key = kPitchClass[letter - 'a'];
    value.remove_prefix(1);
    if (!value.empty() && value.front() == '#') {
        ++key;
        value.remove_prefix(1);
    } else if (value.size() >= 3 && value.substr(0, 3) == "\xE2\x99\xAF") { // U+266F sharp
        ++key;
        value.remove_prefix(3);
    } else if (value.size() >= 3 && value.substr(0, 3) == "\xE2\x99\xAD") { // U+266D flat
        --key;
        value.remove_prefix(3);
    } else if (!value.empty() && value.front() == 'b') {
        // The note letter is already removed, so a 'b' here is a flat: "bb3" is 11 - 1 + 48 = 58.
        --key;
        value.remove_prefix(1);
    }
    int octave = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), octave);
    // The octave is required; "c" or "f#" alone gives the fallback.
    if (ec != std::errc() || ptr == value.data())
        return fallback;
    // An accidental may cross the octave: "cb4" is -1 + 60 = 59. The result is not held to 0..127,
    // which is left to the caller.
    const long long note = key + (static_cast<long long>(octave) + 1) * 12; // any octave, no overflow
    return static_cast<int>(std::clamp<long long>(note, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool splitNumberSuffix(std::string_view name, std::string_view prefix, int& number)
{
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return false;
    std::string_view digits = name.substr(prefix.size());
    // Six digits at most keep `out` within an int.
    if (digits.size() > 6)
        return false;
    int out = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        out = out * 10 + (c - '0');
    }
    number = out;
    return true;
}

bool splitNumberedName(std::string_view name, std::string_view prefix, int& number, std::string_view& rest)
{
    if (name.substr(0, prefix.size()) != prefix)
        return false;
    size_t i = prefix.size();
    int out = 0;
    // Stops after three digits, so a fourth one meets the test for '_' below and the name is
    // refused. With prefix "lfo", "lfo2_freq" gives 2 and "freq".
    while (i < name.size() && i < prefix.size() + 3 && std::isdigit(static_cast<unsigned char>(name[i])))
        out = out * 10 + (name[i++] - '0');
    if (i == prefix.size() || i >= name.size() || name[i] != '_')
        return false;
    number = out;
    rest = name.substr(i + 1);
    return true;
}

} // namespace plinth::engine
