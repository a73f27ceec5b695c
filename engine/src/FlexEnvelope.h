// SFZ v2 flex envelopes (`egN_*`): a list of points, each reached over a time with a curve
// shape, one of them held while the note is down, and the targets the envelope moves.
#pragma once

#include "Controllers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plinth::engine {

// One point of a flex envelope: reached `time` seconds after the previous one (point 0 after
// the note start, from level 0) at `level` (-1..1), along a curve of `shape` (0 linear).
// Part of its FlexEgParams: built at load, then read-only.
struct FlexEgPoint {
    float time = 0, level = 0, shape = 0;
    std::vector<CcAmount> timeCc, levelCc; // seconds, level
};

// One `egN_*` envelope of a region, by number. Built on the control thread at load, then read-only.
struct FlexEgParams {
    static constexpr int kMaxPoints = 64; // points a region may give; further ones are ignored

    int number = 0;
    std::vector<FlexEgPoint> points;  // index = point number; point 0 always present
    int sustain = 0;                  // the point held while the note is down
    bool dynamic = false;             // times and levels follow their controllers while it plays
    bool ampeg = false;               // the envelope is the voice's amplitude envelope

    // sum(): the depth with its controller forms added (pan, pitch, ...).
    struct Target : ModDepth {
        // The depth in percent times each controller form's percentage (amplitude).
        float product(const ControlState& control) const noexcept;
    };
    // percent (multiplies), dB, percent, percent, cents, cents, dB, cents, dB
    Target amplitude, volume, pan, width, pitch, cutoff, resonance, cutoff2, resonance2;
    // `egN_freq_lfoX`: Hz added to the frequency of numbered LFO `lfo` at level 1.
    struct LfoRate {
        int lfo = 0;
        float hz = 0;
    };
    std::vector<LfoRate> lfoRates;

    bool used() const noexcept
    {
        return ampeg || amplitude.used() || volume.used() || pan.used() || width.used() || pitch.used() ||
               cutoff.used() || resonance.used() || cutoff2.used() || resonance2.used() || !lfoRates.empty();
    }
    // Seconds and level of point `i` with their controller forms.
    float timeOf(int i, const ControlState& control) const noexcept;
    float levelOf(int i, const ControlState& control) const noexcept;
};

// Applies one `egN_*` opcode to the region's list (at most `maxEnvelopes`, by number); false when
// `name` is not a flex envelope opcode. Known opcodes the engine does not play answer true.
bool applyFlexEgOpcode(std::vector<FlexEgParams>& egs, int maxEnvelopes, std::string_view name, const std::string& value);
// After all opcodes: drops controller entries that add nothing and the envelopes that move
// nothing; `ampeg` tells whether one of those left is the amplitude envelope.
void finalizeFlexEgs(std::vector<FlexEgParams>& egs, bool& ampeg);

// Audio thread; plain value owned by its voice's modulation stage, borrowing its region's
// parameters while the voice plays. Runs at control rate: advance() moves it on by a chunk.
class FlexEnvelope {
public:
    void prepare(double sampleRate) noexcept { sampleRate_ = sampleRate > 0 ? sampleRate : 48000.0; }
    // [note start] From level 0 towards point 0.
    void start(const FlexEgParams& params, const ControlState& control) noexcept;
    // Note-off: the segment after the sustain point starts from the current level at the next advance.
    void release() noexcept { releasePending_ = !done_ && !released_; }
    // Moves on `frames` and answers the level at the last of them.
    float advance(int frames, const ControlState& control) noexcept;
    // The level now; 0 once past the last point.
    float value() const noexcept { return done_ ? 0.0f : value_; }
    bool finished() const noexcept { return done_; }

private:
    // Starts the segment towards point `i` from the current level (ends the envelope past the last).
    void enter(int i, const ControlState& control) noexcept;
    void takeSegment(const ControlState& control) noexcept; // reads time and level of the current point
    float curveAt(double x) const noexcept;

    const FlexEgParams* params_ = nullptr;
    double sampleRate_ = 48000.0;
    int point_ = 0;        // the point the current segment heads for
    float from_ = 0, to_ = 0, value_ = 0, shape_ = 0;
    int64_t length_ = 0, pos_ = 0; // frames of the segment, frames done
    bool holding_ = false, released_ = false, releasePending_ = false, done_ = true;
};

} // namespace plinth::engine
