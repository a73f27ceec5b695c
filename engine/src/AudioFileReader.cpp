/*
 * Turns the bytes of a sample file into SampleData and computes the built-in generator tables.
 * File and memory input are both wrapped in a ByteSource, and decodeSource picks a decoder from
 * the first four bytes. RIFF input goes through readWavLayout, which fills a WavLayout, and only
 * then is the audio decoded from the offset and frame count found there. Other input goes to
 * libsndfile or the built-in readers, after which root key and loop values still missing are taken
 * from FLAC metadata. makeGenerator stands apart: it fills one looped table from formulas and, for
 * saw, square and triangle, attaches band-limited copies.
 */
#include "AudioFileReader.h"

#include "AiffReader.h"
#include "ByteSource.h"
#include "FlacReader.h"
#include "GainLimits.h"
#include "OggReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#if PLINTH_ENGINE_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace plinth::engine {
namespace {

// Also bounds memory: with 64-bit values a WAV frame is at most 512 bytes, and the piece buffer in
// decodeWithSndfile holds at most 4096 * 64 floats.
constexpr int kMaxChannels = 64;
constexpr int64_t kReadBufferBytes = 1 << 18;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
// Not an encoding in itself: the real format code then sits in the sub-format GUID, and
// readWavLayout replaces this value with it before any check on the format.
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Built from single bytes, so the result does not depend on the host's byte order and `p` needs no
// alignment.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Inlined into the loops below, where format and bits are constants.
[[gnu::always_inline]] inline float decodeFrameValue(const uint8_t* p, uint16_t format, int bits)
{
    if (format == kFormatFloat) {
        if (bits == 32) {
            // The bit pattern is assembled in an integer and copied with memcpy, since reading a
            // float through a cast byte pointer would break alignment and aliasing rules.
            uint32_t u = le32(p);
            float f;
            std::memcpy(&f, &u, sizeof f);
            return sampleValue(f);
        }
        uint64_t u = static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
        double d;
        std::memcpy(&d, &u, sizeof d);
        return sampleValue(d);
    }
    switch (bits) {
    case 8:
        return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16:
        return static_cast<int16_t>(le16(p)) / 32768.0f;
    case 24: {
        int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                         (static_cast<uint32_t>(p[2]) << 24));
        return static_cast<float>(v / 2147483648.0);
    }
    default:
        return static_cast<float>(static_cast<int32_t>(le32(p)) / 2147483648.0);
    }
}

// One loop per encoding, so the format is not re-examined for every value; the frame sizes of
// mono and stereo files get loops of their own, which the compiler unrolls and vectorises.
template <int Stride, class Decode>
void decodeStrided(const uint8_t* p, int64_t frames, float* out, Decode decode)
{
    for (int64_t i = 0; i < frames; ++i)
        out[i] = decode(p + i * Stride);
}

// Turns the run-time stride into a compile-time constant. The listed values are the mono and
// stereo frame sizes: 1 and 2 for 8-bit, 2 and 4 for 16-bit, 3 and 6 for 24-bit, 4 and 8 for
// 32-bit, 8 and 16 for 64-bit. Other strides, such as 12 for six 16-bit channels, take the default
// loop, which gives the same values.
template <class Decode>
void decodeLoop(const uint8_t* p, int stride, int64_t frames, float* out, Decode decode)
{
    switch (stride) {
    case 1: return decodeStrided<1>(p, frames, out, decode);
    case 2: return decodeStrided<2>(p, frames, out, decode);
    case 3: return decodeStrided<3>(p, frames, out, decode);
    case 4: return decodeStrided<4>(p, frames, out, decode);
    case 6: return decodeStrided<6>(p, frames, out, decode);
    case 8: return decodeStrided<8>(p, frames, out, decode);
    case 16: return decodeStrided<16>(p, frames, out, decode);
    default:
        for (int64_t i = 0; i < frames; ++i, p += stride)
            out[i] = decode(p);
    }
}

