// Decoding of the base64 text that carries samples embedded in an SFZ file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace plinth::engine {

// Control thread. Decodes standard base64 (A-Z a-z 0-9 + /, '=' padding). Whitespace (the text
// may be wrapped over lines) is skipped; decoding stops at the first '='. Any other character, or
// a dangling single character, answers nullopt.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

}  // namespace plinth::engine
