// Writes the demo's material into one folder: the samples of a small electric piano
// (five root keys, a soft and a hard layer, a key-release noise) as 24-bit WAV files,
// and a short piece for it as a Standard MIDI File (format 1).
//
//   plinth-demo-gen OUTPUT_FOLDER
//
// Each tone is a transient that dies away exactly at the loop start, over a steady
// part made of exact harmonics of a fundamental tuned so that the loop holds a whole
// number of periods: the loop in plinth-demo.sfz (loop_start, loop_end inclusive)
// joins without a click.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;
constexpr int kLoopStart = 24000; // the steady part begins after 0.5 s
constexpr double kPi = 3.14159265358979323846;

// Root keys and the loop length of each (whole periods of the tuned fundamental).
struct Root {
    int key;
    int loopLength;
};
constexpr Root kRoots[] = {{36, 11742}, {48, 12109}, {60, 11925}, {72, 12017}, {84, 12017}};

bool writeWav24(const fs::path& file, const std::vector<float>& x)
{
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.put(char(v)).put(char(v >> 8)).put(char(v >> 16)).put(char(v >> 24)); };
    auto u16 = [&](uint16_t v) { out.put(char(v)).put(char(v >> 8)); };
    const uint32_t dataBytes = uint32_t(x.size() * 3);
    const uint32_t pad = dataBytes & 1; // chunks are padded to an even size
    out.write("RIFF", 4);
    u32(36 + dataBytes + pad);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1); // integer PCM
    u16(1); // mono
    u32(kRate);
    u32(kRate * 3);
    u16(3);
    u16(24);
    out.write("data", 4);
    u32(dataBytes);
    for (float s : x) {
        const int32_t v = int32_t(std::lround(std::fmax(-1.0, std::fmin(1.0, double(s))) * 8388607.0));
        out.put(char(v)).put(char(v >> 8)).put(char(v >> 16));
    }
    if (pad)
        out.put(0);
    return bool(out);
}

void normalise(std::vector<float>& x, float peak)
{
    float m = 0;
    for (float s : x)
        m = std::fmax(m, std::fabs(s));
    if (m > 0)
        for (float& s : x)
            s *= peak / m;
}

// One electric-piano tone; `hard` gives the bright layer.
std::vector<float> tone(const Root& root, bool hard)
{
    const double f0 = 440.0 * std::pow(2.0, (root.key - 69) / 12.0);
    const int periods = int(std::lround(0.25 * f0));
    const double f = double(periods) * kRate / root.loopLength; // within a few cents of f0
    const int length = kLoopStart + root.loopLength + 256;       // a little past the loop end
    std::vector<float> x(size_t(length), 0.0f);
    const double nyquistGuard = 0.42 * kRate;
    const int harmonics = hard ? 14 : 8;
    for (int k = 1; k <= harmonics; ++k) {
        if (k * f > nyquistGuard)
            break;
        const double initial = hard ? 1.0 / std::pow(k, 1.1) : 1.0 / (k * k);
        const double steady = initial * (hard ? 0.45 : 0.6) * std::pow(0.7, k - 1);
        const double phase = 0.37 * k * k; // spread the phases to keep the crest low
        const double w = 2.0 * kPi * k * f / kRate;
        for (int i = 0; i < length; ++i) {
            const double t = std::fmin(1.0, double(i) / kLoopStart);
            const double fade = std::pow(1.0 - t, 2.0 + 0.5 * k); // higher partials die sooner
            const double a = steady + (initial - steady) * fade;
            x[size_t(i)] += float(a * std::sin(w * i + phase));
        }
    }
    // The tine: an inharmonic partial that has died away before the loop.
    const double tineHz = 6.8 * f;
    if (tineHz < nyquistGuard) {
        const double a = hard ? 0.5 : 0.12;
        const double w = 2.0 * kPi * tineHz / kRate;
        for (int i = 0; i < kLoopStart; ++i)
            x[size_t(i)] += float(a * std::pow(1.0 - double(i) / kLoopStart, 12.0) * std::sin(w * i));
    }
    // A short hammer onset: 1.5 ms fade-in, and a little noise on the hard layer.
    std::mt19937 rng(uint32_t(root.key * 2 + hard));
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int i = 0; i < 480; ++i) {
        if (hard)
            x[size_t(i)] += float(0.08 * std::exp(-i / 60.0) * noise(rng));
        if (i < 72)
            x[size_t(i)] *= float(0.5 - 0.5 * std::cos(kPi * i / 72.0));
    }
    normalise(x, 0.7f);
    return x;
}

// The mechanical noise of a key coming back: a low thump and a brief click.
std::vector<float> releaseNoise()
{
    std::vector<float> x(size_t(kRate * 0.12), 0.0f);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    double lp = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / kRate;
        lp += 0.08 * (noise(rng) - lp);
        const double thump = std::sin(2.0 * kPi * 95.0 * t) * std::exp(-t / 0.025);
        x[i] = float((0.7 * thump + 1.5 * lp * std::exp(-t / 0.01)) * std::fmin(1.0, i / 48.0));
    }
    normalise(x, 0.5f);
    return x;
}

// Standard MIDI File writer: format 1, 480 ticks per quarter note.
class SmfWriter {
public:
    struct Event {
        uint32_t tick;
        std::vector<uint8_t> bytes;
    };

    void add(size_t track, uint32_t tick, std::vector<uint8_t> bytes)
    {
        if (tracks_.size() <= track)
            tracks_.resize(track + 1);
        tracks_[track].push_back({tick, std::move(bytes)});
    }