// Decodes one channel: `p` is that channel's value in the first frame and `stride` the size of a
// whole frame, so the other channels are stepped over. The last branch of each choice catches
// everything else, so it relies on readWavLayout having let through only float 32/64 and PCM
// 8/16/24/32.
void decodeChannel(const uint8_t* p, int stride, int64_t frames, uint16_t format, int bits, float* out)
{
    if (format == kFormatFloat) {
        if (bits == 32)
            decodeLoop(p, stride, frames, out, [](const uint8_t* q) { return decodeFrameValue(q, kFormatFloat, 32); });
        else
            decodeLoop(p, stride, frames, out, [](const uint8_t* q) { return decodeFrameValue(q, kFormatFloat, 64); });
        return;
    }
    switch (bits) {
    case 8:
        // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1, 128 gives 0 and 255
        // gives 0.9921875.
        decodeLoop(p, stride, frames, out, [](const uint8_t* q) { return (static_cast<int>(q[0]) - 128) / 128.0f; });
        break;
    case 16:
        // The cast to int16_t brings the sign back: bytes 00 80 read as 32768, become -32768 and
        // give -1. The factor is a power of two, so multiplying is as exact as dividing.
        decodeLoop(p, stride, frames, out, [](const uint8_t* q) { return static_cast<int16_t>(le16(q)) * (1.0f / 32768.0f); });
        break;
    case 24:
        decodeLoop(p, stride, frames, out, [](const uint8_t* q) {
            // The three bytes go into the upper 24 bits so that their sign bit lands on bit 31 and
            // no separate sign extension is needed: 00 00 80 becomes 0x80000000, which gives -1.
            // The low byte stays zero, so the value fits a float's 24-bit precision exactly.
            const uint32_t u = (static_cast<uint32_t>(q[0]) << 8) | (static_cast<uint32_t>(q[1]) << 16) |
                               (static_cast<uint32_t>(q[2]) << 24);
            return static_cast<float>(static_cast<int32_t>(u)) * (1.0f / 2147483648.0f);
        });
        break;
    default:
        decodeLoop(p, stride, frames, out, [](const uint8_t* q) {
            // A 32-bit integer has more digits than a float holds, so the conversion rounds:
            // 0x7FFFFFFF becomes 2147483648 and gives exactly 1.
            return static_cast<float>(static_cast<int32_t>(le32(q))) * (1.0f / 2147483648.0f);
        });
        break;
    }
}

// What a `smpl` chunk says, unchecked against the audio: rootKey is -1 when no usable key was
// given, and loopEnd is the last frame of the loop, not the one after it. Whoever uses the loop
// must first compare it with the frame count.
struct SmplInfo {
    bool present = false;
    int rootKey = -1;
    bool hasLoop = false;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
};

SmplInfo parseSmpl(const uint8_t* p, uint32_t size)
{
    SmplInfo info;
    // 36 bytes is the fixed part of the chunk. A shorter one leaves `present` false, so
    // readWavLayout will still look at a later `smpl` chunk.
    if (size < 36)
        return info;
    info.present = true;
    uint32_t unity = le32(p + 12);
    // Values above 127 are not MIDI keys and leave rootKey at -1.
    if (unity <= 127)
        info.rootKey = static_cast<int>(unity);
    uint32_t loops = le32(p + 28);
    // Both the stated count and the real size must allow for one 24-byte loop record, so the reads
    // at offsets 44 and 48 stay inside the 60 bytes. Further loops are ignored.
    if (loops >= 1 && size >= 36u + 24u) {
        info.hasLoop = true;
        info.loopStart = le32(p + 36 + 8);
        info.loopEnd = le32(p + 36 + 12);
    }
    return info;
}

// Where a WAV file keeps its audio and how it is encoded.
struct WavLayout {
    // Filled by readWavLayout and meaningful only when that returned None: pcmOffset and smpl are
    // set during the walk, before the format has been checked.
    uint16_t format = 0;
    int channels = 0;
    uint32_t rate = 0;
    int blockAlign = 0;
    int bits = 0;
    uint64_t pcmOffset = 0;
    int64_t frames = 0;
    SmplInfo smpl;
};

