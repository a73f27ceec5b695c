// The modulation and filter stage of one voice: filter, envelopes, LFOs and controller targets.
#pragma once

#include "ControllerRamps.h"
#include "Controllers.h"
#include "Envelope.h"
#include "Filter.h"
#include "Lfo.h"
#include "Random.h"
#include "RegionFx.h"
#include "Smoother.h"
#include "VoiceMod.h"

#include <array>
#include <utility>

namespace plinth::engine {

// Audio thread; one per voice of the synth's preallocated pool, borrowing its region's settings
// while the voice plays. Works at control rate on chunks of at most kChunk frames: pitch and
// cutoff move once per chunk (the filter glides its coefficients), gains ramp linearly.
// Controller targets follow their controllers as they stand at each chunk's end.
class VoiceFx {
public:
    static constexpr int kChunk = 64;

    void prepare(double sampleRate) noexcept;
    // [note start] Draws the random offsets and sets every target from the current controllers.
    void start(const RegionFx& fx, int key, int velocity, const ControlState& control, Random& random) noexcept;
    void release() noexcept;

    // Whether the voice must call the per-chunk functions at all.
    bool modulates() const noexcept { return modulates_; }
    // Fixed at note start: amp_keytrack and amp_random in dB, pitch_random in cents.
    float staticGainDb() const noexcept { return staticGainDb_; }
    float staticPitchCents() const noexcept { return staticPitchCents_; }
    // What the mean of the pitch at the last chunk's two ends misses of the chunk's mean pitch:
    // the steps of the `tune_stepccN` controllers, cents.
    float steppedPitchCorrection() const noexcept { return stepCorrection_; }
    // The pitch offset in cents that beginChunk() would answer at the note's first frame.
    float startPitchCents() const noexcept { return startPitchCents_; }

    // Per chunk of `frames` <= kChunk, in this order, the chunk starting at frame `blockFrame` of
    // the render call's block. Answers the pitch offset in cents at the chunk's end.
    // `glides`, when given, tells how the controllers glide over the chunk.
    float beginChunk(const ControlState& control, int frames, int blockFrame = 0,
                     const ControllerRamps* glides = nullptr) noexcept;
    // Filters the chunk in place (right may be null for a mono source).
    void filter(float* left, float* right, int frames) noexcept;
    // Multiplies the chunk's gain ramp into `gain`.
    void applyGain(float* gain, int frames) const noexcept;
    // pan_onccN and the numbered LFOs' pan, in percent.
    float panOffset() const noexcept { return modulates() ? now_.pan + lfoPan_ : 0.0f; }
    // position_onccN offset in percent.
    float positionOffset() const noexcept { return modulates() ? now_.position : 0.0f; }
    // width_onccN and the flex envelopes' width, in percent.
    float widthOffset() const noexcept { return modulates() ? now_.width + egWidth_ : 0.0f; }
    // A flex envelope stands in for the amplitude envelope: its level is in the chunk's gain.
    bool replacesEnvelope() const noexcept { return flexAmpeg_; }
    // That envelope has run past its last point.
    bool envelopeFinished() const noexcept { return mod_.ampegFinished(); }
    // `control` with the note values of this voice's note (kept from its start) in place of the
    // current ones.
    ControlState withNote(const ControlState& control) const noexcept
    {
        ControlState s = control;
        s.note = note_.data();
        return s;
    }

    // Current cutoff in Hz (tests).
    double cutoffHz() const noexcept { return cutoffHz_; }

private:
    struct Targets {
        float gainDb = 0, amplitude = 1, pan = 0, width = 0, position = 0, tune = 0, cutoff = 0;
        float amplfoDepth = 0, pitchlfoDepth = 0, fillfoDepth = 0;
    };
    // The targets at the chunk's end, `frames` after the last call (0: at the note's start).
    Targets targets(const ControlState& control, int frames) noexcept;
    // A target's controller contributions, each through its step and glide.
    float shapedSum(const std::vector<CcAmount>& list, const ControlState& control, int frames) noexcept;
    float shaped(const CcAmount& c, const ControlState& control, int frames) noexcept;
    // A controller's contribution at the chunk's end and its mean over the chunk, before any glide.
    struct Contribution {
        float end, mean;
    };
    Contribution contribution(const CcAmount& c, const ControlState& control, int frames) const noexcept;
    float lfoDepth(const LfoParams& p, const ControlState& control, int frames) noexcept;
    float levelAt(float lfoValue) const noexcept;
    void computeCutoff(float egValue, float lfoValue, float extraCents = 0.0f) noexcept;
    void computeCutoff2(const ControlState& control, int frames) noexcept; // with egFilter_'s second filter offsets

    double sampleRate_ = 48000.0;
    const RegionFx* fx_ = nullptr;
    bool modulates_ = false, flexAmpeg_ = false; // the region's, kept at note start
    int key_ = 60;
    float velocity_ = 1.0f;  // 0..1
    float staticGainDb_ = 0, staticPitchCents_ = 0, startPitchCents_ = 0;
    float filegDepth_ = 0, pitchegDepth_ = 0;
    double cutoffHz_ = 0;

    Filter filter_, filter2_;
    Envelope fileg_, pitcheg_;
    Lfo amplfo_, pitchlfo_, fillfo_;
    Targets now_;  // the controller targets at the current chunk's end
    std::array<Smoother, RegionFx::kMaxSmoothed> smoothers_{};  // by the controller entries' slots
    int blockFrame_ = 0;  // where the current chunk starts in its block
    const ControllerRamps* glides_ = nullptr;  // during beginChunk
    // The contributions of the first stepped tuning controllers at the last chunk's end.
    std::array<float, 4> tuneStepped_{};
    float stepCorrection_ = 0;
    VoiceMod mod_;
    float lfoPan_ = 0;  // numbered LFOs' and flex envelopes' pan in percent
    float egWidth_ = 0; // flex envelopes' width in percent
    VoiceMod::Output egFilter_; // the LFOs' and flex envelopes' filter offsets for this chunk
    float gainStart_ = 1, gainEnd_ = 1;  // linear gain ramp of the current chunk
    float scratch_[kChunk]{};
    std::array<float, kNoteCcCount> note_{};  // the starting note's values of controllers 131-141
};

}  // namespace plinth::engine
