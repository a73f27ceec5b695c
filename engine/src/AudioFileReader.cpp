#include "AudioFileReader.h"

#include "AiffReader.h"
#include "FlacReader.h"
#include "GainLimits.h"
#include "OggReader.h"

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

constexpr int kMaxChannels = 64;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

float decodeFrameValue(const uint8_t* p, uint16_t format, int bits)
{
    if (format == kFormatFloat) {
        if (bits == 32) {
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

// One loop per encoding, so the format is not re-examined for every value.
template <class Decode>
void decodeLoop(const uint8_t* p, int stride, int64_t frames, float* out, Decode decode)
{
    for (int64_t i = 0; i < frames; ++i, p += stride)
        out[i] = decode(p);
}

void decodeChannel(const uint8_t* p, int stride, int64_t frames, uint16_t format, int bits, float* out)
{
    if (format == kFormatFloat) {
        decodeLoop(p, stride, frames, out, [bits](const uint8_t* q) { return decodeFrameValue(q, kFormatFloat, bits); });
        return;
    }
    switch (bits) {
    case 8:
        decodeLoop(p, stride, frames, out, [](const uint8_t* q) { return (static_cast<int>(q[0]) - 128) / 128.0f; });
        break;
    case 16:
        decodeLoop(p, stride, frames, out, [](const uint8_t* q) { return static_cast<int16_t>(le16(q)) * (1.0f / 32768.0f); });
        break;
    case 24:
        decodeLoop(p, stride, frames, out, [](const uint8_t* q) {
            const uint32_t u = (static_cast<uint32_t>(q[0]) << 8) | (static_cast<uint32_t>(q[1]) << 16) |
                               (static_cast<uint32_t>(q[2]) << 24);
            return static_cast<float>(static_cast<int32_t>(u)) * (1.0f / 2147483648.0f);
        });
        break;
    default:
        decodeLoop(p, stride, frames, out, [](const uint8_t* q) {
            return static_cast<float>(static_cast<int32_t>(le32(q))) * (1.0f / 2147483648.0f);
        });
        break;
    }
}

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
    if (size < 36)
        return info;
    info.present = true;
    uint32_t unity = le32(p + 12);
    if (unity <= 127)
        info.rootKey = static_cast<int>(unity);
    uint32_t loops = le32(p + 28);
    if (loops >= 1 && size >= 36u + 24u) {
        info.hasLoop = true;
        info.loopStart = le32(p + 36 + 8);
        info.loopEnd = le32(p + 36 + 12);
    }
    return info;
}

} // namespace

std::shared_ptr<SampleData> decodeWav(const uint8_t* data, size_t size, WavRejection* why)
{
    WavRejection ignored;
    WavRejection& reason = why ? *why : ignored;
    reason = WavRejection::Corrupt;
    if (data == nullptr || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return nullptr;

    const uint8_t* fmt = nullptr;
    uint32_t fmtSize = 0;
    const uint8_t* pcm = nullptr;
    uint64_t pcmSize = 0;
    SmplInfo smpl;

    // Walk the chunks; the RIFF size field is not trusted, the bytes actually held are.
    size_t pos = 12;
    while (size - pos >= 8) {
        const uint8_t* header = data + pos;
        uint32_t chunkSize = le32(header + 4);
        size_t bodyPos = pos + 8;
        if (chunkSize > size - bodyPos)
            return nullptr; // a chunk claims more bytes than the file holds
        const uint8_t* body = data + bodyPos;
        if (std::memcmp(header, "fmt ", 4) == 0 && fmt == nullptr) {
            fmt = body;
            fmtSize = chunkSize;
        } else if (std::memcmp(header, "data", 4) == 0 && pcm == nullptr) {
            pcm = body;
            pcmSize = chunkSize;
        } else if (std::memcmp(header, "smpl", 4) == 0 && !smpl.present) {
            smpl = parseSmpl(body, chunkSize);
        }
        size_t next = bodyPos + chunkSize + (chunkSize & 1u);
        if (next >= size)
            break; // the pad byte of the last chunk may be missing
        pos = next;
    }
    if (fmt == nullptr || pcm == nullptr || fmtSize < 16)
        return nullptr;

    uint16_t format = le16(fmt);
    int channels = le16(fmt + 2);
    uint32_t rate = le32(fmt + 4);
    int blockAlign = le16(fmt + 12);
    int bits = le16(fmt + 14);
    if (format == kFormatExtensible) {
        if (fmtSize < 40)
            return nullptr;
        int validBits = le16(fmt + 18);
        format = le16(fmt + 24); // first two bytes of the sub-format GUID
        if (validBits != 0 && validBits > bits)
            return nullptr;
    }
    bool pcmOk = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    bool floatOk = format == kFormatFloat && (bits == 32 || bits == 64);
    if (format != kFormatPcm && format != kFormatFloat && channels >= 1 && channels <= kMaxChannels && rate != 0 &&
        blockAlign > 0 && pcmSize > 0) {
        reason = WavRejection::UnsupportedEncoding;
        return nullptr;
    }
    if (!(pcmOk || floatOk) || channels < 1 || channels > kMaxChannels || rate == 0 || rate > 1536000 ||
        blockAlign != channels * bits / 8)
        return nullptr;

    int64_t frames = static_cast<int64_t>(pcmSize / static_cast<uint64_t>(blockAlign));
    if (frames < 1)
        return nullptr;

    int kept = channels >= 2 ? 2 : 1;
    auto sample = std::make_shared<SampleData>(kept, frames, static_cast<double>(rate));
    const int bytesPerValue = bits / 8;
    for (int c = 0; c < kept; ++c)
        decodeChannel(pcm + c * bytesPerValue, blockAlign, frames, format, bits, sample->channel(c));
    sample->rootKey = smpl.rootKey;
    if (smpl.hasLoop && smpl.loopStart < smpl.loopEnd && static_cast<int64_t>(smpl.loopEnd) < frames) {
        sample->hasLoop = true;
        sample->loopStart = smpl.loopStart;
        sample->loopEnd = smpl.loopEnd;
    }
    reason = WavRejection::None;
    return sample;
}

namespace {

// The whole file, or nothing when it cannot be read.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    if (length <= 0)
        return {};
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length))
        return {};
    return bytes;
}