// Walks the chunks of a RIFF/WAVE source for `fmt `, `data` and `smpl`; the RIFF size field is
// not trusted, the bytes actually held are. Reads only the chunk headers and the small chunks.
WavRejection readWavLayout(ByteSource& src, WavLayout& out)
{
    const uint64_t size = src.size();
    uint8_t head[12];
    if (size < 12 || !src.read(0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return WavRejection::Corrupt;

    uint8_t fmt[40] = {};
    uint32_t fmtSize = 0;
    bool haveFmt = false, havePcm = false;
    uint64_t pcmSize = 0;
    uint64_t pos = 12;
    // `pos` never exceeds `size`: it starts at 12, which the check above guarantees, and moves on
    // only while the next position is below `size`. Without that the unsigned subtraction would
    // wrap to a huge number.
    while (size - pos >= 8) {
        uint8_t header[8];
        if (!src.read(pos, header, 8))
            return WavRejection::Corrupt;
        const uint32_t chunkSize = le32(header + 4);
        const uint64_t bodyPos = pos + 8;
        // Written as a subtraction so it cannot overflow; the loop condition has already made sure
        // that bodyPos is at most `size`.
        if (chunkSize > size - bodyPos)
            return WavRejection::Corrupt; // a chunk claims more bytes than the file holds
        if (std::memcmp(header, "fmt ", 4) == 0 && !haveFmt) {
            haveFmt = true;
            // The full chunk size is kept although at most 40 bytes are copied, because the checks
            // after the walk need to know which fields were really there. For this chunk and for
            // `data`, the first one found counts.
            fmtSize = chunkSize;
            if (!src.read(bodyPos, fmt, std::min<size_t>(chunkSize, sizeof fmt)))
                return WavRejection::Corrupt;
        } else if (std::memcmp(header, "data", 4) == 0 && !havePcm) {
            havePcm = true;
            // Only the position and size are noted here. The frame count waits until the walk is
            // over, so `data` may come before `fmt `.
            out.pcmOffset = bodyPos;
            pcmSize = chunkSize;
        } else if (std::memcmp(header, "smpl", 4) == 0 && !out.smpl.present) {
            uint8_t body[60];
            const uint32_t n = std::min<uint32_t>(chunkSize, sizeof body); // all parseSmpl reads
            if (!src.read(bodyPos, body, n))
                return WavRejection::Corrupt;
            // Passes `n`, the bytes actually copied, and not chunkSize, so parseSmpl cannot read
            // past `body`.
            out.smpl = parseSmpl(body, n);
        }
        // Chunks are padded to an even length: a body at 44 with 5 bytes ends at 49, and the next
        // header is at 50.
        const uint64_t next = bodyPos + chunkSize + (chunkSize & 1u);
        if (next >= size)
            break; // the pad byte of the last chunk may be missing
        pos = next;
    }
    // The fields read below reach up to byte 15 of the format chunk, so 16 bytes are the least
    // that will do.
    if (!haveFmt || !havePcm || fmtSize < 16)
        return WavRejection::Corrupt;

    uint16_t format = le16(fmt);
    const int channels = le16(fmt + 2);
    const uint32_t rate = le32(fmt + 4);
    const int blockAlign = le16(fmt + 12);
    const int bits = le16(fmt + 14);
    if (format == kFormatExtensible) {
        // The sub-format GUID occupies bytes 24 to 39, so an extensible header needs all 40.
        if (fmtSize < 40)
            return WavRejection::Corrupt;
        const int validBits = le16(fmt + 18);
        format = le16(fmt + 24); // first two bytes of the sub-format GUID
        // Zero valid bits is accepted. Otherwise the count may not exceed the container, which
        // alone sets the decoding: 24 valid bits in 32 are decoded as 32-bit values.
        if (validBits != 0 && validBits > bits)
            return WavRejection::Corrupt;
    }
    const bool pcmOk = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floatOk = format == kFormatFloat && (bits == 32 || bits == 64);
    // Must come before the next check, which would call every other format code corrupt. Only this
    // answer lets decodeSource try libsndfile, so it is given just for headers that are otherwise
    // plausible; PCM of an odd width, such as 12 bits, falls through to Corrupt.
    if (format != kFormatPcm && format != kFormatFloat && channels >= 1 && channels <= kMaxChannels && rate != 0 &&
        blockAlign > 0 && pcmSize > 0)
        return WavRejection::UnsupportedEncoding;
    // The blockAlign test ties the frame size to the values in it, for example 6 for stereo
    // 24-bit. decodeFrames depends on this to keep its channel offsets inside the frame, and it
    // also rules out a division by zero below.
    if (!(pcmOk || floatOk) || channels < 1 || channels > kMaxChannels || rate == 0 || rate > 1536000 ||
        blockAlign != channels * bits / 8)
        return WavRejection::Corrupt;
    // An incomplete last frame is dropped: 10 bytes at 4 per frame give 2 frames.
    out.frames = static_cast<int64_t>(pcmSize / static_cast<uint64_t>(blockAlign));
    if (out.frames < 1)
        return WavRejection::Corrupt;
    out.format = format;
    out.channels = channels;
    out.rate = rate;
    out.blockAlign = blockAlign;
    out.bits = bits;
    return WavRejection::None;
}

// Decodes `frames` frames at `p` into the kept channels of `sample`, from its frame `at` on.
void decodeFrames(const uint8_t* p, int64_t frames, const WavLayout& w, SampleData& sample, int64_t at)
{
    // Channel c starts c values into the frame: for 24-bit stereo, channel 1 begins at byte 3. The
    // loop runs over the channels the sample has, at most two, not over those of the file.
    const int bytesPerValue = w.bits / 8;
    for (int c = 0; c < sample.channels(); ++c)
        decodeChannel(p + c * bytesPerValue, w.blockAlign, frames, w.format, w.bits, sample.channel(c) + at);
}

// The audio goes straight into the sample's own storage: from the bytes in place when the source
// holds them, else through one read buffer reused down the file.
std::shared_ptr<SampleData> decodeWavSource(ByteSource& src, WavRejection& reason, SampleArena* arena = nullptr)
{
    WavLayout w;
    reason = readWavLayout(src, w);
    if (reason != WavRejection::None)
        return nullptr;
    // Set ahead of the work so that a failed read further down can simply return null; it goes
    // back to None only once the sample is complete.
    reason = WavRejection::Corrupt;
    const int kept = w.channels >= 2 ? 2 : 1;
    // Both branches below write every frame of each kept channel before the sample is returned,
    // which any change to them must preserve.
    auto sample = std::make_shared<SampleData>(kept, w.frames, static_cast<double>(w.rate), SampleData::Undefined{}, arena);
    const uint64_t pcmBytes = static_cast<uint64_t>(w.frames) * static_cast<uint64_t>(w.blockAlign);
    if (const uint8_t* pcm = src.view(w.pcmOffset, pcmBytes)) {
        decodeFrames(pcm, w.frames, w, *sample, 0);
    } else {
        // Counted in whole frames, so no frame is split between two reads: at 6 bytes per frame a
        // step is 43690 frames. The buffer is smaller when the whole file fits in less than one
        // step.
        const int64_t step = std::max<int64_t>(1, kReadBufferBytes / w.blockAlign);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(std::min(step, w.frames) * w.blockAlign)]);
        for (int64_t at = 0; at < w.frames; at += step) {
            const int64_t n = std::min(step, w.frames - at);
            if (!src.read(w.pcmOffset + static_cast<uint64_t>(at * w.blockAlign), buffer.get(),
                          static_cast<size_t>(n * w.blockAlign)))
                return nullptr;
            decodeFrames(buffer.get(), n, w, *sample, at);
        }
    }
    const SmplInfo& smpl = w.smpl;
    sample->rootKey = smpl.rootKey;
    // loopEnd is inclusive, so in a file of 1000 frames 999 is the highest valid value. A loop
    // that fails the test is dropped and the sample is still returned.
    if (smpl.hasLoop && smpl.loopStart < smpl.loopEnd && static_cast<int64_t>(smpl.loopEnd) < w.frames) {
        sample->hasLoop = true;
        sample->loopStart = smpl.loopStart;
        sample->loopEnd = smpl.loopEnd;
    }
    reason = WavRejection::None;
    return sample;
}

