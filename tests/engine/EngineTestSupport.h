// Helpers for the engine tests: temporary folders, tiny WAV and SFZ writers, rendering, and
// measurements of the output (peak, onset, pitch from zero crossings).
#pragma once

#include <sfizz.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace enginetest {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

// Creates a fresh folder under the system temporary folder; removes it with its content.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path p = fs::temp_directory_path() / ("plinth-engine-" + std::to_string(rd()));
            if (fs::create_directory(p)) {
                dir = p;
                return;
            }
        }
        throw std::runtime_error("no temporary folder");
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return dir; }
    fs::path operator/(const std::string& name) const { return dir / name; }

    // Writes `text` to `name` (folders created) and answers its path as a string.
    std::string write(const std::string& name, const std::string& text) const
    {
        fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

private:
    fs::path dir;
};

enum class WavFormat { Pcm8, Pcm16, Pcm24, Pcm32, Float32, Float64 };

struct WavSpec {
    int rate = 48000;
    WavFormat format = WavFormat::Float32;
    bool extensible = false;
    int rootKey = -1;                 // smpl chunk when >= 0 or when a loop is given
    int64_t loopStart = -1, loopEnd = -1; // inclusive, as the smpl chunk stores it
};

inline void putLe(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A WAV file image of the given channels (each the same length).
inline std::vector<uint8_t> wavBytes(const std::vector<std::vector<float>>& channels, const WavSpec& spec = {})
{
    const int nch = static_cast<int>(channels.size());
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    int bits = 16;
    bool isFloat = false;
    switch (spec.format) {
    case WavFormat::Pcm8: bits = 8; break;
    case WavFormat::Pcm16: bits = 16; break;
    case WavFormat::Pcm24: bits = 24; break;
    case WavFormat::Pcm32: bits = 32; break;
    case WavFormat::Float32: bits = 32; isFloat = true; break;
    case WavFormat::Float64: bits = 64; isFloat = true; break;
    }
    const int blockAlign = nch * bits / 8;

    std::vector<uint8_t> fmt;
    const uint16_t tag = isFloat ? 3 : 1;
    putLe(fmt, spec.extensible ? 0xFFFE : tag, 2);
    putLe(fmt, static_cast<uint64_t>(nch), 2);
    putLe(fmt, static_cast<uint64_t>(spec.rate), 4);
    putLe(fmt, static_cast<uint64_t>(spec.rate) * static_cast<uint64_t>(blockAlign), 4);
    putLe(fmt, static_cast<uint64_t>(blockAlign), 2);
    putLe(fmt, static_cast<uint64_t>(bits), 2);
    if (spec.extensible) {
        putLe(fmt, 22, 2);
        putLe(fmt, static_cast<uint64_t>(bits), 2);
        putLe(fmt, nch == 2 ? 3 : 4, 4);
        const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        putLe(fmt, tag, 2);
        fmt.insert(fmt.end(), guidTail, guidTail + 14);
    }

    std::vector<uint8_t> data;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < nch; ++c) {
            double v = channels[static_cast<size_t>(c)][i];
            if (isFloat && bits == 32) {
                float f = static_cast<float>(v);
                uint32_t u;
                std::memcpy(&u, &f, 4);
                putLe(data, u, 4);
            } else if (isFloat) {
                uint64_t u;
                std::memcpy(&u, &v, 8);
                putLe(data, u, 8);
            } else {
                v = std::fmax(-1.0, std::fmin(1.0, v));
                const double scale = std::ldexp(1.0, bits - 1);
                int64_t q = static_cast<int64_t>(std::llround(v * scale));
                q = std::min<int64_t>(q, static_cast<int64_t>(scale) - 1);
                if (bits == 8)
                    q += 128;
                putLe(data, static_cast<uint64_t>(q), bits / 8);
            }
        }

    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    auto chunk = [&out](const char* id, const std::vector<uint8_t>& body) {
        out.insert(out.end(), id, id + 4);
        putLe(out, body.size(), 4);
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1)
            out.push_back(0);
    };
    chunk("fmt ", fmt);
    if (spec.rootKey >= 0 || spec.loopStart >= 0) {
        std::vector<uint8_t> smpl;
        putLe(smpl, 0, 4);
        putLe(smpl, 0, 4);
        putLe(smpl, 1000000000u / static_cast<uint32_t>(spec.rate), 4);
        putLe(smpl, static_cast<uint64_t>(spec.rootKey >= 0 ? spec.rootKey : 60), 4);
        putLe(smpl, 0, 4);
        putLe(smpl, 0, 4);
        putLe(smpl, 0, 4);
        putLe(smpl, spec.loopStart >= 0 ? 1 : 0, 4);
        putLe(smpl, 0, 4);
        if (spec.loopStart >= 0) {
            putLe(smpl, 0, 4);
            putLe(smpl, 0, 4);
            putLe(smpl, static_cast<uint64_t>(spec.loopStart), 4);
            putLe(smpl, static_cast<uint64_t>(spec.loopEnd), 4);
            putLe(smpl, 0, 4);
            putLe(smpl, 0, 4);
        }
        chunk("smpl", smpl);
    }
    chunk("data", data);
    const uint64_t riffSize = out.size() - 8;
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riffSize >> (8 * i));
    return out;
}

