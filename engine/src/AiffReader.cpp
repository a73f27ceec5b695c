/*
 * Decodes an AIFF or AIFC file held in memory into float SampleData, with its root key and sustain
 * loop where the file gives them. One pass over the chunks only notes where each needed body lies,
 * so their order in the file does not matter; the format is then checked, the audio decoded and
 * the loop resolved through the markers. The noted pointers refer to the caller's buffer, which
 * must stay valid during the call, while the result owns its own samples. Input that cannot be
 * decoded gives a null pointer, but a missing or unusable loop merely leaves the sample without
 * one.
 */
#include "AiffReader.h"

#include "GainLimits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plinth::engine {
namespace {

constexpr int kMaxChannels = 64;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The 80-bit IEEE extended value of COMM's sample rate; NaN for an infinity or NaN.
double extended80(const uint8_t* p)
{
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    // The 64-bit mantissa carries its integer bit explicitly, hence the extra 63 in the scaling.
    // For 44100 Hz the exponent field is 16398 and the mantissa 44100 * 2^48, so ldexp scales by
    // 2^-48 and gives 44100.
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    if (exponent == 0x7FFF)
        return NAN;
    const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -v : v;
}

enum class Encoding { BigEndian, LittleEndian, Float };

// The stride is in bytes and spans a whole interleaved frame, so one call picks out one channel:
// for 16-bit stereo it is 4.
template <class Decode>
void decodeLoop(const uint8_t* p, size_t stride, int64_t frames, float* out, Decode decode)
{
    for (int64_t i = 0; i < frames; ++i, p += stride)
        out[i] = decode(p);
}

// One channel of `bytes`-byte values; integers are left-justified in their bytes.
void decodeChannel(const uint8_t* p, size_t stride, int64_t frames, Encoding encoding, int bytes, float* out)
{
    if (encoding == Encoding::Float) {
        if (bytes == 4)
            decodeLoop(p, stride, frames, out, [](const uint8_t* q) {
                // The bits are assembled as an integer in big-endian order and then copied into
                // the float, which works on any host byte order and needs no alignment of q.
                const uint32_t u = be32(q);
                float f;
                std::memcpy(&f, &u, sizeof f);
                return sampleValue(f);
            });
        else
            decodeLoop(p, stride, frames, out, [](const uint8_t* q) {
                const uint64_t u = (static_cast<uint64_t>(be32(q)) << 32) | be32(q + 4);
                double d;
                std::memcpy(&d, &u, sizeof d);
                return sampleValue(d);
            });
        return;
    }
    const bool little = encoding == Encoding::LittleEndian;
    decodeLoop(p, stride, frames, out, [bytes, little](const uint8_t* q) {
        // The most significant byte always lands in bits 24 to 31, so the sign bit is in place and
        // one scale serves every width. The 16-bit bytes 40 00 become 0x40000000, which is 0.5; in
        // little-endian order the same value is stored as 00 40.
        uint32_t u = 0;
        for (int i = 0; i < bytes; ++i)
            u |= static_cast<uint32_t>(q[little ? bytes - 1 - i : i]) << (24 - 8 * i);
        return static_cast<float>(static_cast<int32_t>(u)) * (1.0f / 2147483648.0f);
    });
}

// Finds marker `id` in a MARK chunk body; false when it is not there.
bool findMarker(const uint8_t* p, uint32_t size, uint16_t id, uint32_t& position)
{
    if (size < 2)
        return false;
    const uint16_t count = be16(p);
    size_t at = 2;
    for (uint16_t i = 0; i < count; ++i) {
        // Seven bytes are the id, the position and the name's count byte. The subtraction cannot
        // wrap, because at never exceeds size here: the check at the end of each pass ensures it.
        if (size - at < 7)
            return false;
        const uint16_t markerId = be16(p + at);
        const uint32_t markerPosition = be32(p + at + 2);
        const size_t nameBytes = 1 + static_cast<size_t>(p[at + 6]); // count byte and text,
        // A 4-letter name takes 5 bytes with its count and is padded to 6, so the next marker
        // starts 12 bytes after this one.
        at += 6 + nameBytes + (nameBytes & 1);                       // padded to even length
        if (markerId == id) {
            position = markerPosition;
            return true;
        }
        if (at > size)
            return false;
    }
    return false;
}

} // namespace