// FLAC block lengths are big-endian, unlike the RIFF chunk sizes stored inside the blocks.
uint32_t be24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]; }

SampleMetadata flacRiffMetadata(ByteSource& src)
{
    SampleMetadata meta;
    uint8_t magic[4] = {};
    if (!src.read(0, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0)
        return meta;
    constexpr uint32_t kApplication = 2;
    constexpr uint32_t kLargestRiffBlock = 1u << 20; // smpl chunks are tiny; skip anything huge
    uint64_t pos = 4;
    // Ends at the block marked last or at the first failed read. Since `pos` grows by at least 4
    // each time, the walk cannot go round forever, even over blocks of length zero.
    for (;;) {
        uint8_t header[4];
        if (!src.read(pos, header, 4))
            return meta;
        pos += 4;
        // The top bit marks the last metadata block and the other seven give its type: 0x82 is a
        // last block of type 2.
        const bool last = (header[0] & 0x80u) != 0;
        const uint32_t type = header[0] & 0x7Fu;
        const uint32_t length = be24(header + 1);
        // 12 bytes cover the application id, the chunk name and the chunk size. The lower bound
        // keeps the reads below inside `body` and stops `length - 12` from wrapping.
        if (type == kApplication && length >= 12 && length <= kLargestRiffBlock) {
            std::vector<uint8_t> body(length);
            if (!src.read(pos, body.data(), length))
                return meta;
            // An application block "riff" holds one RIFF chunk of the original WAV file.
            const uint8_t* chunk = body.data() + 4;
            const uint32_t chunkSize = le32(chunk + 4);
            if (std::memcmp(body.data(), "riff", 4) == 0 && std::memcmp(chunk, "smpl", 4) == 0 &&
                chunkSize <= length - 12) {
                SmplInfo smpl = parseSmpl(chunk + 8, chunkSize);
                meta.rootKey = smpl.rootKey;
                // Only the order of the two ends is tested, as the number of frames is not known
                // here; completeFromFlacMetadata compares the end with the audio.
                if (smpl.hasLoop && smpl.loopStart < smpl.loopEnd) {
                    meta.hasLoop = true;
                    meta.loopStart = smpl.loopStart;
                    meta.loopEnd = smpl.loopEnd;
                }
                return meta;
            }
        }
        pos += length;
        if (last)
            return meta;
    }
}

// Root key and loop from a FLAC file's metadata, for decoders that do not read them.
void completeFromFlacMetadata(ByteSource& src, SampleData& sample)
{
    // For input that is not FLAC this comes back empty, with rootKey -1 and no loop, and then
    // changes nothing, so decodeSource can call it for each non-RIFF format. Values the decoder
    // has already set win.
    const SampleMetadata meta = flacRiffMetadata(src);
    if (sample.rootKey < 0)
        sample.rootKey = meta.rootKey;
    if (!sample.hasLoop && meta.hasLoop && meta.loopEnd < sample.frames()) {
        sample.hasLoop = true;
        sample.loopStart = meta.loopStart;
        sample.loopEnd = meta.loopEnd;
    }
}

bool startsWith(const uint8_t* data, size_t size, const char* magic)
{
    return size >= 4 && std::memcmp(data, magic, 4) == 0;
}

#if PLINTH_ENGINE_HAVE_SNDFILE
// libsndfile reads a ByteSource through its virtual I/O: no file name, no temporary copy.
struct SndfileStream {
    ByteSource& src;
    // The current position is kept here because ByteSource::read takes absolute offsets and has no
    // position of its own.
    sf_count_t pos = 0;
};

// `user` is the last argument given to sf_open_virtual, so that must be a SndfileStream which
// lives until sf_close.
SndfileStream& streamOf(void* user) { return *static_cast<SndfileStream*>(user); }

SF_VIRTUAL_IO virtualIo()
{
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) -> sf_count_t { return static_cast<sf_count_t>(streamOf(user).src.size()); };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        SndfileStream& s = streamOf(user);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.pos : static_cast<sf_count_t>(s.src.size());
        // Refuses a sum that would overflow or a position before the start. A position past the
        // end is allowed, and reads from there return 0.
        if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset) || base + offset < 0)
            return -1;
        s.pos = base + offset;
        return s.pos;
    };
    io.read = [](void* out, sf_count_t count, void* user) -> sf_count_t {
        SndfileStream& s = streamOf(user);
        const auto size = static_cast<sf_count_t>(s.src.size());
        // ByteSource::read gives all the bytes or fails, so the request is first cut to what is
        // left: 4096 asked with 100 remaining becomes 100.
        const sf_count_t n = s.pos < size ? std::min(count, size - s.pos) : 0;
        if (n <= 0 || !s.src.read(static_cast<uint64_t>(s.pos), out, static_cast<size_t>(n)))
            return 0;
        s.pos += n;
        return n;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) -> sf_count_t { return streamOf(user).pos; };
    return io;
}

