#include "FlacReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

namespace plinth::engine {
namespace {

constexpr int kMaxChannels = 8;
constexpr int kMaxLpcOrder = 32;

// Reads big-endian bit fields from [p, end); past the end it answers zeros and remembers that
// it ran out, so a truncated stream is detected after the fact instead of read beyond.
class BitReader {
public:
    BitReader(const uint8_t* begin, const uint8_t* end) : start(begin), p(begin), end(end) {}

    bool overrun() const noexcept { return ranOut; }
    size_t bytePosition() const noexcept { return static_cast<size_t>(p - start) - static_cast<size_t>(bits / 8); }
    void alignToByte() noexcept { skip(bits % 8); }

    // n in 0..32.
    uint32_t read(int n) noexcept
    {
        if (n == 0)
            return 0;
        if (bits < n) {
            refill();
            if (bits < n) {
                ranOut = true;
                cache = 0;
                bits = 0;
                return 0;
            }
        }
        const uint32_t v = static_cast<uint32_t>(cache >> (64 - n));
        cache <<= n;
        bits -= n;
        return v;
    }

    // A two's complement value of n bits, n in 0..33.
    int64_t readSigned(int n) noexcept
    {
        if (n == 0)
            return 0;
        uint64_t u = n > 32 ? (static_cast<uint64_t>(read(n - 32)) << 32) | read(32) : read(n);
        const uint64_t sign = uint64_t{1} << (n - 1);
        return static_cast<int64_t>((u ^ sign) - sign);
    }

    // One Rice code of parameter k: a unary quotient of at most `limit`, then k low bits.
    uint64_t readRice(int k, uint32_t limit) noexcept
    {
        if (bits < 48)
            refill();
        if (cache != 0) {
            const int zeros = std::countl_zero(cache);
            if (zeros + 1 + k <= bits && static_cast<uint32_t>(zeros) <= limit) {
                const uint64_t rest = cache << zeros << 1;
                const uint64_t low = k ? rest >> (64 - k) : 0;
                cache = rest << k;
                bits -= zeros + 1 + k;
                return (static_cast<uint64_t>(zeros) << k) | low;
            }
        }
        const uint64_t q = readUnary(limit);
        return (q << k) | read(k);
    }

    // The number of 0 bits before the next 1 bit, which is consumed; `limit` bounds the count.
    uint32_t readUnary(uint32_t limit) noexcept
    {
        uint32_t count = 0;
        for (;;) {
            if (bits == 0) {
                refill();
                if (bits == 0) {
                    ranOut = true;
                    return 0;
                }
            }
            if (cache == 0) { // every held bit is 0 (bits below `bits` are always 0)
                count += static_cast<uint32_t>(bits);
                bits = 0;
                if (count > limit) {
                    ranOut = true;
                    return 0;
                }
                continue;
            }
            const int zeros = std::countl_zero(cache);
            count += static_cast<uint32_t>(zeros);
            cache <<= zeros;
            cache <<= 1;
            bits -= zeros + 1;
            if (count > limit) {
                ranOut = true;
                return 0;
            }
            return count;
        }
    }

private:
    // Tops the cache up with whole bytes; the bits below the held ones stay 0.
    void refill() noexcept
    {
        if (bits > 56)
            return;
        if (end - p >= 8) {
            uint64_t next;
            std::memcpy(&next, p, sizeof next);
            if constexpr (std::endian::native == std::endian::little)
                next = __builtin_bswap64(next);
            const int take = (63 - bits) >> 3;
            const int held = bits + 8 * take;
            cache |= (next >> bits) & ~(~uint64_t{0} >> held);
            p += take;
            bits = held;
            return;
        }
        while (bits <= 56 && p < end) {
            cache |= static_cast<uint64_t>(*p++) << (56 - bits);
            bits += 8;
        }
    }
    void skip(int n) noexcept
    {
        cache = n >= 64 ? 0 : cache << n;
        bits -= n;
    }

    const uint8_t* start;
    const uint8_t* p;
    const uint8_t* end;
    uint64_t cache = 0; // next bits at the top
    int bits = 0;
    bool ranOut = false;
};

constexpr std::array<uint8_t, 256> makeCrc8Table()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int b = 0; b < 8; ++b)
            c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
        t[static_cast<size_t>(i)] = c;
    }
    return t;
}

