// Rendering cost of 8, 64 and 256 sustained voices (and of 64 in a long decay) at 48 kHz in
// 256-frame blocks, reported as a real-time factor ("rtf": seconds of audio rendered per second
// of processor time), and the load time of a generated instrument against decoding its sample
// files alone.
#include "EngineTestSupport.h"
#include "SustainedVoices.h"

#include "AudioFileReader.h"

using namespace enginetest;

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 48000.0;

// Four looped layers per key, so every note-on starts four voices. Held at their sustain level,
// or (decaying) in a 100 s decay all along, which shapes every frame's gain.
struct SustainedInstrument {
    TempDir dir;
    std::string sfz, decayingSfz;
    SustainedInstrument()
    {
        WavSpec spec;
        spec.loopStart = 1000;
        spec.loopEnd = 1000 + 48000 - 1;
        writeWav(dir / "pad.wav", {sine(440.0, kRate, 96000, 0.3), sine(441.0, kRate, 96000, 0.3)}, spec);
        sfz = dir.write("pad.sfz", enginebench::layeredPadSfz());
        decayingSfz = dir.write("decaying.sfz", enginebench::layeredPadSfz("ampeg_decay=100 ampeg_sustain=0"));
    }
};

void renderVoicesOf(benchmark::State& state, const std::string& sfz, int movingCc = -1)
{
    const int voices = static_cast<int>(state.range(0));
    plinth::engine::Synth synth;
    synth.setSampleRate(static_cast<float>(kRate));
    synth.setSamplesPerBlock(kBlock);
    synth.setNumVoices(voices);
    if (!synth.loadSfzFile(sfz)) {
        state.SkipWithError("instrument did not load");
        return;
    }
    enginebench::renderSustained(state, synth, voices, kBlock, kRate, movingCc);
}

SustainedInstrument& sustained()
{
    static SustainedInstrument instrument;
    return instrument;
}

void renderVoices(benchmark::State& state) { renderVoicesOf(state, sustained().sfz); }
void renderVoicesDecaying(benchmark::State& state) { renderVoicesOf(state, sustained().decayingSfz); }
BENCHMARK(renderVoicesDecaying)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(renderVoices)->Arg(8)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
// The same while the mod wheel, which no region reads, moves in every block.
void renderVoicesUnreadCc(benchmark::State& state) { renderVoicesOf(state, sustained().sfz, 1); }
BENCHMARK(renderVoicesUnreadCc)->Arg(64)->Unit(benchmark::kMicrosecond);

// 48 one-second files, each named by three regions (144 regions).
struct GeneratedInstrument {
    TempDir dir;
    std::string sfz;
    std::vector<fs::path> files;
    GeneratedInstrument()
    {
        std::string text = "<control> default_path=samples/\n";
        for (int i = 0; i < 48; ++i) {
            const std::string name = "note" + std::to_string(i) + ".wav";
            WavSpec spec;
            spec.format = WavFormat::Pcm24;
            writeWav(dir / ("samples/" + name), {sine(100.0 + i * 10, kRate, 48000), sine(101.0 + i * 10, kRate, 48000)}, spec);
            files.push_back(dir / ("samples/" + name));
            for (int v = 0; v < 3; ++v)
                text += "<region> sample=" + name + " key=" + std::to_string(36 + i) + " lovel=" +
                        std::to_string(1 + v * 42) + " hivel=" + std::to_string(42 + v * 42) + "\n";
        }
        sfz = dir.write("generated.sfz", text);
    }
};

GeneratedInstrument& generated()
{
    static GeneratedInstrument instrument;
    return instrument;
}

void loadInstrument(benchmark::State& state)
{
    GeneratedInstrument& instrument = generated();
    plinth::engine::Synth synth;
    for (auto _ : state)
        benchmark::DoNotOptimize(synth.loadSfzFile(instrument.sfz));
    state.counters["regions"] = synth.numRegions();
}
BENCHMARK(loadInstrument)->Unit(benchmark::kMillisecond);

void decodeFilesAlone(benchmark::State& state)
{
    GeneratedInstrument& instrument = generated();
    for (auto _ : state)
        for (const fs::path& file : instrument.files)
            benchmark::DoNotOptimize(plinth::engine::readAudioFile(file));
    state.counters["files"] = static_cast<double>(instrument.files.size());
}
BENCHMARK(decodeFilesAlone)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