// Room for the frames a header promises, within reason for the source's size; the promise may
// lie either way, so the decoder grows the sample or shortens it to what arrives.
std::shared_ptr<SampleData> sampleForPromise(int channels, sf_count_t promised, uint64_t sourceBytes, double rate)
{
    constexpr int64_t kSmall = 1 << 16;
    // Up to 16 frames per source byte plus 65536: a 1000-byte source gets at most 81536 frames,
    // whatever its header promises. The cap of 2^40 keeps the multiplication within int64_t.
    const int64_t plausible = static_cast<int64_t>(std::min<uint64_t>(sourceBytes, uint64_t{1} << 40)) * 16 + kSmall;
    // The lower bound of 1 covers headers that promise zero or a negative number of frames.
    const int64_t frames = std::clamp<int64_t>(promised, 1, plausible);
    try {
        return std::make_shared<SampleData>(channels, frames, rate, SampleData::Undefined{});
    } catch (const std::bad_alloc&) {
        // A second try with at most 65536 frames; decodeWithSndfile enlarges the sample if more
        // audio arrives. If this fails too, the exception goes to the caller.
        return std::make_shared<SampleData>(channels, std::min(frames, kSmall), rate, SampleData::Undefined{});
    }
}

// Copies the first `used` frames of audio and nothing else, so it must run before root key or loop
// are set, as it does in decodeWithSndfile.
std::shared_ptr<SampleData> grown(const SampleData& old, int64_t frames, int64_t used)
{
    auto bigger = std::make_shared<SampleData>(old.channels(), frames, old.sampleRate(), SampleData::Undefined{});
    for (int c = 0; c < old.channels(); ++c)
        std::memcpy(bigger->channel(c), old.channel(c), static_cast<size_t>(used) * sizeof(float));
    return bigger;
}

