// Shared by the sustained-voice benchmarks: the layered instrument text and the timed render.
#pragma once

#include "Synth.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace enginebench {

// Four looped layers of pad.wav per key, so every note-on starts four voices; `groupOpcodes`
// is added to the group header.
inline std::string layeredPadSfz(const std::string& groupOpcodes = "")
{
    std::string text = "<group> sample=pad.wav pitch_keycenter=69";
    if (!groupOpcodes.empty())
        text += " " + groupOpcodes;
    text += "\n";
    for (int layer = 0; layer < 4; ++layer)
        text += "<region> tune=" + std::to_string(layer * 3) + " pan=" + std::to_string(layer * 20 - 30) + "\n";
    return text;
}

// Starts voices / 4 notes on a loaded `synth`, skips unless exactly `voices` sound, then times
// `block`-frame renders and reports them as a real-time factor ("rtf") at `rate`. With
// `movingCc` at 0 or above, that controller moves in the middle of every block.
inline void renderSustained(benchmark::State& state, plinth::engine::Synth& synth, int voices, int block, double rate,
                            int movingCc = -1)
{
    for (int n = 0; n < voices / 4; ++n)
        synth.noteOn(0, 30 + (n * 7) % 80, 100);
    std::vector<float> left(block), right(block);
    float* buffers[2] = {left.data(), right.data()};
    synth.renderBlock(buffers, block, 1);
    if (synth.numActiveVoices() != voices) {
        state.SkipWithError("not every voice is sounding");
        return;
    }
    int value = 0;
    for (auto _ : state) {
        if (movingCc >= 0)
            synth.cc(block / 2, movingCc, value = (value + 1) % 128);
        synth.renderBlock(buffers, block, 1);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * block / rate,
                                               benchmark::Counter::kIsRate);
    state.counters["voices"] = synth.numActiveVoices();
}

} // namespace enginebench