inline void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline void writeWav(const fs::path& path, const std::vector<std::vector<float>>& channels, const WavSpec& spec = {})
{
    writeBytes(path, wavBytes(channels, spec));
}

inline std::vector<float> sine(double hz, double rate, size_t frames, double amplitude = 0.5)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    return s;
}

inline std::vector<float> constant(float value, size_t frames) { return std::vector<float>(frames, value); }

struct Stereo {
    std::vector<float> left, right;
};

// Renders `frames` frames in blocks of `block` (sfz::Sfizz or the internal synth).
template <class Engine>
Stereo render(Engine& synth, size_t frames, size_t block = 256)
{
    Stereo out;
    out.left.resize(frames);
    out.right.resize(frames);
    for (size_t pos = 0; pos < frames; pos += block) {
        size_t n = std::min(block, frames - pos);
        float* buffers[2] = {out.left.data() + pos, out.right.data() + pos};
        synth.renderBlock(buffers, n, 1);
    }
    return out;
}

inline float peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return to > from ? std::sqrt(s / static_cast<double>(to - from)) : 0.0;
}

// First frame whose magnitude exceeds `threshold`, or -1.
inline long onset(const std::vector<float>& x, float threshold = 1e-6f)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return static_cast<long>(i);
    return -1;
}

// Frequency from upward zero crossings in [from, to), interpolated between frames.
inline double frequency(const std::vector<float>& x, double rate, size_t from, size_t to)
{
    to = std::min(to, x.size());
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = t;
            last = t;
            ++count;
        }
    }
    return count >= 2 ? (count - 1) * rate / (last - first) : 0.0;
}

inline bool allFinite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v))
            return false;
    return true;
}

#ifdef PLINTH_SHARED_TESTDATA
// Folder of the shared instruments and test files, or empty when this machine has none.
inline fs::path sharedTestData()
{
    fs::path p = PLINTH_SHARED_TESTDATA;
    std::error_code ec;
    return fs::is_directory(p, ec) ? p : fs::path();
}
#endif

} // namespace enginetest

namespace enginetest {

// A temporary folder holding a few standard samples, and an engine to load SFZ text into.
//   dc.wav      2 s of the constant 0.5, mono, 48 kHz (level readings, onsets)
//   sine.wav    2 s of a 441 Hz sine, peak 0.5, mono, 48 kHz (pitch readings)
//   short.wav   0.1 s of the constant 0.5 (ends quickly)
struct Rig {
    TempDir dir;
    sfz::Sfizz synth;

    Rig()
    {
        writeWav(dir / "dc.wav", {constant(0.5f, 96000)});
        writeWav(dir / "sine.wav", {sine(441.0, 48000, 96000)});
        writeWav(dir / "short.wav", {constant(0.5f, 4800)});
    }
    bool load(const std::string& sfzText, const std::string& name = "test.sfz")
    {
        return synth.loadSfzFile(dir.write(name, sfzText));
    }
    Stereo play(size_t frames, size_t block = 256) { return render(synth, frames, block); }
};

// The output level of one centred mono region of sample value 0.5 at velocity 127 with no
// opcodes of its own: default global volume (-7.35 dB) and the default CC7 link (100 on x^2).
constexpr float kDefaultDcLevel = 0.5f * 0.4286f * (100.0f / 127.0f) * (100.0f / 127.0f);

} // namespace enginetest
