// The sustained-voice benchmark of bench_engine with a resonant low-pass and a filter envelope on
// every voice, and at each oversampling factor (which selects the resampling kernel of new voices:
// 1 Hermite, 2/4/8 windowed sinc of 8/16/32 points). Reported as a real-time factor ("rtf").
#include "EngineTestSupport.h"
#include "SustainedVoices.h"

using namespace enginetest;

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 48000.0;
constexpr int kVoices = 64;

// Four looped stereo layers per key, as in bench_engine; `filtered` adds the filter opcodes.
struct LayeredInstrument {
    TempDir dir;
    std::string plain, filtered;
    LayeredInstrument()
    {
        WavSpec spec;
        spec.rate = 44100; // played at 48 kHz, so every voice resamples
        spec.loopStart = 1000;
        spec.loopEnd = 1000 + 44100 - 1;
        writeWav(dir / "pad.wav", {sine(440.0, 44100, 88200, 0.3), sine(441.0, 44100, 88200, 0.3)}, spec);
        plain = dir.write("plain.sfz", enginebench::layeredPadSfz());
        filtered = dir.write("filtered.sfz", enginebench::layeredPadSfz("cutoff=1200 resonance=6 fil_keytrack=50 fileg_depth=2400 fileg_decay=2"));
    }
};

// range(0): 1 with the filter; range(1): oversampling factor.
void renderVoicesFx(benchmark::State& state)
{
    static LayeredInstrument instrument;
    plinth::engine::Synth synth;
    synth.setSampleRate(static_cast<float>(kRate));
    synth.setSamplesPerBlock(kBlock);
    synth.setNumVoices(kVoices);
    synth.setOversamplingFactor(static_cast<int>(state.range(1)));
    if (!synth.loadSfzFile(state.range(0) ? instrument.filtered : instrument.plain)) {
        state.SkipWithError("instrument did not load");
        return;
    }
    enginebench::renderSustained(state, synth, kVoices, kBlock, kRate);
}
BENCHMARK(renderVoicesFx)
    ->ArgNames({"filter", "oversampling"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