std::shared_ptr<SampleData> decodeAiff(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < 12 || std::memcmp(data, "FORM", 4) != 0)
        return nullptr;
    const bool aifc = std::memcmp(data + 8, "AIFC", 4) == 0;
    if (!aifc && std::memcmp(data + 8, "AIFF", 4) != 0)
        return nullptr;

    const uint8_t* comm = nullptr;
    uint32_t commSize = 0;
    const uint8_t* ssnd = nullptr;
    uint32_t ssndSize = 0;
    const uint8_t* inst = nullptr;
    const uint8_t* mark = nullptr;
    uint32_t markSize = 0;
    // Walk the chunks; the FORM size is not trusted, the bytes held are. The sound data chunk
    // may be cut short; every other chunk must be whole.
    size_t pos = 12;
    // pos stays below size throughout, so the unsigned subtraction cannot wrap.
    while (size - pos >= 8) {
        const uint8_t* header = data + pos;
        uint32_t chunkSize = be32(header + 4);
        const size_t bodyPos = pos + 8;
        const bool sound = std::memcmp(header, "SSND", 4) == 0;
        if (chunkSize > size - bodyPos) {
            if (!sound)
                return nullptr;
            // The shortened size runs to the end of the data, so the walk stops after this chunk.
            chunkSize = static_cast<uint32_t>(size - bodyPos);
        }
        const uint8_t* body = data + bodyPos;
        // Where a chunk kind is repeated, the first one counts.
        if (std::memcmp(header, "COMM", 4) == 0 && comm == nullptr) {
            comm = body;
            commSize = chunkSize;
        } else if (sound && ssnd == nullptr) {
            ssnd = body;
            ssndSize = chunkSize;
        } else if (std::memcmp(header, "INST", 4) == 0 && inst == nullptr && chunkSize >= 20) {
            inst = body;
        } else if (std::memcmp(header, "MARK", 4) == 0 && mark == nullptr) {
            mark = body;
            markSize = chunkSize;
        }
        // Chunks start on even offsets, so an odd size is followed by a pad byte that the size
        // does not include.
        const size_t next = bodyPos + chunkSize + (chunkSize & 1u);
        if (next >= size)
            break;
        pos = next;
    }
    // 18 bytes cover the COMM fields up to the sample rate, and 8 the offset and block size that
    // precede the sound data.
    if (comm == nullptr || ssnd == nullptr || commSize < 18 || ssndSize < 8)
        return nullptr;

    const int channels = static_cast<int16_t>(be16(comm));
    const uint32_t statedFrames = be32(comm + 2);
    const int bits = static_cast<int16_t>(be16(comm + 6));
    const double rate = extended80(comm + 8);
    Encoding encoding = Encoding::BigEndian;
    if (aifc) {
        // AIFC adds a four-byte compression type after the common 18 bytes.
        if (commSize < 22)
            return nullptr;
        const uint8_t* type = comm + 18;
        if (std::memcmp(type, "sowt", 4) == 0)
            encoding = Encoding::LittleEndian;
        else if (std::memcmp(type, "fl32", 4) == 0 || std::memcmp(type, "FL32", 4) == 0 ||
                 std::memcmp(type, "fl64", 4) == 0 || std::memcmp(type, "FL64", 4) == 0)
            encoding = Encoding::Float;
        else if (std::memcmp(type, "NONE", 4) != 0 && std::memcmp(type, "twos", 4) != 0)
            return nullptr; // compressed
    }
    // The float widths allowed here are the two that decodeChannel can read, and 32 integer bits
    // are the most its accumulator holds.
    const bool bitsOk = encoding == Encoding::Float ? (bits == 32 || bits == 64) : (bits >= 1 && bits <= 32);
    // The rate test is written as a negated range so that a NaN from extended80 fails it too.
    if (!bitsOk || channels < 1 || channels > kMaxChannels || !(rate >= 1.0 && rate <= 1536000.0))
        return nullptr;

    // Sample widths round up to whole bytes: 12 bits take 2, and 20 bits take 3.
    const int bytes = (bits + 7) / 8;
    const size_t frameBytes = static_cast<size_t>(bytes) * static_cast<size_t>(channels);
    const uint32_t offset = be32(ssnd);
    // ssndSize is at least 8 by now, so neither this subtraction nor the one for held can wrap.
    if (offset > ssndSize - 8)
        return nullptr;
    const uint8_t* pcm = ssnd + 8 + offset;
    const uint64_t held = (ssndSize - 8 - offset) / frameBytes;
    // The stated count is capped by the whole frames present, so a file cut short still yields
    // what it holds. With 1000 frames stated and 2402 bytes of 16-bit stereo left, 600 are
    // decoded.
    const int64_t frames = static_cast<int64_t>(std::min<uint64_t>(statedFrames, held));
    if (frames < 1)
        return nullptr;

    // Channels beyond the second are dropped; the stride still covers the full frame and steps
    // over them.
    const int kept = channels >= 2 ? 2 : 1;
    auto sample = std::make_shared<SampleData>(kept, frames, rate);
    for (int c = 0; c < kept; ++c)
        decodeChannel(pcm + static_cast<size_t>(c * bytes), frameBytes, frames, encoding, bytes, sample->channel(c));

    if (inst != nullptr) {
        // Any other value leaves the sample's root key as constructed.
        if (inst[0] <= 127)
            sample->rootKey = inst[0];
        // The sustain loop, between two markers; the end marker is the first frame after it.
        const uint16_t playMode = be16(inst + 8);
        // A loop needs both markers, at least two frames and an end within the decoded audio, so
        // one reaching past a cut is ignored.
        uint32_t start = 0, end = 0;
        if (playMode != 0 && mark != nullptr && findMarker(mark, markSize, be16(inst + 10), start) &&
            findMarker(mark, markSize, be16(inst + 12), end) && static_cast<uint64_t>(start) + 1 < end &&
            static_cast<int64_t>(end) <= frames) {
            sample->hasLoop = true;
            sample->loopStart = start;
            // loopEnd is inclusive: markers at 1000 and 5000 loop frames 1000 to 4999.
            sample->loopEnd = static_cast<int64_t>(end) - 1;
        }
    }
    return sample;
}

} // namespace plinth::engine
