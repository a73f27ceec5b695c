// A small FLAC encoder for tests: it writes each frame with the subframe type, residual coding,
// channel assignment and wasted bits a test asks for, so the decoder meets every form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace enginetest {

// Turns integer samples into a FLAC stream held in memory. flacBytes writes the marker and
// metadata, then for each block a header with its CRC-8, one subframe per channel and a closing
// CRC-16. putSubframe predicts the samples and passes what is left to putResidual, and all of them
// append to one BitWriter. Both CRCs run over the bytes finished since the frame began, so the
// writer must stand on a byte boundary whenever one is taken. FlacEncoding is not validated, so
// callers must choose settings that fit together and suit the samples.
class BitWriter {
public:
    // Sends the highest of the low `bits` bits first and ignores the bits above them: put(5, 3)
    // appends 1, 0, 1. A width of 0 appends nothing, which putResidual relies on when a partition
    // needs no raw or remainder bits.
    void put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            acc = static_cast<uint8_t>((acc << 1) | ((value >> i) & 1));
            if (++used == 8) {
                bytes.push_back(acc);
                acc = 0;
                used = 0;
            }
        }
    }
    // Two's complement cut to `bits`: -3 in 4 bits is sent as 1101. The value must fit, since
    // higher bits are dropped silently.
    void putSigned(int64_t value, int bits) { put(static_cast<uint64_t>(value) & mask(bits), bits); }
    void putUnary(uint64_t zeros)
    {
        for (uint64_t i = 0; i < zeros; ++i)
            put(0, 1);
        put(1, 1);
    }
    // Fills the open byte with zero bits and does nothing on a boundary.
    void align()
    {
        if (used)
            put(0, 8 - used);
    }
    // Holds finished bytes only; up to 7 bits may still wait in `acc`. Its size is the true
    // position only when `used` is 0.
    std::vector<uint8_t> bytes;

private:
    // A shift by 64 would be undefined, hence the separate case.
    static uint64_t mask(int bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }
    uint8_t acc = 0;
    int used = 0;
};

enum class FlacSubframe { Constant, Verbatim, Fixed, Lpc };
enum class FlacChannels { Independent, LeftSide, SideRight, MidSide };

struct FlacEncoding {
    int bitsPerSample = 16;
    int rate = 44100;
    int blockSize = 1024;
    FlacSubframe subframe = FlacSubframe::Fixed;
    // For Fixed 0 to 4, the rows of kFixed. For Lpc, lpcCoefs must hold exactly this many entries,
    // because putSubframe writes them all but predicts with `order` of them. Every block,
    // including the last, needs at least this many samples.
    int order = 2;                       // fixed order, or LPC order
    std::vector<int> lpcCoefs = {2, -1}; // LPC coefficients, newest sample first
    // Bits per coefficient, sign included: 4 bits hold -8 to 7.
    int lpcPrecision = 4;
    int lpcShift = 0;
    FlacChannels channels = FlacChannels::Independent;
    int wastedBits = 0;  // the samples' low bits that are 0 and sent as wasted
    int riceMethod = 0;  // 0: 4-bit parameters, 1: 5-bit
    // Splits the residuals into 2^partitionOrder parts. Each block length must be divisible by
    // that count, and a part must be no shorter than the predictor order.
    int partitionOrder = 0;
    bool escape = false; // residuals as raw values instead of Rice codes
    int64_t totalSamples = -1; // STREAMINFO total; -1: the true count
    bool extraMetadata = false; // a padding and an application block before the frames
    bool variableBlocking = false; // frames carry their first sample's number, not their own
};

