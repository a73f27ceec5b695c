// Sine low-frequency oscillator of the SFZ v1 amplfo_, pitchlfo_ and fillfo_ opcodes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plinth::engine {

// Audio thread; owned by one voice. Output is unit-scaled (-1..1 times the fade-in); the voice
// multiplies it by the depth in the target's unit (dB or cents), which may move with controllers.
class Lfo {
public:
    void prepare(double sampleRate) noexcept;
    // [note start] Restarts at phase 0: silent for `delaySeconds`, then fades in linearly over
    // `fadeSeconds`. Negative or non-finite times count as 0; frequencies are held inside 0..100 Hz.
    void start(float frequencyHz, float delaySeconds, float fadeSeconds) noexcept;
    void setFrequency(float frequencyHz) noexcept;
    // Writes the next `frames` values.
    void process(float* out, std::size_t frames) noexcept;
    // Advances `frames` values and answers the last one (control-rate use).
    float advance(std::size_t frames) noexcept;

private:
    double sampleRate_ = 48000.0;
    double phase_ = 0.0;      // cycles, 0..1
    double increment_ = 0.0;  // cycles per sample
    int64_t delayLeft_ = 0;   // samples before the oscillator starts
    int64_t fadeLength_ = 0;  // samples of fade-in
    int64_t fadePos_ = 0;
};

}  // namespace plinth::engine
