// Render benchmarks:
//  - the demo piece rendered through the plug-in file's process and through the engine
//    directly, as real-time factors and their ratio;
//  (engine throughput per sustained voice count is bench_engine's);
//  - instrument load time of the demo and of a larger generated instrument, against
//    decoding the same sample files alone;
//  - resident sample memory of the larger instrument against its decoded PCM size.
#include "Description.h"
#include "MidiFile.h"
#include "PluginSession.h"
#include "WavWriter.h"

#include <benchmark/benchmark.h>
#include <sfizz.hpp>
#if PLINTH_BENCH_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include <algorithm>
#include <chrono>
#include <iterator>
#include <malloc.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace plinth::render;

namespace {

// The song runs, the engine that loads instruments and the generated samples all use this rate, so
// the large instrument's files are written at the rate they are played at.
constexpr int kRate = 48000;
constexpr int kBlock = 256;

const fs::path kDemoDir = PLINTH_BENCH_DEMO_DIR;
const fs::path kPluginFile = PLINTH_BENCH_PLUGIN_FILE;

// The folder is created on the first call and its path kept for the whole process. The process id
// in the name keeps two runs at the same time apart. main deletes the tree at its very end, so a
// generated file must not be used after that.
fs::path workDir()
{
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("plinth-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void writeText(const fs::path& p, const std::string& text)
{
    std::ofstream(p) << text;
}

// The && chain stops at the first failure, so commit is reached only after both the open and the
// write have succeeded.
bool writeMono24(const fs::path& p, const std::vector<float>& x)
{
    WavWriter w;
    std::string error;
    const float* ch[] = {x.data()};
    return w.open(p, 1, kRate, SampleFormat::Pcm24, error) && w.write(ch, int(x.size()), error) && w.commit(error);
}

// Larger instrument: 88 keys by 2 velocity layers, each region with a sample of its own
// (1.5 s, mono, 24-bit): 176 files.
fs::path largeInstrument()
{
    // The static runs the lambda once. main asks for this path several times, and the later calls
    // return it without writing the 176 files again.
    static const fs::path sfz = [] {
        const fs::path dir = workDir() / "large";
        fs::create_directories(dir / "samples");
        std::string text = "<global> ampeg_release=0.3\n";
        for (int key = 21; key <= 108; ++key) {
            for (int layer = 0; layer < 2; ++layer) {
                // Equal temperament around key 69 at 440 Hz: key 81 gives 880 Hz and the lowest
                // key, 21, gives 27.5 Hz.
                const double f = 440.0 * std::pow(2.0, (key - 69) / 12.0);
                std::vector<float> x(size_t(kRate * 1.5));
                for (size_t i = 0; i < x.size(); ++i)
                    x[i] = float((layer ? 0.6 : 0.3) * std::sin(2.0 * M_PI * f * double(i) / kRate) * std::exp(-double(i) / kRate));
                const std::string name = "k" + std::to_string(key) + "_" + std::to_string(layer) + ".wav";
                writeMono24(dir / "samples" / name, x);
                // The layers split the velocities at 80/81 without overlap, so a note selects the
                // quiet sample or the loud one, not both.
                text += "<region> sample=samples/" + name + " key=" + std::to_string(key) + (layer ? " lovel=81" : " hivel=80") + "\n";
            }
        }
        writeText(dir / "large.sfz", text);
        return dir / "large.sfz";
    }();
    return sfz;
}

// Sample files an SFZ names (sample= values, resolved against default_path and the file).
std::vector<fs::path> samplesOf(const fs::path& sfz)
{
    // The text is searched by pattern, not parsed as SFZ. A value ends at the first whitespace,
    // and the first default_path found serves for every sample, so an instrument measured here
    // needs file names without spaces and a single default_path.
    std::ifstream in(sfz);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string defaultPath;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(default_path=(\S+))")))
        defaultPath = m[1];
    std::vector<fs::path> files;
    const std::regex sample(R"(sample=(\S+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), sample); it != std::sregex_iterator(); ++it) {
        const fs::path p = sfz.parent_path() / defaultPath / (*it)[1].str();
        // A file that several regions name is kept once, in order of first appearance, so its
        // decoding time and PCM size are not counted twice.
        if (std::find(files.begin(), files.end(), p) == files.end())
            files.push_back(p);
    }
    return files;
}

void toEngine(sfz::Sfizz& synth, int delay, const MidiMessage& m)
{
    // The mask drops the channel number, so messages of all channels play on the one synth.
    switch (m.bytes[0] & 0xF0) {
    case 0x80: synth.noteOff(delay, m.bytes[1], m.bytes[2]); break;
    case 0x90:
        // By MIDI convention a note-on with velocity 0 is a note-off.
        if (m.bytes[2])
            synth.noteOn(delay, m.bytes[1], m.bytes[2]);
        else
            synth.noteOff(delay, m.bytes[1], 0);
        break;
    case 0xB0: synth.cc(delay, m.bytes[1], m.bytes[2]); break;
    // The two 7-bit halves arrive low byte first and are centred on zero: bytes 0, 64 give 8192 -
    // 8192 = 0, bytes 0, 0 give -8192 and bytes 127, 127 give 8191.
    case 0xE0: synth.pitchWheel(delay, m.bytes[1] + 128 * m.bytes[2] - 8192); break;
    default: break;
    }
}

const MidiSong& demoSong()
{
    // The file is read once for both song benchmarks and the summary in main. A failed read is
    // reported on stderr and not tried again; the song then stays as readMidiFile left it.
    static const MidiSong song = [] {
        MidiSong s;
        std::string error;
        if (!readMidiFile(kDemoDir / "demo.mid", s, error))
            std::fprintf(stderr, "bench_render: %s\n", error.c_str());
        return s;
    }();
    return song;
}

// One pass over the song in blocks, the same for both paths: MIDI at its frames, then
// one second more.
template <typename SendFn, typename RenderFn>
double playSong(const MidiSong& song, SendFn&& send, RenderFn&& render)
{
    // The extra kRate frames are the one-second tail in which the last notes can ring out.
    const uint64_t total = uint64_t(std::llround(song.lengthSeconds * kRate)) + kRate;
    size_t next = 0;
    // Whole blocks are rendered, so the last one may run past the total. A 4 s song gives 240000
    // frames, which takes 938 blocks, while the returned length is exactly 5 s.
    for (uint64_t frame = 0; frame < total; frame += kBlock) {
        while (next < song.messages.size()) {
            // Messages must be in ascending time, because `next` only moves forward and the offset
            // is taken from the current block's start. A message at 0.01 s falls on frame 480, so
            // it waits through the first block and is sent in the second at offset 480 - 256 =
            // 224.
            const uint64_t at = uint64_t(std::llround(song.messages[next].seconds * kRate));
            if (at >= frame + kBlock)
                break;
            send(int(at - frame), song.messages[next++]);
        }
        render();
    }
    return double(total) / kRate;
}

void BM_DemoSongThroughPlugin(benchmark::State& state)
{
    PluginDescription description;
    std::string error;
    if (!readDescription(descriptionPathFor(kPluginFile), description, error))
        return state.SkipWithError(error.c_str());
    SessionSetup setup;
    setup.pluginFile = kPluginFile;
    setup.description = description;
    setup.instrument = kDemoDir / "plinth-demo.sfz";
    // The session is created once, outside the timed loop, so loading the plug-in and its
    // instrument does not count towards the song's time.
    auto session = PluginSession::create(setup, error);
    if (!session)
        return state.SkipWithError(error.c_str());
    const MidiSong& song = demoSong();
    double audio = 0;
    // Controller 120 is All Sound Off, which silences voices at once instead of letting them
    // release.
    const uint8_t allSoundOff[] = {0xB0, 120, 0};
    for (auto _ : state) {
        audio += playSong(song, [&](int offset, const MidiMessage& m) { session->queueMidi(offset, m.bytes, m.size); },
                          [&] { session->process(kBlock); });
        // Silencing and eight further blocks (2048 frames, about 43 ms) run off the clock, so that
        // notes left from one pass do not add voices to the next. They are not added to `audio`
        // either.
        state.PauseTiming();
        session->queueMidi(0, allSoundOff, 3);
        for (int i = 0; i < 8; ++i)
            session->process(kBlock);
        state.ResumeTiming();
    }
    // As a rate, the counter is divided by the measured time: 100 s of audio rendered in 2 s shows
    // as 50.
    state.counters["rtf"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

void BM_DemoSongThroughEngine(benchmark::State& state)
{
    sfz::Sfizz synth;
    synth.setSampleRate(kRate);
    synth.setSamplesPerBlock(kBlock);
    synth.setNumVoices(64);
    if (!synth.loadSfzFile((kDemoDir / "plinth-demo.sfz").string()))
        return state.SkipWithError("demo instrument does not load");
    std::vector<float> left(kBlock), right(kBlock);
    float* out[] = {left.data(), right.data()};
    const MidiSong& song = demoSong();
    double audio = 0;
    for (auto _ : state) {
        audio += playSong(song, [&](int offset, const MidiMessage& m) { toEngine(synth, offset, m); },
                          [&] { synth.renderBlock(out, kBlock, 1); });
        state.PauseTiming();
        // This matches the controller 120 message and eight blocks of the plug-in benchmark; the
        // two must stay alike for their ratio to be fair.
        synth.allSoundOff();
        for (int i = 0; i < 8; ++i)
            synth.renderBlock(out, kBlock, 1);
        state.ResumeTiming();
    }
    state.counters["rtf"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

void BM_LoadInstrument(benchmark::State& state, const fs::path& sfz)
{
    for (auto _ : state) {
        // A fresh engine is built in each iteration, so each load starts from nothing, and its
        // construction is part of the measured time.
        sfz::Sfizz synth;
        synth.setSampleRate(kRate);
        if (!synth.loadSfzFile(sfz.string()))
            return state.SkipWithError("instrument does not load");
        benchmark::DoNotOptimize(synth.getNumRegions());
        // Moving the engine into a local of the inner scope destroys its contents while the clock
        // is stopped. Left to the end of the loop body, that would happen after timing resumes.
        state.PauseTiming(); // the engine's destruction is not part of the load
        { auto gone = std::move(synth); }
        state.ResumeTiming();
    }
    state.counters["files"] = double(samplesOf(sfz).size());
}

#if PLINTH_BENCH_HAVE_SNDFILE
// Decodes every sample file to float, as a loader must at the least.
uint64_t decodeAll(const std::vector<fs::path>& files, std::vector<float>& scratch)
{
    uint64_t bytes = 0;
    for (const fs::path& f : files) {
        SF_INFO info{};
        SNDFILE* sf = sf_open(f.c_str(), SFM_READ, &info);
        if (!sf)
            continue;
        scratch.resize(size_t(info.frames) * size_t(info.channels));
        // This call counts frames, not single samples, hence the buffer of frames times channels.
        sf_readf_float(sf, scratch.data(), info.frames);
        sf_close(sf);
        bytes += scratch.size() * sizeof(float);
    }
    return bytes;
}

void BM_DecodeSamplesAlone(benchmark::State& state, const fs::path& sfz)
{
    // The list is made before the loop, so searching the SFZ text is not timed. The scratch buffer
    // keeps its capacity between files and iterations, which leaves little allocation in the
    // result.
    const auto files = samplesOf(sfz);
    std::vector<float> scratch;
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeAll(files, scratch));
    state.counters["files"] = double(files.size());
}
#endif

long residentBytes()
{
    // The first two fields of statm are the total and the resident size, both in pages. If the
    // file cannot be read, the result is 0.
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Decoded PCM size of the instrument's files: frames x channels x 4 bytes.
double pcmBytes(const fs::path& sfz)
{
    double bytes = 0;
#if PLINTH_BENCH_HAVE_SNDFILE
    for (const fs::path& f : samplesOf(sfz)) {
        SF_INFO info{};
        // Opening a file fills in its frame and channel counts, so nothing needs decoding. The
        // large instrument comes to 176 x 72000 x 1 x 4 = 50688000 bytes, or 48.34 MiB.
        if (SNDFILE* sf = sf_open(f.c_str(), SFM_READ, &info)) {
            bytes += double(info.frames) * info.channels * sizeof(float);
            sf_close(sf);
        }
    }
#else
    (void)sfz;
#endif
    return bytes;
}

// Bytes the allocator has handed out and not taken back.
double heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    // Large blocks that malloc maps directly are counted in hblkhd and not in uordblks, so sample
    // buffers could be missed without the second term.
    return double(m.uordblks) + double(m.hblkhd);
}

// What a loaded instrument holds: heap in use and resident pages, before and after.
// Resident growth undercounts when the allocator reuses pages freed earlier, so the
// ratio is taken on the heap in use.
void reportMemory(const char* name, const fs::path& sfz)
{
    // The PCM size is computed before the baselines are read, so what the file reading allocates
    // is not charged to the engine.
    const double pcm = pcmBytes(sfz);
    const long residentBefore = residentBytes();
    const double heapBefore = heapInUse();
    auto synth = std::make_unique<sfz::Sfizz>();
    synth->setSampleRate(kRate);
    const bool loaded = synth->loadSfzFile(sfz.string());
    // Both readings must be taken while `synth` is alive. The baseline precedes its construction,
    // so the engine's own buffers count as held along with the samples.
    const double held = heapInUse() - heapBefore;
    const long resident = residentBytes() - residentBefore;
    std::printf("sample memory, %s: %.2f MiB held (resident +%.2f MiB) for %.2f MiB of decoded float PCM: ratio %.3f%s\n", name,
                held / (1 << 20), double(resident) / (1 << 20), pcm / (1 << 20), pcm > 0 ? held / pcm : 0.0,
                loaded ? "" : " (instrument did not load)");
}

// Collects each run's real time, so that ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions, the median stands for the benchmark.
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            // Other aggregates, such as the mean, and failed runs are passed over. The test for
            // zero iterations also guards the division below.
            if ((r.run_type != Run::RT_Iteration && !median) || r.error_occurred || r.iterations == 0)
                continue;
            std::string name = r.benchmark_name();
            // UseRealTime appends this suffix to the name. Erasing to the end also removes an
            // aggregate's ending, so "Load/demo/real_time_median" is stored as "Load/demo", the
            // key main looks up.
            if (const size_t cut = name.find("/real_time"); cut != std::string::npos)
                name.erase(cut);
            // Without a median the latest run counts; once a median is stored, single runs no
            // longer replace it.
            if (median || !medians.count(name))
                seconds[name] = r.real_accumulated_time / double(r.iterations);
            if (median)
                medians.insert(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds; // per iteration
    std::set<std::string> medians;
};

void printRatio(const RatioReporter& r, const char* label, const std::string& a, const std::string& b)
{
    const auto ia = r.seconds.find(a), ib = r.seconds.find(b);
    // A benchmark may have no entry because a command-line filter left it out, it failed, or it
    // was not built. Its ratio is then not printed.
    if (ia == r.seconds.end() || ib == r.seconds.end() || ib->second <= 0)
        return;
    std::printf("%s: %.3f\n", label, ia->second / ib->second);
}

} // namespace

int main(int argc, char** argv)
{
    // Memory first, in a process that has loaded little else yet; one load beforehand
    // takes the engine's one-time tables out of the measurement.
    {
        sfz::Sfizz warmUp;
        warmUp.loadSfzFile((kDemoDir / "plinth-demo.sfz").string());
    }
    reportMemory("demo instrument", kDemoDir / "plinth-demo.sfz");
    // The argument is evaluated before the call, so the files are generated before reportMemory
    // takes its baseline.
    reportMemory("large instrument (176 files)", largeInstrument());

    // The names double as keys for the summary below. Renaming a benchmark here alone makes its
    // line disappear without an error.
    benchmark::RegisterBenchmark("DemoSong/plugin", BM_DemoSongThroughPlugin)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("DemoSong/engine", BM_DemoSongThroughEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Load/demo", BM_LoadInstrument, kDemoDir / "plinth-demo.sfz")->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Load/large", BM_LoadInstrument, largeInstrument())->Unit(benchmark::kMillisecond)->UseRealTime();
#if PLINTH_BENCH_HAVE_SNDFILE
    benchmark::RegisterBenchmark("DecodeAlone/demo", BM_DecodeSamplesAlone, kDemoDir / "plinth-demo.sfz")->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("DecodeAlone/large", BM_DecodeSamplesAlone, largeInstrument())->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // This repeats playSong's length, rounded to a frame plus the one-second tail, so that
    // dividing by the time per pass gives the real-time factor: 30 s in 0.5 s prints 60.0x.
    const double songSeconds = std::llround(demoSong().lengthSeconds * kRate) / double(kRate) + 1.0;
    for (const char* path : {"plugin", "engine"}) {
        const auto it = reporter.seconds.find(std::string("DemoSong/") + path);
        if (it != reporter.seconds.end() && it->second > 0)
            std::printf("demo song (%.1f s) through the %s: %.1fx real time\n", songSeconds, path, songSeconds / it->second);
    }
    printRatio(reporter, "demo song, time through the plug-in / time through the engine", "DemoSong/plugin", "DemoSong/engine");
    printRatio(reporter, "load time / decode time alone, demo instrument", "Load/demo", "DecodeAlone/demo");
    printRatio(reporter, "load time / decode time alone, large instrument", "Load/large", "DecodeAlone/large");
    fs::remove_all(workDir());
    return 0;
}