std::shared_ptr<SampleData> decodeWithSndfile(ByteSource& src)
{
    SndfileStream stream{src};
    SF_VIRTUAL_IO io = virtualIo();
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &stream);
    if (file == nullptr)
        return nullptr;
    // Declared after `stream` and `io`, so it is destroyed before them on every return, and
    // sf_close still finds them alive.
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{file};
    if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate <= 0)
        return nullptr;

    const int channels = info.channels;
    const int kept = channels >= 2 ? 2 : 1;
    constexpr sf_count_t kPiece = 4096;
    std::shared_ptr<SampleData> sample = sampleForPromise(kept, info.frames, src.size(), info.samplerate);
    std::vector<float> piece(static_cast<size_t>(kPiece * channels));
    int64_t frames = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(file, piece.data(), kPiece);
        if (got <= 0)
            break;
        // At least doubles, which keeps the total copying in proportion to the length: with 65536
        // frames full and 4096 more to store, the new size is 131072.
        if (frames + got > sample->frames())
            sample = grown(*sample, std::max(2 * sample->frames(), frames + got), frames);
        for (int c = 0; c < kept; ++c) {
            float* out = sample->channel(c) + frames;
            for (sf_count_t i = 0; i < got; ++i) {
                // `piece` holds whole interleaved frames with all the file's channels, hence the
                // step of `channels` even though at most two are kept.
                const float v = piece[static_cast<size_t>(i * channels + c)];
                out[i] = sampleValue(v);
            }
        }
        frames += got;
    }
    if (frames < 1)
        return nullptr;
    // Cuts the sample to the frames really decoded, as the promise may have been too high.
    sample->truncate(frames);

    SF_INSTRUMENT instrument{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
        if (static_cast<int>(instrument.basenote) >= 0)
            sample->rootKey = instrument.basenote;
        if (instrument.loop_count >= 1 && instrument.loops[0].mode != SF_LOOP_NONE) {
            int64_t start = instrument.loops[0].start;
            // An exclusive end of 1000 becomes 999. An end of 0 becomes -1 and is refused by the
            // test below.
            int64_t end = static_cast<int64_t>(instrument.loops[0].end) - 1; // end is exclusive there
            if (start >= 0 && start < end && end < frames) {
                sample->hasLoop = true;
                sample->loopStart = start;
                sample->loopEnd = end;
            }
        }
    }
    return sample;
}
#endif

// WAV through the built-in decoder. Other formats, and WAV encodings it does not read, through
// libsndfile where the build has it; without it, FLAC, AIFF and Ogg through the built-in readers.
std::shared_ptr<SampleData> decodeSource(ByteSource& src, SampleArena* arena = nullptr)
{
    uint8_t magic[4] = {};
    if (src.read(0, magic, 4) && std::memcmp(magic, "RIFF", 4) == 0) {
        WavRejection why = WavRejection::None;
        auto sample = decodeWavSource(src, why, arena);
#if PLINTH_ENGINE_HAVE_SNDFILE
        // A corrupt WAV file is not passed on, so its null is final.
        if (!sample && why == WavRejection::UnsupportedEncoding)
            return decodeWithSndfile(src);
#endif
        return sample;
    }
#if PLINTH_ENGINE_HAVE_SNDFILE
    auto sample = decodeWithSndfile(src);
#else
    // These readers take the whole file at once.
    const size_t size = static_cast<size_t>(src.size());
    std::vector<uint8_t> held;
    const uint8_t* bytes = src.view(0, size);
    // A FileSource has no view, so the whole file is read into `held`, which must stay alive until
    // the decoder has returned.
    if (bytes == nullptr) {
        held.resize(size);
        if (!src.read(0, held.data(), size))
            return nullptr;
        bytes = held.data();
    }
    auto sample = decodeWithBuiltInReaders(bytes, size);
#endif
    if (sample)
        completeFromFlacMetadata(src, *sample);
    return sample;
}

} // namespace

