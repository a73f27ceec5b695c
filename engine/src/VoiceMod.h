// The per-voice state of a region's numbered LFOs and flex envelopes, read by the voice's
// modulation stage.
#pragma once

#include "FlexEnvelope.h"
#include "Lfo.h"
#include "RegionMod.h"

#include <array>

namespace plinth::engine {

// Audio thread; one inside each voice's modulation stage, borrowing its region's settings.
class VoiceMod {
public:
    // What the LFOs and flex envelopes add at the end of a chunk.
    struct Output {
        float volumeDb = 0, amplitude = 1, pan = 0, pitch = 0, cutoff = 0; // dB, factor, %, cents, cents
        float width = 0, resonance = 0, cutoff2 = 0, resonance2 = 0;      // %, dB, cents, dB
    };

    void prepare(double sampleRate) noexcept;
    // [note start]
    void start(const RegionMod& mod, const ControlState& control) noexcept;
    // Note-off: the flex envelopes leave their sustain point.
    void release() noexcept;
    // Whether a flex envelope that is the amplitude envelope has run past its last point.
    bool ampegFinished() const noexcept;
    // Advances `frames` and answers the LFOs' sum at the last frame.
    Output advance(const ControlState& control, int frames) noexcept;
    // The LFOs' sum now, without advancing (the level a voice starts at).
    Output peek(const ControlState& control) const noexcept;

private:
    template <class Value>
    Output sum(const ControlState& control, Value value) const noexcept;
    // Adds the flex envelopes at their current levels.
    void addEnvelopes(const ControlState& control, Output& out) const noexcept;
    // Hz the flex envelopes add to the frequency of LFO `number` at their current levels.
    float envelopeRate(int number) const noexcept;

    const RegionMod* mod_ = nullptr;
    int count_ = 0;
    std::array<Lfo, RegionMod::kMaxLfos> lfos_{};
    int egCount_ = 0;
    bool egRates_ = false; // some flex envelope moves an LFO's frequency
    std::array<FlexEnvelope, RegionMod::kMaxFlexEgs> egs_{};
};

} // namespace plinth::engine
