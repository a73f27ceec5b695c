// Reading opcode values: numbers with trailing text, note names, numbered opcode names.
#pragma once

#include <string>
#include <string_view>

namespace plinth::engine {

constexpr int kNumControllers = 512;

// Leading integer of `value` ("64Garbage" gives 64; "1.7" gives 1); `fallback` when there is none.
int parseIntValue(std::string_view value, int fallback);
long long parseInt64Value(std::string_view value, long long fallback);
// Leading decimal number, exponent allowed; `fallback` when there is none.
float parseFloatValue(std::string_view value, float fallback);
// A MIDI key: a number, or a note name such as c4 (= 60), f#3, eb-1 (sharps '#', flats 'b').
// Answers `fallback` when the value is neither.
int parseKeyValue(std::string_view value, int fallback);
// When `name` is `prefix` followed by decimal digits only, stores them in `number` and answers true.
bool splitNumberSuffix(std::string_view name, std::string_view prefix, int& number);
// When `name` is `prefix`, one to three decimal digits and `_` (as `lfo2_freq`, `eg12_time3`),
// stores the digits in `number` and what follows the `_` in `rest`, and answers true.
bool splitNumberedName(std::string_view name, std::string_view prefix, int& number, std::string_view& rest);

} // namespace plinth::engine
