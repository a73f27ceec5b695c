// Sine low-frequency oscillator of the SFZ v1 amplfo_, pitchlfo_ and fillfo_ opcodes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plinth::engine {

enum class LfoWave : uint8_t { Triangle, Sine, Pulse75, Square, Pulse25, Pulse12, RampUp, RampDown };

// Audio thread; owned by one voice. Output is unit-scaled (-1..1 times the fade-in); the voice
// multiplies it by the depth in the target's unit (dB or cents), which may move with controllers.
class Lfo {
public:
    void prepare(double sampleRate) noexcept;
    // [note start] Restarts at phase 0: silent for `delaySeconds`, then fades in linearly over
    // `fadeSeconds`. Negative or non-finite times count as 0; frequencies are held inside
    // -100..100 Hz, a negative one running the wave backwards.
    // `phase` (cycles) and `wave` serve the numbered LFOs; the v1 LFOs are sines from phase 0.
    void start(float frequencyHz, float delaySeconds, float fadeSeconds, float phase = 0.0f,
               LfoWave wave = LfoWave::Sine) noexcept;
    void setFrequency(float frequencyHz) noexcept;
    // Writes the next `frames` values.
    void process(float* out, std::size_t frames) noexcept;
    // The value the next frame would have, without advancing.
    float peek() const noexcept;
    // Advances `frames` values and answers the last one (control-rate use).
    float advance(std::size_t frames) noexcept;

private:
    float shape(double phase) const noexcept;

    LfoWave wave_ = LfoWave::Sine;
    double sampleRate_ = 48000.0;
    double phase_ = 0.0;      // cycles, 0..1
    double increment_ = 0.0;  // cycles per sample
    int64_t delayLeft_ = 0;   // samples before the oscillator starts
    int64_t fadeLength_ = 0;  // samples of fade-in
    int64_t fadePos_ = 0;
};

}  // namespace plinth::engine