    void note(size_t track, int channel, uint32_t tick, uint32_t length, int key, int velocity)
    {
        add(track, tick, {uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity)});
        add(track, tick + length, {uint8_t(0x90 | channel), uint8_t(key), 0}); // velocity 0: note off
    }

    bool write(const fs::path& file)
    {
        std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, uint8_t(tracks_.size()), 480 >> 8, 480 & 0xFF};
        for (auto& events : tracks_) {
            std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
                // At one tick, note-offs (velocity 0) go before note-ons.
                const bool aOff = a.bytes.size() == 3 && a.bytes[2] == 0, bOff = b.bytes.size() == 3 && b.bytes[2] == 0;
                return a.tick != b.tick ? a.tick < b.tick : aOff && !bOff;
            });
            std::vector<uint8_t> body;
            uint32_t last = 0;
            uint8_t running = 0;
            for (const Event& e : events) {
                varLen(body, e.tick - last);
                last = e.tick;
                size_t first = 0;
                if (e.bytes[0] < 0xF0 && e.bytes[0] == running)
                    first = 1; // running status
                running = e.bytes[0] < 0xF0 ? e.bytes[0] : running;
                body.insert(body.end(), e.bytes.begin() + long(first), e.bytes.end());
            }
            body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
            out.insert(out.end(), {'M', 'T', 'r', 'k'});
            const uint32_t n = uint32_t(body.size());
            out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
            out.insert(out.end(), body.begin(), body.end());
        }
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        return bool(f);
    }

private:
    static void varLen(std::vector<uint8_t>& out, uint32_t v)
    {
        uint8_t bytes[4];
        int n = 0;
        do {
            bytes[n++] = uint8_t(v & 0x7F);
            v >>= 7;
        } while (v && n < 4);
        while (n-- > 0)
            out.push_back(uint8_t(bytes[n] | (n ? 0x80 : 0)));
    }

    std::vector<std::vector<Event>> tracks_;
};

std::vector<uint8_t> tempoEvent(double bpm)
{
    const uint32_t micros = uint32_t(std::lround(60e6 / bpm));
    return {0xFF, 0x51, 0x03, uint8_t(micros >> 16), uint8_t(micros >> 8), uint8_t(micros)};
}

// Nine bars in C: broken chords in the right hand, bass and chords in the left, a
// ritardando over the last two bars and a held final chord.
bool writePiece(const fs::path& file)
{
    constexpr uint32_t kQ = 480, kBar = 4 * kQ;
    SmfWriter smf;
    const std::string title = "Plinth demo";
    std::vector<uint8_t> name = {0xFF, 0x03, uint8_t(title.size())};
    name.insert(name.end(), title.begin(), title.end());
    smf.add(0, 0, name);
    smf.add(0, 0, {0xFF, 0x58, 0x04, 4, 2, 24, 8}); // 4/4
    smf.add(0, 0, tempoEvent(100));
    smf.add(0, 7 * kBar, tempoEvent(88));
    smf.add(0, 7 * kBar + 2 * kQ, tempoEvent(76));
    smf.add(0, 8 * kBar, tempoEvent(66));

    const std::vector<std::vector<int>> chords = {
        {60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {60, 64, 67}, {57, 60, 64}, {50, 53, 57, 60}, {55, 59, 62, 65}};
    const int pattern[] = {0, 1, 2, 3, 4, 3, 2, 1};
    for (size_t bar = 0; bar < chords.size(); ++bar) {
        const auto& c = chords[bar];
        const uint32_t t0 = uint32_t(bar) * kBar;
        // Right hand (channel 1): eighths over the chord's tones, accents on 1 and 3.
        std::vector<int> tones;
        for (int octave : {12, 24})
            for (int k : c)
                tones.push_back(k + octave);
        for (int i = 0; i < 8; ++i) {
            const int velocity = i == 0 ? 104 : i == 4 ? 90 : 58 + 4 * (i % 3);
            const uint32_t length = i == 7 ? kQ / 2 - 10 : kQ / 2 + 40; // slightly legato
            smf.note(1, 0, t0 + uint32_t(i) * kQ / 2, length, tones[size_t(pattern[i]) % tones.size()], velocity);
        }
        // Left hand (channel 2): the root two octaves down, the chord on beats 1 and 3.
        smf.note(2, 1, t0, kBar - 30, c[0] - 24, 86);
        for (uint32_t beat : {0u, 2u})
            for (int k : c)
                smf.note(2, 1, t0 + beat * kQ, 2 * kQ - 40, k, beat ? 62 : 74);
    }
    const uint32_t end = uint32_t(chords.size()) * kBar;
    for (int k : {36, 48, 55, 60, 64, 67, 72})
        smf.note(k >= 60 ? 1 : 2, k >= 60 ? 0 : 1, end, 2 * kBar, k, k == 72 ? 100 : 84);
    return smf.write(file);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: plinth-demo-gen OUTPUT_FOLDER\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code ec;
    fs::create_directories(dir / "samples", ec);
    bool ok = !ec;
    for (const Root& r : kRoots) {
        ok = ok && writeWav24(dir / "samples" / ("ep_" + std::to_string(r.key) + "_soft.wav"), tone(r, false));
        ok = ok && writeWav24(dir / "samples" / ("ep_" + std::to_string(r.key) + "_hard.wav"), tone(r, true));
    }
    ok = ok && writeWav24(dir / "samples" / "release.wav", releaseNoise());
    ok = ok && writePiece(dir / "demo.mid");
    if (!ok) {
        std::fprintf(stderr, "plinth-demo-gen: cannot write into '%s'\n", dir.string().c_str());
        return 1;
    }
    return 0;
}