namespace flacdetail {

// Starts from 0 with polynomial 0x07 and covers everything from `from` to the end of the buffer. A
// single byte 0x01 gives 0x07.
inline uint8_t crc8(const std::vector<uint8_t>& b, size_t from)
{
    uint8_t c = 0;
    for (size_t i = from; i < b.size(); ++i) {
        c ^= b[i];
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
}

// Same scheme as crc8 with polynomial 0x8005; each byte enters at the top of the register, so a
// single byte 0x01 gives 0x8005.
inline uint16_t crc16(const std::vector<uint8_t>& b, size_t from)
{
    uint16_t c = 0;
    for (size_t i = from; i < b.size(); ++i) {
        c = static_cast<uint16_t>(c ^ (b[i] << 8));
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    }
    return c;
}

// Codes numbers in the style of UTF-8, extended to 36 bits. 300 takes two bytes: 0xC0 | (300 >> 6)
// = 0xC4, then 0x80 | (300 & 0x3F) = 0xAC.
inline void putCodedNumber(BitWriter& w, uint64_t n)
{
    if (n < 0x80) {
        w.put(n, 8);
        return;
    }
    int more = 1;
    // With `more` continuation bytes the lead byte keeps 6 - more data bits, which makes 6 + 5 *
    // more in total: 11 bits for two bytes, 16 for three.
    while (n >= (uint64_t{1} << (6 + 5 * more)) && more < 6)
        ++more;
    w.put(((0xFF00u >> (more + 1)) & 0xFF) | (n >> (6 * more)), 8);
    for (int i = more - 1; i >= 0; --i)
        w.put(0x80 | ((n >> (6 * i)) & 0x3F), 8);
}

// The sign bit counts: 0 and -1 need 1 bit, -4 needs 3, and 4 needs 4.
inline int bitsFor(int64_t v) // two's complement width that holds v
{
    int b = 1;
    while (v < -(int64_t{1} << (b - 1)) || v >= (int64_t{1} << (b - 1)))
        ++b;
    return b;
}

inline void putResidual(BitWriter& w, const FlacEncoding& encoding, const std::vector<int64_t>& r, int order)
{
    w.put(static_cast<uint64_t>(encoding.riceMethod), 2);
    w.put(static_cast<uint64_t>(encoding.partitionOrder), 4);
    const int paramBits = encoding.riceMethod == 0 ? 4 : 5;
    const size_t n = r.size() + static_cast<size_t>(order);
    const size_t per = n >> encoding.partitionOrder;
    size_t at = 0;
    for (int p = 0; p < (1 << encoding.partitionOrder); ++p) {
        // The warm-up samples have no residual, so the first partition is shorter by `order`. A
        // block of 1024 with order 2 and 8 partitions has 126 residuals, then seven times 128.
        const size_t count = p == 0 ? per - static_cast<size_t>(order) : per;
        if (encoding.escape) {
            int raw = 0;
            for (size_t i = at; i < at + count; ++i)
                raw = std::max(raw, r[i] == 0 ? 0 : bitsFor(r[i]));
            // A parameter with all bits set (15 or 31) marks raw values, followed by their width.
            // That width has 5 bits, so a raw residual can take at most 31.
            w.put((uint64_t{1} << paramBits) - 1, paramBits);
            w.put(static_cast<uint64_t>(raw), 5);
            for (size_t i = at; i < at + count; ++i)
                w.putSigned(r[i], raw);
        } else {
            // The parameter that suits the partition's mean magnitude.
            uint64_t sum = 0;
            for (size_t i = at; i < at + count; ++i)
                sum += static_cast<uint64_t>(r[i] < 0 ? -r[i] : r[i]);
            int k = 0;
            // Stops one below the all-ones parameter, which is the escape mark. For 128 residuals
            // with a sum of 12800, k grows until 128 << (k + 1) reaches the sum, which gives k =
            // 6.
            while (k < (1 << paramBits) - 2 && (uint64_t{count} << (k + 1)) < sum)
                ++k;
            w.put(static_cast<uint64_t>(k), paramBits);
            for (size_t i = at; i < at + count; ++i) {
                // Folds the sign into the lowest bit: 0, -1, 1, -2, 2 become 0, 1, 2, 3, 4. With k
                // = 1, the residual -3 becomes 5 and is sent as 001 (quotient 2), then 1.
                const uint64_t u = r[i] < 0 ? (static_cast<uint64_t>(-r[i]) << 1) - 1 : static_cast<uint64_t>(r[i]) << 1;
                w.putUnary(u >> k);
                w.put(u & ((uint64_t{1} << k) - 1), k);
            }
        }
        at += count;
    }
}

inline void putSubframe(BitWriter& w, const FlacEncoding& encoding, std::vector<int64_t> s, int bits)
{
    const int wasted = encoding.wastedBits;
    // Shifts before predicting, because the decoder also predicts on the shortened samples and
    // restores the zero bits last. `s` is a copy, so the caller's block stays as it was.
    for (int64_t& v : s)
        v >>= wasted;
    bits -= wasted;
    const int order = encoding.subframe == FlacSubframe::Fixed || encoding.subframe == FlacSubframe::Lpc ? encoding.order : 0;
    int type = 0;
    switch (encoding.subframe) {
    case FlacSubframe::Constant: type = 0; break;
    case FlacSubframe::Verbatim: type = 1; break;
    case FlacSubframe::Fixed: type = 8 + order; break;
    case FlacSubframe::Lpc: type = 31 + order; break;
    }
    w.put(0, 1);
    w.put(static_cast<uint64_t>(type), 6);
    if (wasted) {
        w.put(1, 1);
        // The count is sent minus one: 3 wasted bits become 001.
        w.putUnary(static_cast<uint64_t>(wasted - 1));
    } else {
        w.put(0, 1);
    }
    if (encoding.subframe == FlacSubframe::Constant) {
        w.putSigned(s[0], bits);
        return;
    }
    if (encoding.subframe == FlacSubframe::Verbatim) {
        for (int64_t v : s)
            w.putSigned(v, bits);
        return;
    }
    for (int i = 0; i < order; ++i)
        w.putSigned(s[static_cast<size_t>(i)], bits);
    // Row = order, newest sample first. Order 2 extends a straight line: after 10 and 13 it
    // predicts 2 * 13 - 10 = 16.
    static const int64_t kFixed[5][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
    if (encoding.subframe == FlacSubframe::Lpc) {
        w.put(static_cast<uint64_t>(encoding.lpcPrecision - 1), 4);
        w.putSigned(encoding.lpcShift, 5);
        for (int c : encoding.lpcCoefs)
            w.putSigned(c, encoding.lpcPrecision);
    }
    std::vector<int64_t> residual;
    for (size_t n = static_cast<size_t>(order); n < s.size(); ++n) {
        int64_t prediction = 0;
        for (int j = 0; j < order; ++j) {
            const int64_t c = encoding.subframe == FlacSubframe::Fixed ? kFixed[order][j] : encoding.lpcCoefs[static_cast<size_t>(j)];
            prediction += c * s[n - 1 - static_cast<size_t>(j)];
        }
        // The shift rounds toward minus infinity (-5 >> 1 is -3). Encoder and decoder must round
        // alike, or every later sample would drift.
        if (encoding.subframe == FlacSubframe::Lpc)
            prediction >>= encoding.lpcShift;
        residual.push_back(s[n] - prediction);
    }
    putResidual(w, encoding, residual, order);
}

// Sizes outside the table get code 6 or 7, and n - 1 is handed back in `extra`, since it belongs
// after the coded number. A block of 777 sends code 7 and later 776 in 16 bits.
inline void putBlockSizeCode(BitWriter& w, int n, uint64_t& extra, int& extraBits)
{
    static const std::pair<int, int> kCodes[] = {{192, 1},  {576, 2},  {1152, 3},  {2304, 4},   {4608, 5},   {256, 8},
                                                 {512, 9},  {1024, 10}, {2048, 11}, {4096, 12}, {8192, 13}, {16384, 14},
                                                 {32768, 15}};
    for (auto [size, code] : kCodes)
        if (size == n) {
            w.put(static_cast<uint64_t>(code), 4);
            extraBits = 0;
            return;
        }
    w.put(n <= 256 ? 6 : 7, 4);
    extra = static_cast<uint64_t>(n - 1);
    extraBits = n <= 256 ? 8 : 16;
}

} // namespace flacdetail

// A FLAC file of the given channels (same length each, values within the encoding's bits per sample).
inline std::vector<uint8_t> flacBytes(const std::vector<std::vector<int64_t>>& channels, const FlacEncoding& encoding)
{
    using namespace flacdetail;
    const int nch = static_cast<int>(channels.size());
    const int64_t frames = static_cast<int64_t>(channels[0].size());
    BitWriter w;
    w.put(0x664C6143, 32); // "fLaC"
    w.put(encoding.extraMetadata ? 0 : 1, 1);
    w.put(0, 7);
    w.put(34, 24);
    w.put(static_cast<uint64_t>(std::min<int64_t>(encoding.blockSize, 65535)), 16);
    w.put(static_cast<uint64_t>(std::min<int64_t>(encoding.blockSize, 65535)), 16);
    w.put(0, 24);
    w.put(0, 24);
    w.put(static_cast<uint64_t>(encoding.rate), 20);
    w.put(static_cast<uint64_t>(nch - 1), 3);
    w.put(static_cast<uint64_t>(encoding.bitsPerSample - 1), 5);
    w.put(static_cast<uint64_t>(encoding.totalSamples >= 0 ? encoding.totalSamples : frames), 36);
    for (int i = 0; i < 4; ++i)
        w.put(0, 32); // no MD5 signature
    if (encoding.extraMetadata) {
        w.put(0, 1); // APPLICATION, 4-byte id and 3 bytes
        w.put(2, 7);
        w.put(7, 24);
        w.put(0x74657374, 32);
        w.put(0xABCDEF, 24);
        w.put(1, 1); // PADDING, the last block
        w.put(1, 7);
        w.put(10, 24);
        for (int i = 0; i < 10; ++i)
            w.put(0, 8);
    }

    static const std::pair<int, int> kBitsCodes[] = {{8, 1}, {12, 2}, {16, 4}, {20, 5}, {24, 6}, {32, 7}};
    // 0 tells the decoder to take the bit depth from STREAMINFO, as happens for 5 bits; rate code
    // 0 does the same for 22050 Hz.
    int bitsCode = 0;
    for (auto [b, code] : kBitsCodes)
        if (b == encoding.bitsPerSample)
            bitsCode = code;
    const int rateCode = encoding.rate == 44100 ? 9 : encoding.rate == 48000 ? 10 : 0;
    int channelCode = nch - 1;
    // The three stereo codes replace the channel count, so these modes need exactly two channels.
    if (encoding.channels != FlacChannels::Independent)
        channelCode = encoding.channels == FlacChannels::LeftSide ? 8 : encoding.channels == FlacChannels::SideRight ? 9 : 10;

    uint64_t frameNumber = 0;
    // blockSize must be positive, or `start` would not advance.
    for (int64_t start = 0; start < frames; start += encoding.blockSize, ++frameNumber) {
        const int n = static_cast<int>(std::min<int64_t>(encoding.blockSize, frames - start));
        const size_t frameStart = w.bytes.size();
        // Together with the next two bits this makes 0xFFF8, or 0xFFF9 for variable blocking.
        w.put(0x3FFE, 14);
        w.put(0, 1);
        w.put(encoding.variableBlocking ? 1 : 0, 1);
        uint64_t extra = 0;
        int extraBits = 0;
        putBlockSizeCode(w, n, extra, extraBits);
        w.put(static_cast<uint64_t>(rateCode), 4);
        w.put(static_cast<uint64_t>(channelCode), 4);
        w.put(static_cast<uint64_t>(bitsCode), 3);
        w.put(0, 1);
        putCodedNumber(w, encoding.variableBlocking ? static_cast<uint64_t>(start) : frameNumber);
        if (extraBits)
            w.put(extra, extraBits);
        w.put(crc8(w.bytes, frameStart), 8);

        std::vector<std::vector<int64_t>> block(static_cast<size_t>(nch));
        for (int c = 0; c < nch; ++c)
            block[static_cast<size_t>(c)].assign(channels[static_cast<size_t>(c)].begin() + start,
                                                 channels[static_cast<size_t>(c)].begin() + start + n);
        int sideChannel = -1;
        if (encoding.channels != FlacChannels::Independent) {
            std::vector<int64_t>& l = block[0];
            std::vector<int64_t>& r = block[1];
            for (size_t i = 0; i < l.size(); ++i) {
                const int64_t side = l[i] - r[i];
                switch (encoding.channels) {
                case FlacChannels::LeftSide: r[i] = side; break;
                case FlacChannels::SideRight: l[i] = side; break;
                // Mid drops the lowest bit of l + r, but side has the same parity and so preserves
                // it: 7 and 4 give mid 5 and side 3, and (2 * 5 + 1 + 3) / 2 is 7 again.
                default: l[i] = (l[i] + r[i]) >> 1; r[i] = side; break;
                }
            }
            // A difference needs one bit more than its inputs: 32767 - (-32768) = 65535 takes 17
            // bits. The subframe loop adds that bit for this channel alone.
            sideChannel = encoding.channels == FlacChannels::SideRight ? 0 : 1;
        }
        for (int c = 0; c < nch; ++c)
            putSubframe(w, encoding, block[static_cast<size_t>(c)], encoding.bitsPerSample + (c == sideChannel ? 1 : 0));
        // Must come before the CRC-16, which would otherwise miss the bits still waiting in the
        // writer.
        w.align();
        w.put(crc16(w.bytes, frameStart), 16);
    }
    return w.bytes;
}

} // namespace enginetest