#if PLINTH_ENGINE_HAVE_SNDFILE
std::shared_ptr<SampleData> readWithSndfile(const std::filesystem::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return nullptr;
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{file};
    if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate <= 0)
        return nullptr;

    // The frame count in a header may lie: decode in fixed pieces and keep only what arrives.
    const int channels = info.channels;
    const int kept = channels >= 2 ? 2 : 1;
    std::vector<std::vector<float>> decoded(static_cast<size_t>(kept));
    std::vector<float> piece(static_cast<size_t>(4096 * channels));
    for (;;) {
        sf_count_t got = sf_readf_float(file, piece.data(), 4096);
        if (got <= 0)
            break;
        for (int c = 0; c < kept; ++c)
            for (sf_count_t i = 0; i < got; ++i) {
                float v = piece[static_cast<size_t>(i * channels + c)];
                decoded[static_cast<size_t>(c)].push_back(sampleValue(v));
            }
    }
    int64_t frames = static_cast<int64_t>(decoded[0].size());
    if (frames < 1)
        return nullptr;
    auto sample = std::make_shared<SampleData>(kept, frames, static_cast<double>(info.samplerate));
    for (int c = 0; c < kept; ++c)
        std::memcpy(sample->channel(c), decoded[static_cast<size_t>(c)].data(), static_cast<size_t>(frames) * sizeof(float));

    SF_INSTRUMENT instrument{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
        if (static_cast<int>(instrument.basenote) >= 0)
            sample->rootKey = instrument.basenote;
        if (instrument.loop_count >= 1 && instrument.loops[0].mode != SF_LOOP_NONE) {
            int64_t start = instrument.loops[0].start;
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

#if PLINTH_ENGINE_HAVE_SNDFILE
bool startsWithRiff(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::memcmp(magic, "RIFF", 4) == 0;
}
#endif

bool startsWith(const uint8_t* data, size_t size, const char* magic)
{
    return size >= 4 && std::memcmp(data, magic, 4) == 0;
}

uint32_t be24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]; }

// Root key and loop from a FLAC file's metadata, for decoders that do not read them.
[[maybe_unused]] void completeFromFlacMetadata(const std::filesystem::path& path, SampleData& sample)
{
    SampleMetadata meta = readFlacRiffMetadata(path);
    if (sample.rootKey < 0)
        sample.rootKey = meta.rootKey;
    if (!sample.hasLoop && meta.hasLoop && meta.loopEnd < sample.frames()) {
        sample.hasLoop = true;
        sample.loopStart = meta.loopStart;
        sample.loopEnd = meta.loopEnd;
    }
}

} // namespace

