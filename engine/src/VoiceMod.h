// The per-voice state of a region's numbered LFOs, read by the voice's modulation stage.
#pragma once

#include "Lfo.h"
#include "RegionMod.h"

#include <array>

namespace plinth::engine {

// Audio thread; one inside each voice's modulation stage, borrowing its region's settings.
class VoiceMod {
public:
    // What the LFOs add at the end of a chunk.
    struct Output {
        float volumeDb = 0, amplitude = 1, pan = 0, pitch = 0, cutoff = 0; // dB, factor, %, cents, cents
    };

    void prepare(double sampleRate) noexcept;
    // [note start]
    void start(const RegionMod& mod, const ControlState& control) noexcept;
    // Advances `frames` and answers the LFOs' sum at the last frame.
    Output advance(const ControlState& control, int frames) noexcept;
    // The LFOs' sum now, without advancing (the level a voice starts at).
    Output peek(const ControlState& control) const noexcept;

private:
    template <class Value>
    Output sum(const ControlState& control, Value value) const noexcept;

    const RegionMod* mod_ = nullptr;
    int count_ = 0;
    std::array<Lfo, RegionMod::kMaxLfos> lfos_{};
};

} // namespace plinth::engine
