/*
 * Decodes base64 by gathering four 6-bit values into 24 bits and writing them out as three bytes,
 * with a shorter last group handled after the loop.
 */
#include "Base64.h"

namespace plinth::engine {

namespace {

int sextet(char c) noexcept
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text)
{
    std::vector<uint8_t> out;
    // Room for every full group plus a partial one, so the vector does not grow while decoding.
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;  // sextets held in `bits`
    for (char c : text) {
        if (isSpace(c)) continue;
        if (c == '=') break;
        const int v = sextet(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // One sextet holds 6 bits, too few for a byte.
    if (count == 1) return std::nullopt;
    // Two sextets hold 12 bits, of which the low 4 are padding: "TQ==" gives 19 and 16, so 1232 >>
    // 4 = 77, the letter M.
    if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}

}  // namespace plinth::engine