constexpr std::array<uint16_t, 256> makeCrc16Table()
{
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b)
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
        t[static_cast<size_t>(i)] = c;
    }
    return t;
}

constexpr auto kCrc8 = makeCrc8Table();
constexpr auto kCrc16 = makeCrc16Table();

uint8_t crc8(const uint8_t* p, size_t n)
{
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i)
        c = kCrc8[c ^ p[i]];
    return c;
}

uint16_t crc16(const uint8_t* p, size_t n)
{
    uint16_t c = 0;
    for (size_t i = 0; i < n; ++i)
        c = static_cast<uint16_t>((c << 8) ^ kCrc16[((c >> 8) ^ p[i]) & 0xFF]);
    return c;
}

struct StreamInfo {
    uint32_t sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    uint32_t maxBlockSize = 0;
    uint64_t totalSamples = 0; // 0: not given
};

enum class ChannelAssignment { Independent, LeftSide, SideRight, MidSide };

struct FrameHeader {
    int blockSize = 0;
    int channels = 0;
    int bitsPerSample = 0;
    ChannelAssignment assignment = ChannelAssignment::Independent;
};

// The UTF-8-like coded frame or sample number: its value is not needed, only its length.
bool skipCodedNumber(BitReader& in)
{
    const uint32_t first = in.read(8);
    int more = 0;
    if ((first & 0x80) == 0)
        more = 0;
    else if ((first & 0xE0) == 0xC0)
        more = 1;
    else if ((first & 0xF0) == 0xE0)
        more = 2;
    else if ((first & 0xF8) == 0xF0)
        more = 3;
    else if ((first & 0xFC) == 0xF8)
        more = 4;
    else if ((first & 0xFE) == 0xFC)
        more = 5;
    else if (first == 0xFE)
        more = 6;
    else
        return false;
    for (int i = 0; i < more; ++i)
        if ((in.read(8) & 0xC0) != 0x80)
            return false;
    return true;
}

// Reads a frame header at a byte boundary and checks its CRC-8.
bool readFrameHeader(BitReader& in, const uint8_t* data, const StreamInfo& info, FrameHeader& h)
{
    const size_t begin = in.bytePosition();
    if (in.read(15) != 0x7FFC) // 14 sync bits and the reserved 0
        return false;
    in.read(1); // blocking strategy: the coded number below is a frame or a sample number
    const uint32_t sizeCode = in.read(4);
    const uint32_t rateCode = in.read(4);
    const uint32_t channelCode = in.read(4);
    const uint32_t bitsCode = in.read(3);
    if (in.read(1) != 0 || sizeCode == 0 || rateCode == 15 || channelCode > 10 || bitsCode == 3)
        return false;
    if (!skipCodedNumber(in))
        return false;

    if (sizeCode == 1)
        h.blockSize = 192;
    else if (sizeCode <= 5)
        h.blockSize = 576 << (sizeCode - 2);
    else if (sizeCode == 6)
        h.blockSize = static_cast<int>(in.read(8)) + 1;
    else if (sizeCode == 7)
        h.blockSize = static_cast<int>(in.read(16)) + 1;
    else
        h.blockSize = 256 << (sizeCode - 8);
    // The frame's own rate is not needed: the stream's rate plays the whole file.
    if (rateCode == 12)
        in.read(8);
    else if (rateCode == 13 || rateCode == 14)
        in.read(16);

    if (channelCode <= 7) {
        h.channels = static_cast<int>(channelCode) + 1;
        h.assignment = ChannelAssignment::Independent;
    } else {
        h.channels = 2;
        h.assignment = channelCode == 8   ? ChannelAssignment::LeftSide
                       : channelCode == 9 ? ChannelAssignment::SideRight
                                          : ChannelAssignment::MidSide;
    }
    static constexpr int kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    h.bitsPerSample = bitsCode == 0 ? info.bitsPerSample : kBits[bitsCode];

    const size_t headerEnd = in.bytePosition();
    const uint32_t crc = in.read(8);
    if (in.overrun() || crc != crc8(data + begin, headerEnd - begin))
        return false;
    // A stream keeps its shape: a frame that changes it is not part of this stream.
    return h.channels == info.channels && h.bitsPerSample == info.bitsPerSample &&
           h.blockSize <= static_cast<int>(info.maxBlockSize);
}