std::shared_ptr<SampleData> decodeWav(const uint8_t* data, size_t size, WavRejection* why)
{
    // Gives decodeWavSource something to write to when the caller passes no `why`. The bytes are
    // only borrowed, and null data counts as an empty source, which is reported as Corrupt.
    WavRejection ignored;
    MemorySource src(data, size);
    return decodeWavSource(src, why ? *why : ignored);
}

std::shared_ptr<SampleData> decodeWithBuiltInReaders(const uint8_t* data, size_t size, WavRejection* why)
{
    // Meaningful only with a null result: just the WAV branch changes it, so the other formats
    // leave it at Corrupt even when they succeed.
    if (why)
        *why = WavRejection::Corrupt;
    if (data == nullptr)
        return nullptr;
    if (startsWith(data, size, "RIFF"))
        return decodeWav(data, size, why);
    if (startsWith(data, size, "fLaC") || (size >= 3 && std::memcmp(data, "ID3", 3) == 0))
        return decodeFlac(data, size); // FLAC, or a tag before it
    if (startsWith(data, size, "FORM"))
        return decodeAiff(data, size);
    if (startsWith(data, size, "OggS"))
        return decodeOggVorbis(data, size);
    return nullptr;
}

SampleMetadata readFlacRiffMetadata(const std::filesystem::path& path)
{
    // A file that cannot be opened has size 0, so the first read fails and the result is empty.
    FileSource src(path);
    return flacRiffMetadata(src);
}

std::shared_ptr<SampleData> readAudioFile(const std::filesystem::path& path, SampleArena* arena)
{
    std::error_code ec;
    // The overload with an error code does not throw; a missing path or a directory simply gives
    // null.
    if (!std::filesystem::is_regular_file(path, ec))
        return nullptr;
    FileSource src(path);
    return src.isOpen() ? decodeSource(src, arena) : nullptr;
}

std::shared_ptr<SampleData> decodeAudioBytes(const uint8_t* data, size_t size)
{
    // This source offers a view of its bytes, so WAV audio is decoded in place without the read
    // buffer.
    MemorySource src(data, size);
    return decodeSource(src);
}


namespace {

// Tables of a saw (shape 0), square (1) or triangle (2) summed from their harmonics, each with
// half the harmonics of the one before, so a voice reading one at a high step does not alias.
// The shapes and phases are those of the plain tables below.
void addBandLimitedTables(SampleData& sample, int shape, double edgeLevel)
{
    const auto frames = static_cast<int>(sample.frames());
    std::vector<double> sine(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        sine[static_cast<size_t>(i)] = std::sin(2.0 * 3.14159265358979323846 * i / frames);
    constexpr double kPi = 3.14159265358979323846;
    std::vector<double> sum(static_cast<size_t>(frames));
    // With 2048 frames the limits run 512, 256 and so on down to 1: ten tables, the last holding
    // only the fundamental. They are appended in that order, richest first.
    for (int limit = frames / 4; limit >= 1; limit /= 2) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int n = 1; n <= limit; ++n) {
            double amount = 0;
            // Fourier series of the three shapes. The saw's first harmonic is negative, so it
            // falls from 0; the square uses odd harmonics at 1/n; the triangle uses odd ones at
            // 1/n² with alternating sign, about 0.811 for n = 1 and -0.090 for n = 3. The triangle
            // ignores edgeLevel, as its plain table peaks at 1.
            if (shape == 0)
                amount = -edgeLevel * 2.0 / kPi * ((n % 2) ? 1.0 : -1.0) / n;
            else if (shape == 1)
                amount = (n % 2) ? edgeLevel * 4.0 / kPi / n : 0.0;
            else
                amount = (n % 2) ? 8.0 / (kPi * kPi) * ((n % 4 == 1) ? 1.0 : -1.0) / (static_cast<double>(n) * n) : 0.0;
            if (amount == 0)
                continue;
            // Harmonic n is read from the single stored cycle by stepping n entries at a time and
            // wrapping, so no further sines are computed.
            for (int i = 0; i < frames; ++i)
                sum[static_cast<size_t>(i)] += amount * sine[static_cast<size_t>((static_cast<int64_t>(n) * i) % frames)];
        }
        auto table = std::make_shared<SampleData>(1, frames, sample.sampleRate());
        for (int i = 0; i < frames; ++i)
            table->channel(0)[i] = static_cast<float>(sum[static_cast<size_t>(i)]);
        table->hasLoop = true;
        table->loopEnd = frames - 1;
        sample.bandLimited.push_back(std::move(table));
    }
}

} // namespace

