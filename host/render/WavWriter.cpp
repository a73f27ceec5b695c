/*
 * Turns planar float blocks into interleaved WAV sample bytes and passes them to an OutputFile.
 * open() resets the counters and writes a first header, and each write() converts one block and
 * advances frames_. commit() derives the final sizes from frames_, rewrites the header where the
 * output can be replaced, and hands over to OutputFile::commit(). The header layout depends only
 * on the format, so the second header covers the first exactly.
 */
#include "WavWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace plinth::render {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
// RIFF sizes are 32-bit; stay clear of the limit with the header included.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;
// The sizes a streamed header carries: not known when it is written.
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

// Byte by byte: GCC 12 misreads range inserts into a growing vector as overflows.
void putLittleEndian(std::vector<uint8_t>& v, uint32_t x, int bytes)
{
    // Lowest byte first: 0x0102 in two bytes becomes 02 01.
    for (int i = 0; i < bytes; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) { putLittleEndian(v, x, 2); }
void put32(std::vector<uint8_t>& v, uint32_t x) { putLittleEndian(v, x, 4); }
void putTag(std::vector<uint8_t>& v, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(tag[i]));
}

int bytesPerSample(SampleFormat f) { return f == SampleFormat::Float32 ? 4 : 3; }

} // namespace

WavWriter::~WavWriter() { abandon(); }

bool WavWriter::open(const std::filesystem::path& target, int channels, int sampleRate, SampleFormat format, std::string& error)
{
    // Drops an output still open from an earlier call, even when the new layout is then refused.
    abandon();
    if (channels < 1 || channels > 16 || sampleRate <= 0)
        return error = "bad WAV layout", false;
    channels_ = channels;
    sampleRate_ = sampleRate;
    format_ = format;
    // Must precede writeHeader(), which computes its sizes from frames_.
    frames_ = clipped_ = nonFinite_ = 0;
    return out_.open(target, error) && writeHeader(error);
}

// Header with the sizes known so far, rewritten with the final sizes by commit(); a
// stream's says "unknown" and is written once.
bool WavWriter::writeHeader(std::string& error)
{
    const bool isFloat = format_ == SampleFormat::Float32;
    const bool stream = out_.kind() == OutputFile::Kind::Stream;
    const uint32_t blockAlign = uint32_t(channels_ * bytesPerSample(format_));
    // The narrowing loses nothing, because write() refuses to let the data grow past
    // kMaxDataBytes.
    const uint32_t dataBytes = stream ? kUnknownSize : uint32_t(frames_ * blockAlign);
    std::vector<uint8_t> h;
    putTag(h, "RIFF");
    put32(h, 0); // patched below
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    // The float form is two bytes longer for the extension size field written below.
    put32(h, isFloat ? 18 : 16);
    put16(h, isFloat ? kFormatFloat : kFormatPcm);
    put16(h, uint16_t(channels_));
    put32(h, uint32_t(sampleRate_));
    put32(h, uint32_t(sampleRate_) * blockAlign);
    put16(h, uint16_t(blockAlign));
    put16(h, uint16_t(bytesPerSample(format_) * 8));
    if (isFloat) {
        put16(h, 0); // no extension
        putTag(h, "fact"); // required for formats other than PCM
        put32(h, 4);
        put32(h, stream ? kUnknownSize : uint32_t(frames_));
    }
    putTag(h, "data");
    put32(h, dataBytes);
    // Leaves out the 8 bytes of the RIFF tag and this field. One mono 24-bit frame after a 44-byte
    // header gives 36 + 3 + 1 = 40.
    const uint32_t riffSize = stream ? kUnknownSize : uint32_t(h.size() - 8 + dataBytes + (dataBytes & 1)); // odd chunks get a pad byte
    std::memcpy(h.data() + 4, &riffSize, 4); // little-endian hosts only, as the plug-in ABI
    std::FILE* f = out_.file();
    if ((!stream && std::fseek(f, 0, SEEK_SET) != 0) || std::fwrite(h.data(), 1, h.size(), f) != h.size()) {
        error = "cannot write output '" + out_.target().string() + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool WavWriter::write(const float* const* channels, int frames, std::string& error)
{
    if (!out_.file())
        return error = "output file is not open", false;
    if (frames <= 0)
        return true;
    const int bps = bytesPerSample(format_);
    // Checked in 64 bits before anything is converted, so a refused block leaves the file and the
    // counters as they were.
    if ((frames_ + uint64_t(frames)) * uint64_t(channels_ * bps) > kMaxDataBytes)
        return error = "output exceeds the 4 GiB size limit of a WAV file", false;
    scratch_.resize(size_t(frames) * size_t(channels_) * size_t(bps));
    uint8_t* out = scratch_.data();
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels_; ++c) {
            float x = channels[c][i];
            // Comes before the clamp, which would let a NaN through to lround(). An infinity
            // therefore counts as non-finite, not as clipped.
            if (!std::isfinite(x)) {
                x = 0.0f;
                ++nonFinite_;
            }
            if (format_ == SampleFormat::Float32) {
                std::memcpy(out, &x, 4);
                out += 4;
            } else {
                // Clamp, scale to 24 bits, round to nearest.
                const float clamped = std::clamp(x, -1.0f, 1.0f);
                // Adds 0 or 1: 1.5 counts as clipped, exactly 1.0 does not.
                clipped_ += clamped != x;
                // The scale is symmetric, so -1.0 gives -8388607. 0.5 gives 4194303.5, rounded to
                // 4194304 and stored as 00 00 40.
                const int32_t v = int32_t(std::lround(double(clamped) * 8388607.0));
                out[0] = uint8_t(v);
                out[1] = uint8_t(v >> 8);
                out[2] = uint8_t(v >> 16);
                out += 3;
            }
        }
    }
    if (std::fwrite(scratch_.data(), 1, scratch_.size(), out_.file()) != scratch_.size())
        return error = "cannot write output '" + out_.target().string() + "': " + std::strerror(errno), false;
    // Advances only after the whole block is written, so the final sizes count complete blocks.
    frames_ += uint64_t(frames);
    return true;
}

bool WavWriter::commit(std::string& error)
{
    std::FILE* f = out_.file();
    if (!f)
        return error = "output file is not open", false;
    const uint64_t dataBytes = frames_ * uint64_t(channels_ * bytesPerSample(format_));
    bool ok = true;
    const bool replace = out_.kind() == OutputFile::Kind::Replace;
    // The pad byte must go out while the position is still at the end, since writeHeader() seeks
    // to the start. Three mono 24-bit frames make 9 bytes and need it.
    if (replace && (dataBytes & 1) && std::fputc(0, f) == EOF) {
        error = "cannot write output '" + out_.target().string() + "': " + std::strerror(errno);
        ok = false;
    }
    if (ok && replace)
        ok = writeHeader(error);
    if (ok)
        return out_.commit(error);
    abandon();
    return false;
}

void WavWriter::abandon() { out_.abandon(); }

} // namespace plinth::render