// Rice-coded residuals after `order` warm-up samples; false when the coding is invalid.
bool readResidual(BitReader& in, int blockSize, int order, int64_t* out)
{
    const uint32_t method = in.read(2);
    if (method > 1)
        return false;
    const int paramBits = method == 0 ? 4 : 5;
    const uint32_t escape = method == 0 ? 15 : 31;
    const int partitionOrder = static_cast<int>(in.read(4));
    const int partitions = 1 << partitionOrder;
    if (blockSize % partitions != 0)
        return false;
    const int perPartition = blockSize >> partitionOrder;
    if (perPartition < order)
        return false;

    int64_t* p = out + order;
    for (int part = 0; part < partitions; ++part) {
        const int count = part == 0 ? perPartition - order : perPartition;
        const uint32_t param = in.read(paramBits);
        if (param == escape) {
            const int rawBits = static_cast<int>(in.read(5));
            for (int i = 0; i < count; ++i)
                p[i] = in.readSigned(rawBits);
        } else {
            const int k = static_cast<int>(param);
            // A residual holds at most 32 bits, so the quotient is bounded by that.
            const uint32_t limit = static_cast<uint32_t>(0xFFFFFFFFull >> k);
            for (int i = 0; i < count; ++i) {
                const uint64_t u = in.readRice(k, limit);
                p[i] = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
            }
        }
        if (in.overrun())
            return false;
        p += count;
    }
    return true;
}

uint64_t u(int64_t v) noexcept { return static_cast<uint64_t>(v); }
int64_t wrap(uint64_t v) noexcept { return static_cast<int64_t>(v); }