SampleMetadata readFlacRiffMetadata(const std::filesystem::path& path)
{
    SampleMetadata meta;
    std::ifstream in(path, std::ios::binary);
    uint8_t magic[4] = {};
    if (!in.read(reinterpret_cast<char*>(magic), 4) || std::memcmp(magic, "fLaC", 4) != 0)
        return meta;
    constexpr uint32_t kApplication = 2;
    constexpr uint32_t kLargestRiffBlock = 1u << 20; // smpl chunks are tiny; skip anything huge
    for (;;) {
        uint8_t header[4];
        if (!in.read(reinterpret_cast<char*>(header), 4))
            return meta;
        const bool last = (header[0] & 0x80u) != 0;
        const uint32_t type = header[0] & 0x7Fu;
        const uint32_t length = be24(header + 1);
        if (type == kApplication && length >= 12 && length <= kLargestRiffBlock) {
            std::vector<uint8_t> body(length);
            if (!in.read(reinterpret_cast<char*>(body.data()), length))
                return meta;
            // An application block "riff" holds one RIFF chunk of the original WAV file.
            const uint8_t* chunk = body.data() + 4;
            const uint32_t chunkSize = le32(chunk + 4);
            if (std::memcmp(body.data(), "riff", 4) == 0 && std::memcmp(chunk, "smpl", 4) == 0 &&
                chunkSize <= length - 12) {
                SmplInfo smpl = parseSmpl(chunk + 8, chunkSize);
                meta.rootKey = smpl.rootKey;
                if (smpl.hasLoop && smpl.loopStart < smpl.loopEnd) {
                    meta.hasLoop = true;
                    meta.loopStart = smpl.loopStart;
                    meta.loopEnd = smpl.loopEnd;
                }
                return meta;
            }
        } else if (!in.seekg(length, std::ios::cur)) {
            return meta;
        }
        if (last)
            return meta;
    }
}

std::shared_ptr<SampleData> decodeWithBuiltInReaders(const uint8_t* data, size_t size, WavRejection* why)
{
    if (why)
        *why = WavRejection::Corrupt;
    if (data == nullptr)
        return nullptr;
    if (startsWith(data, size, "RIFF"))
        return decodeWav(data, size, why);
    if (startsWith(data, size, "fLaC"))
        return decodeFlac(data, size);
    if (startsWith(data, size, "FORM"))
        return decodeAiff(data, size);
    if (startsWith(data, size, "OggS"))
        return decodeOggVorbis(data, size);
    return nullptr;
}

std::shared_ptr<SampleData> readAudioFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return nullptr;
#if PLINTH_ENGINE_HAVE_SNDFILE
    if (startsWithRiff(path)) {
        WavRejection why = WavRejection::None;
        const std::vector<uint8_t> bytes = readWholeFile(path);
        auto sample = decodeWav(bytes.data(), bytes.size(), &why);
        if (!sample && why == WavRejection::UnsupportedEncoding)
            return readWithSndfile(path);
        return sample;
    }
    auto sample = readWithSndfile(path);
    if (sample)
        completeFromFlacMetadata(path, *sample);
    return sample;
#else
    const std::vector<uint8_t> bytes = readWholeFile(path);
    auto sample = decodeWithBuiltInReaders(bytes.data(), bytes.size());
    if (sample && startsWith(bytes.data(), bytes.size(), "fLaC"))
        completeFromFlacMetadata(path, *sample);
    return sample;
#endif
}

bool canDecodeCompressedFormats() noexcept { return true; }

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
    for (int limit = frames / 4; limit >= 1; limit /= 2) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int n = 1; n <= limit; ++n) {
            double amount = 0;
            if (shape == 0)
                amount = -edgeLevel * 2.0 / kPi * ((n % 2) ? 1.0 : -1.0) / n;
            else if (shape == 1)
                amount = (n % 2) ? edgeLevel * 4.0 / kPi / n : 0.0;
            else
                amount = (n % 2) ? 8.0 / (kPi * kPi) * ((n % 4 == 1) ? 1.0 : -1.0) / (static_cast<double>(n) * n) : 0.0;
            if (amount == 0)
                continue;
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
    uint32_t seed = 0x12345678u;
    for (int i = 0; i < frames; ++i) {
        double phase = static_cast<double>(i) / kTable;
        switch (kind) {
        case Kind::Sine: // starts at 0 and falls first, as the reference engine's does
            out[i] = static_cast<float>(-std::sin(2.0 * kPi * phase));
            break;
        case Kind::Saw: // starts at 0 and falls, jumping at the half period
            out[i] = static_cast<float>(kEdgeLevel * (phase < 0.5 ? -2.0 * phase : 2.0 - 2.0 * phase));
            break;
        case Kind::Square:
            out[i] = static_cast<float>(phase < 0.5 ? kEdgeLevel : -kEdgeLevel);
            break;
        case Kind::Triangle: // starts at 0 and rises first
            out[i] = static_cast<float>(phase < 0.25 ? 4.0 * phase : phase < 0.75 ? 2.0 - 4.0 * phase : 4.0 * phase - 4.0);
            break;
        case Kind::Noise:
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
    sample->loopEnd = frames - 1;
    if (kind == Kind::Saw || kind == Kind::Square || kind == Kind::Triangle)
        addBandLimitedTables(*sample, kind == Kind::Saw ? 0 : kind == Kind::Square ? 1 : 2, kEdgeLevel);
    return sample;
}

} // namespace plinth::engine
