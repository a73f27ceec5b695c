// Test-side WAV reader: header fields as written, and the samples as floats.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace plinth::test {

// Reads a whole WAV file into memory, walks its RIFF chunks and returns the header fields together
// with one float vector per channel. readWav steps from chunk to chunk, filling the fields as it
// meets them, and decodes the samples only after the walk, once both the format and the data
// position are known. The byte helpers assemble little-endian values whatever the host order. A
// caller must check ok before using samples; on an early return, the fields read so far stay
// filled.
struct WavInfo {
    bool ok = false;
    uint32_t riffSize = 0;
    uint32_t fmtSize = 0;
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
    uint32_t sampleRate = 0, byteRate = 0;
    bool hasFact = false;
    uint32_t factFrames = 0;
    uint32_t dataSize = 0;
    uint64_t fileSize = 0;
    std::vector<std::vector<float>> samples; // per channel
};

// Each byte is widened before its shift, because p[3] << 24 on a plain int could reach the sign
// bit.
inline uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline WavInfo readWav(const std::filesystem::path& file)
{
    WavInfo w;
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty vector, so the size test below returns with ok
    // false.
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    w.fileSize = b.size();
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return w;
    w.riffSize = le32(b.data() + 4);
    size_t pos = 12;
    const uint8_t* data = nullptr;
    while (pos + 8 <= b.size()) {
        const uint8_t* c = b.data() + pos;
        uint32_t size = le32(c + 4);
        // An open size is replaced by the bytes left after the chunk header; the loop condition
        // keeps this subtraction from going below zero.
        if (size == 0xFFFFFFFFu && std::memcmp(c, "data", 4) == 0) // streamed: runs to the end
            size = uint32_t(b.size() - pos - 8);
        if (pos + 8 + size > b.size())
            return w;
        if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16) {
            w.fmtSize = size;
            w.formatTag = le16(c + 8);
            w.channels = le16(c + 10);
            w.sampleRate = le32(c + 12);
            w.byteRate = le32(c + 16);
            w.blockAlign = le16(c + 20);
            w.bitsPerSample = le16(c + 22);
        } else if (std::memcmp(c, "fact", 4) == 0 && size >= 4) {
            w.hasFact = true;
            w.factFrames = le32(c + 8);
        } else if (std::memcmp(c, "data", 4) == 0) {
            w.dataSize = size;
            data = c + 8;
        }
        // Chunks start at even offsets: a 9-byte chunk advances pos by 8 + 9 + 1 = 18.
        pos += 8 + size + (size & 1);
    }
    if (!data || w.channels == 0 || w.blockAlign == 0)
        return w;
    w.samples.assign(w.channels, {});
    // Integer division drops an incomplete frame at the end.
    const uint32_t frames = w.dataSize / w.blockAlign;
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint16_t ch = 0; ch < w.channels; ++ch) {
            const uint8_t* s = data + size_t(i) * w.blockAlign + size_t(ch) * (w.bitsPerSample / 8);
            // For 24 bits, the bytes go into the top of a 32-bit word, and the shift back extends
            // the sign: 00 00 C0 becomes -4194304, or -0.5.
            float x = 0;
            if (w.formatTag == 3 && w.bitsPerSample == 32)
                std::memcpy(&x, s, 4);
            else if (w.formatTag == 1 && w.bitsPerSample == 24)
                x = float(int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8) / 8388608.0f;
            else if (w.formatTag == 1 && w.bitsPerSample == 16)
                x = float(int16_t(le16(s))) / 32768.0f;
            w.samples[ch].push_back(x);
        }
    }
    w.ok = true;
    return w;
}

} // namespace plinth::test