// Sample n from its residual and the prediction from the samples before it. Sums wrap instead of
// overflowing: a stream that leaves the sample range decodes to noise, never to undefined work.
void restoreFixed(int64_t* s, int blockSize, int order)
{
    static constexpr int64_t kCoefs[5][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
    const int64_t* c = kCoefs[order];
    for (int n = order; n < blockSize; ++n) {
        uint64_t sum = 0;
        for (int j = 0; j < order; ++j)
            sum += static_cast<uint64_t>(c[j]) * static_cast<uint64_t>(s[n - 1 - j]);
        s[n] = static_cast<int64_t>(sum + static_cast<uint64_t>(s[n]));
    }
}

// One loop per order, so the compiler unrolls the sum over the coefficients.
template <int Order>
void restoreLpcOfOrder(int64_t* s, int blockSize, const int32_t* coefs, int shift)
{
    uint64_t c[Order];
    for (int j = 0; j < Order; ++j)
        c[j] = static_cast<uint64_t>(static_cast<int64_t>(coefs[j]));
    for (int n = Order; n < blockSize; ++n) {
        uint64_t sum = 0;
        for (int j = 0; j < Order; ++j)
            sum += c[j] * static_cast<uint64_t>(s[n - 1 - j]);
        s[n] = static_cast<int64_t>((static_cast<int64_t>(sum) >> shift) + static_cast<uint64_t>(s[n]));
    }
}

template <int... Orders>
constexpr auto makeLpcTable(std::integer_sequence<int, Orders...>)
{
    return std::array<void (*)(int64_t*, int, const int32_t*, int), sizeof...(Orders)>{&restoreLpcOfOrder<Orders + 1>...};
}

constexpr auto kLpcByOrder = makeLpcTable(std::make_integer_sequence<int, kMaxLpcOrder>{});

void restoreLpc(int64_t* s, int blockSize, int order, const int32_t* coefs, int shift)
{
    kLpcByOrder[static_cast<size_t>(order - 1)](s, blockSize, coefs, shift);
}

// One subframe of `bits` bits per sample (the side channel has one more) into s[0, blockSize).
bool readSubframe(BitReader& in, int blockSize, int bits, int64_t* s)
{
    if (in.read(1) != 0)
        return false;
    const uint32_t type = in.read(6);
    int wasted = 0;
    if (in.read(1) != 0) {
        wasted = static_cast<int>(in.readUnary(32)) + 1;
        if (wasted >= bits)
            return false;
    }
    bits -= wasted;

    if (type == 0) {
        const int64_t v = in.readSigned(bits);
        std::fill(s, s + blockSize, v);
    } else if (type == 1) {
        for (int i = 0; i < blockSize; ++i)
            s[i] = in.readSigned(bits);
    } else if (type >= 8 && type <= 12) {
        const int order = static_cast<int>(type) - 8;
        if (order > blockSize)
            return false;
        for (int i = 0; i < order; ++i)
            s[i] = in.readSigned(bits);
        if (!readResidual(in, blockSize, order, s))
            return false;
        restoreFixed(s, blockSize, order);
    } else if (type >= 32) {
        const int order = static_cast<int>(type) - 31;
        if (order > blockSize)
            return false;
        for (int i = 0; i < order; ++i)
            s[i] = in.readSigned(bits);
        const uint32_t precisionCode = in.read(4);
        if (precisionCode == 15)
            return false;
        const int precision = static_cast<int>(precisionCode) + 1;
        const int64_t shift = in.readSigned(5);
        if (shift < 0)
            return false;
        int32_t coefs[kMaxLpcOrder];
        for (int i = 0; i < order; ++i)
            coefs[i] = static_cast<int32_t>(in.readSigned(precision));
        if (!readResidual(in, blockSize, order, s))
            return false;
        restoreLpc(s, blockSize, order, coefs, static_cast<int>(shift));
    } else {
        return false; // reserved types
    }
    if (in.overrun())
        return false;
    if (wasted > 0)
        for (int i = 0; i < blockSize; ++i)
            s[i] = static_cast<int64_t>(static_cast<uint64_t>(s[i]) << wasted);
    return true;
}

bool readStreamInfo(const uint8_t* p, uint32_t length, StreamInfo& info)
{
    if (length < 34)
        return false;
    BitReader in(p, p + 34);
    const uint32_t minBlock = in.read(16);
    const uint32_t maxBlock = in.read(16);
    info.maxBlockSize = maxBlock;
    in.read(24); // frame sizes
    in.read(24);
    info.sampleRate = in.read(20);
    info.channels = static_cast<int>(in.read(3)) + 1;
    info.bitsPerSample = static_cast<int>(in.read(5)) + 1;
    info.totalSamples = (static_cast<uint64_t>(in.read(4)) << 32) | in.read(32);
    return maxBlock >= 1 && maxBlock >= minBlock && info.sampleRate != 0 && info.sampleRate <= 1536000 &&
           info.bitsPerSample >= 4;
}

// The value of a sample of `bits` bits in -1..1; values outside the range (only a broken stream
// has them) are held at its ends.
struct Converter {
    int64_t lo, hi;
    float scale;
    explicit Converter(int bits)
        : lo(-(int64_t{1} << (bits - 1))), hi((int64_t{1} << (bits - 1)) - 1),
          scale(1.0f / static_cast<float>(int64_t{1} << (bits - 1)))
    {
    }
    float operator()(int64_t v) const noexcept
    {
        return static_cast<float>(static_cast<int32_t>(std::clamp(v, lo, hi))) * scale;
    }
};

} // namespace