std::shared_ptr<SampleData> makeGenerator(std::string_view name)
{
    constexpr int kTable = 2048;
    constexpr double kKey60Hz = 261.6255653005986;
    constexpr double kPi = 3.14159265358979323846;
    // The table holds one cycle, so playing 2048 frames 261.63 times a second, about 535809 Hz,
    // sounds key 60.
    const double rate = kTable * kKey60Hz;
    // Saw and square sit at this level, so that each plays as loud as the reference engine's.
    constexpr double kEdgeLevel = 0.8155;

    enum class Kind { Sine, Saw, Square, Triangle, Noise, Silence } kind;
    if (name == "*sine")
        kind = Kind::Sine;
    else if (name == "*saw")
        kind = Kind::Saw;
    else if (name == "*square")
        kind = Kind::Square;
    else if (name == "*triangle" || name == "*tri")
        kind = Kind::Triangle;
    else if (name == "*noise")
        kind = Kind::Noise;
    else if (name == "*silence")
        kind = Kind::Silence;
    else
        return nullptr;

    // Noise gets a longer table, played at 48 kHz, so its period is not heard as a pitch.
    const int frames = kind == Kind::Noise ? 48000 : kTable;
    auto sample = std::make_shared<SampleData>(1, frames, kind == Kind::Noise ? 48000.0 : rate);
    float* out = sample->channel(0);
    // A fixed start value makes the noise table the same on every call.
    uint32_t seed = 0x12345678u;
    for (int i = 0; i < frames; ++i) {
        double phase = static_cast<double>(i) / kTable;
        switch (kind) {
        case Kind::Sine: // starts at 0 and falls first, as the reference engine's does
            out[i] = static_cast<float>(-std::sin(2.0 * kPi * phase));
            break;
        case Kind::Saw: // starts at 0 and falls, jumping at the half period
            // Before scaling, phase 0.25 gives -0.5, phase 0.5 jumps to 1 and phase 0.75 gives
            // 0.5.
            out[i] = static_cast<float>(kEdgeLevel * (phase < 0.5 ? -2.0 * phase : 2.0 - 2.0 * phase));
            break;
        case Kind::Square:
            out[i] = static_cast<float>(phase < 0.5 ? kEdgeLevel : -kEdgeLevel);
            break;
        case Kind::Triangle: // starts at 0 and rises first
            // Three straight pieces that meet at the peaks: 1 at phase 0.25, 0 at 0.5 and -1 at
            // 0.75, then back towards 0.
            out[i] = static_cast<float>(phase < 0.25 ? 4.0 * phase : phase < 0.75 ? 2.0 - 4.0 * phase : 4.0 * phase - 4.0);
            break;
        case Kind::Noise:
            // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on; reading the
            // result as signed spreads it over -1 to 1.
            seed = seed * 1664525u + 1013904223u;
            out[i] = static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0);
            break;
        case Kind::Silence:
            out[i] = 0.0f;
            break;
        }
    }
    sample->hasLoop = true;
    sample->loopStart = 0;
    // The end is inclusive, so the loop covers the whole table: 0 to 2047, or 0 to 47999 for
    // noise.
    sample->loopEnd = frames - 1;
    // Only these shapes have harmonics to limit in steps; a sine is a single harmonic already. The
    // numbers must match the shape codes addBandLimitedTables tests.
    if (kind == Kind::Saw || kind == Kind::Square || kind == Kind::Triangle)
        addBandLimitedTables(*sample, kind == Kind::Saw ? 0 : kind == Kind::Square ? 1 : 2, kEdgeLevel);
    return sample;
}

} // namespace plinth::engine
