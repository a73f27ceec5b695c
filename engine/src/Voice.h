// One sounding region: reads its sample at a pitch, shapes it with its envelope, mixes it.
#pragma once

#include "Envelope.h"
#include "Random.h"
#include "Region.h"
#include "SincInterpolator.h"
#include "Smoother.h"
#include "VoiceFx.h"

#include <cmath>
#include <cstdint>

namespace plinth::engine {

// Per-block values shared by all voices: the default controller links and the controller state.
struct MixParams {
    float gain = 1.0f;      // CC7 and CC11 links
    float panOffset = 0.0f; // CC10 link, in percent
    ControlState control;   // for the regions' own controller, pressure and modulation targets
    bool endsBlock = false; // the span ends the render call (where voices released in their delay stop)
    // The bend's glide over the frames rendered: the wheel values (-1..1) at its two ends and the
    // fractions of it at the first frame and past the last. A bend glides linearly in cents.
    struct {
        float from = 0, to = 0, start = 1, end = 1;
    } bend;
    int blockFrame = 0; // where the frames rendered start in the render call's block
    const ControllerRamps* glides = nullptr; // the controllers gliding in the block, if any
};

// Scratch buffers lent by the synth for one render call; each holds at least the largest chunk.
struct VoiceScratch {
    float* left = nullptr;
    float* right = nullptr;
    float* envelope = nullptr;
};

struct VoiceStart {
    const Region* region = nullptr;
    int key = 60;
    int velocity = 127;
    float sampleRate = 48000;
    int delayFrames = 0;
    float bendWheel = 0; // -1..1
    float baseGain = 1;
    uint64_t order = 0;
    bool byNoteOn = false;                   // started by a note-on (not a note-off or a controller)
    int64_t extraOffset = 0;                 // frames added to the region's offset (offset_random)
    const SincInterpolator* sinc = nullptr;  // resampling kernel; null: 4-point Hermite
    ControlState control;                    // controllers at the note start
    Random* random = nullptr;                // the synth's random source (amp_random, pitch_random)
};

// Audio thread; lives in the synth's preallocated pool, borrows its region and sample data.
class Voice {
public:
    void start(const VoiceStart& s) noexcept;
    // Note-off: enters the envelope's release (and leaves a sustain loop). During the delay (the
    // region's or the envelope's) the voice plays on, unreleased, to the end of the render call
    // and stops there: it sounds only if its delay ends within that call.
    void release() noexcept;
    // Fades out as a release of `seconds` (at `rate` Hz) from the level it has reached, whatever
    // its stage, and then stops; the voice no longer counts as playing.
    void fadeOut(float seconds, float rate) noexcept;
    // Stops at once.
    void kill() noexcept;
    // Adds `count` frames into left/right.
    void render(float* left, float* right, int count, const VoiceScratch& scratch, const MixParams& mix) noexcept;

    bool isFree() const noexcept { return !active; }
    // True when controllers gliding within a block reach this voice's sound frame by frame.
    bool followsGlides() const noexcept;
    bool isReleased() const noexcept { return released; }
    bool isFading() const noexcept { return fading; }
    const Region* region() const noexcept { return reg; }
    int key() const noexcept { return noteKey; }
    int velocity() const noexcept { return noteVelocity; }
    uint64_t order() const noexcept { return startOrder; }
    bool startedByNoteOn() const noexcept { return byNoteOn; }

    // Set by the synth while the sustain pedal holds a note-off back.
    bool pedalHeld = false;

private:
    template <class Kernel>
    int readWith(const Kernel& kernel, float* left, float* right, int count) noexcept;
    template <class Kernel>
    void crossfadeFrame(const Kernel& kernel, const float* ch0, const float* ch1, int64_t index, float t, double x,
                        float& left, float& right) noexcept;
    template <class Kernel>
    void readStretch(const Kernel& kernel, const float* ch0, const float* ch1, float* left, float* right, int n) noexcept;
    // Frames from the read position whose integer part stays at or below `last`, at most `limit`.
    int framesUpTo(int64_t last, int limit) const noexcept;
    void step() noexcept;
    void renderChunk(float* left, float* right, int count, const VoiceScratch& scratch, const MixParams& mix) noexcept;
    void updateIncrement() noexcept;
    // The output gains and the pan gains. The output gains hold the pan gains unless `panApart`
    // (a stereo source whose width pass applies them). The pan law costs two sines and cosines:
    // the result is kept for as long as its inputs hold.
    void targetGains(const MixParams& mix, bool panApart, float& left, float& right, float (&pan)[2]) noexcept;
    // The bend of a normalised wheel value (-1..1) in cents, through the region's ranges.
    float bendCentsOf(float wheel) const noexcept { return wheel >= 0 ? wheel * reg->bendUp : -wheel * reg->bendDown; }
    // A bend in cents in the region's whole steps (toward 0).
    float steppedBend(float cents) const noexcept
    {
        return reg->bendStep > 1.0f ? std::trunc(cents / reg->bendStep) * reg->bendStep : cents;
    }
    // The mean bend over frames whose bend glides from `from` to `to` cents; a stepped bend glides
    // from `base`, its stepped value where the glide began, a step at a time.
    float meanBend(float from, float to, float base) const noexcept
    {
        return reg->bendStep > 1.0f ? base + steppedMean(from - base, to - base, reg->bendStep, true)
                                    : 0.5f * (from + to);
    }
    // The chunk loop of modulated and bend-smoothing voices.
    void renderChunks(float* left, float* right, int count, const VoiceScratch& scratch, const MixParams& mix,
                      float glideFrom, float glideTo, int blockFrame) noexcept;

    bool active = false;
    bool released = false;
    bool fading = false;
    bool endsWithBlock = false; // released during its delay
    const Region* reg = nullptr;
    const SampleData* data = nullptr;
    int noteKey = 60;
    int noteVelocity = 127;
    uint64_t startOrder = 0;
    bool byNoteOn = false;
    int delayLeft = 0;

    // Read position and step in fixed point: whole frames and 32 bits of fraction.
    int64_t positionIndex = 0;
    uint32_t positionFraction = 0;
    int64_t stepIndex = 1;
    uint32_t stepFraction = 0;
    double increment = 1; // the step as a number, for estimates
    double rateRatio = 1;
    float pitchCents = 0; // without bend
    float bendCents = 0;
    Smoother bendSmoother;  // bend_smooth
    float bendEndCents = 0; // the bend at the last chunk's end, for bend_smooth
    float modCents = 0;   // pitch envelope, LFO and controllers, per chunk: the mean of its ends
    float modEndCents = 0; // the same at the last chunk's end
    const SincInterpolator* sinc = nullptr;
    bool loopWrapped = false; // taps before the loop start come from the loop end once it has wrapped
    VoiceFx fx;
    float fxRate = 0; // rate fx was prepared for

    Envelope envelope;
    float baseGain = 1;
    float gainLeft = 0, gainRight = 0;
    bool gainsSet = false;
    bool panInWidth = false;          // the width pass applies the pan gains
    float panGainsInWidth[2] = {1, 1}; // the pan gains it applied last
    bool targetsKnown = false, knownPanApart = false;
    float knownGain = 0, knownPan = 0, knownPosition = 0, knownLeft = 0, knownRight = 0, knownPanGains[2] = {1, 1};
};

} // namespace plinth::engine