std::shared_ptr<SampleData> decodeFlac(const uint8_t* data, size_t size)
{
    // Some taggers put an ID3v2 tag before the stream: its header gives its length.
    if (data != nullptr && size >= 10 && std::memcmp(data, "ID3", 3) == 0 &&
        (data[6] | data[7] | data[8] | data[9]) < 0x80) {
        const size_t tag = 10 + ((static_cast<size_t>(data[6]) << 21) | (static_cast<size_t>(data[7]) << 14) |
                                 (static_cast<size_t>(data[8]) << 7) | data[9]) +
                           ((data[5] & 0x10) ? 10 : 0); // a footer
        if (tag > size)
            return nullptr;
        data += tag;
        size -= tag;
    }
    if (data == nullptr || size < 4 || std::memcmp(data, "fLaC", 4) != 0)
        return nullptr;

    // Metadata blocks: STREAMINFO first, the rest skipped.
    StreamInfo info;
    size_t pos = 4;
    bool haveInfo = false;
    for (bool last = false; !last;) {
        if (size - pos < 4)
            return nullptr;
        const uint8_t type = data[pos] & 0x7F;
        last = (data[pos] & 0x80) != 0;
        const uint32_t length = (static_cast<uint32_t>(data[pos + 1]) << 16) | (static_cast<uint32_t>(data[pos + 2]) << 8) |
                                data[pos + 3];
        pos += 4;
        if (length > size - pos || type == 127 || (type == 0) == haveInfo)
            return nullptr; // beyond the file, invalid, STREAMINFO missing, late or repeated
        if (type == 0 && !readStreamInfo(data + pos, length, info))
            return nullptr;
        haveInfo = true;
        pos += length;
    }

    const int kept = std::min(info.channels, 2);
    const Converter convert(info.bitsPerSample);
    const uint64_t wanted = info.totalSamples != 0 ? info.totalSamples : UINT64_MAX;
    const double rate = static_cast<double>(info.sampleRate);
    // A stated total that the file could plausibly hold is decoded straight into the sample;
    // otherwise the frames collect in growing buffers, as many as the file really holds.
    const uint64_t plausible = static_cast<uint64_t>(size) * 64;
    std::shared_ptr<SampleData> direct;
    if (info.totalSamples != 0 && info.totalSamples <= plausible)
        direct = std::make_shared<SampleData>(kept, static_cast<int64_t>(info.totalSamples), rate);
    std::vector<float> out[2];

    const size_t stride = info.maxBlockSize;
    std::vector<int64_t> samples(static_cast<size_t>(info.channels) * stride);
    uint64_t decoded = 0;
    BitReader in(data + pos, data + size);
    while (decoded < wanted && in.bytePosition() < size - pos) {
        const size_t frameStart = pos + in.bytePosition();
        FrameHeader h;
        if (!readFrameHeader(in, data + pos, info, h))
            break;
        int64_t* ch[kMaxChannels];
        bool ok = true;
        for (int c = 0; c < h.channels && ok; ++c) {
            ch[c] = samples.data() + static_cast<size_t>(c) * stride;
            const bool side = (h.assignment == ChannelAssignment::LeftSide && c == 1) ||
                              (h.assignment == ChannelAssignment::SideRight && c == 0) ||
                              (h.assignment == ChannelAssignment::MidSide && c == 1);
            ok = readSubframe(in, h.blockSize, h.bitsPerSample + (side ? 1 : 0), ch[c]);
        }
        if (!ok)
            break;
        in.alignToByte();
        const size_t frameEnd = pos + in.bytePosition();
        const uint32_t crc = in.read(16);
        if (in.overrun() || crc != crc16(data + frameStart, frameEnd - frameStart))
            break;

        const int n = h.blockSize;
        int64_t* a = ch[0];
        int64_t* b = h.channels > 1 ? ch[1] : nullptr;
        switch (h.assignment) {
        case ChannelAssignment::Independent:
            break;
        case ChannelAssignment::LeftSide: // right = left - side
            for (int i = 0; i < n; ++i)
                b[i] = wrap(u(a[i]) - u(b[i]));
            break;
        case ChannelAssignment::SideRight: // left = side + right
            for (int i = 0; i < n; ++i)
                a[i] = wrap(u(a[i]) + u(b[i]));
            break;
        case ChannelAssignment::MidSide:
            for (int i = 0; i < n; ++i) {
                const uint64_t side = u(b[i]);
                const uint64_t mid = (u(a[i]) << 1) | (side & 1);
                a[i] = wrap(mid + side) >> 1;
                b[i] = wrap(mid - side) >> 1;
            }
            break;
        }
        const int take = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(n), wanted - decoded));
        for (int c = 0; c < kept; ++c) {
            float* to;
            if (direct) {
                to = direct->channel(c) + decoded;
            } else {
                out[c].resize(static_cast<size_t>(decoded) + static_cast<size_t>(take));
                to = out[c].data() + decoded;
            }
            for (int i = 0; i < take; ++i)
                to[i] = convert(ch[c][i]);
        }
        decoded += static_cast<uint64_t>(take);
    }
    if (decoded == 0)
        return nullptr;
    if (direct && decoded == info.totalSamples)
        return direct;

    // Fewer frames than stated (a file cut short), or no usable total.
    auto sample = std::make_shared<SampleData>(kept, static_cast<int64_t>(decoded), rate);
    for (int c = 0; c < kept; ++c)
        std::memcpy(sample->channel(c), direct ? direct->channel(c) : out[c].data(),
                    static_cast<size_t>(decoded) * sizeof(float));
    return sample;
}

} // namespace plinth::engine
