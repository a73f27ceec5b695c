/*
 * Renders a low-frequency oscillator as a delay of silence, a linear fade-in and then the full
 * wave, all driven by one phase kept in cycles. Blocks can be written sample by sample, or skipped
 * with just their last value returned; both move the same delay, fade and phase counters, so they
 * can be mixed. The sample rate has to be set before a start, because delay and fade are turned
 * into frame counts there.
 */
#include "Lfo.h"

#include <algorithm>
#include <cmath>

namespace plinth::engine {

namespace {

constexpr float kMaxFrequencyHz = 100.0f;

int64_t samplesOf(float seconds, double sampleRate) noexcept
{
    // The negated test also catches NaN, which would otherwise reach the integer cast.
    if (!(seconds > 0.0f) || !std::isfinite(seconds)) return 0;
    return static_cast<int64_t>(std::min<double>(seconds, 3600.0) * sampleRate + 0.5);
}

}  // namespace

void Lfo::prepare(double sampleRate) noexcept
{
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    start(0.0f, 0.0f, 0.0f);
}

void Lfo::start(float frequencyHz, float delaySeconds, float fadeSeconds, float phase, LfoWave wave) noexcept
{
    // Keeps the fraction of a cycle, so -0.25 starts at 0.75.
    phase_ = std::isfinite(phase) ? phase - std::floor(phase) : 0.0;
    wave_ = wave;
    setFrequency(frequencyHz);
    delayLeft_ = samplesOf(delaySeconds, sampleRate_);
    fadeLength_ = samplesOf(fadeSeconds, sampleRate_);
    fadePos_ = 0;
}

// Leaves the phase alone, so a change while running bends the wave without a jump.
void Lfo::setFrequency(float frequencyHz) noexcept
{
    const float f = std::isfinite(frequencyHz) ? std::clamp(frequencyHz, -kMaxFrequencyHz, kMaxFrequencyHz) : 0.0f;
    increment_ = f / sampleRate_;
}

void Lfo::process(float* out, std::size_t frames) noexcept
{
    std::size_t i = 0;
    // The phase stands still during the delay, so the wave begins at its start phase.
    for (; i < frames && delayLeft_ > 0; ++i, --delayLeft_) out[i] = 0.0f;
    const double inverseFade = fadeLength_ > 0 ? 1.0 / static_cast<double>(fadeLength_) : 0.0;
    for (; i < frames; ++i) {
        double gain = 1.0;
        // A fade of 4 frames gives gains 0, 0.25, 0.5, 0.75, then 1.
        if (fadePos_ < fadeLength_) gain = static_cast<double>(fadePos_++) * inverseFade;
        out[i] = static_cast<float>(gain * shape(phase_));
        phase_ += increment_;
        if (phase_ >= 1.0) phase_ -= 1.0;
        else if (phase_ < 0.0) phase_ += 1.0;
    }
}

// The value the next processed frame would have, with no state moved.
float Lfo::peek() const noexcept
{
    if (delayLeft_ > 0) return 0.0f;
    const double gain = fadePos_ < fadeLength_ ? static_cast<double>(fadePos_) / static_cast<double>(fadeLength_) : 1.0;
    return static_cast<float>(gain * shape(phase_));
}

float Lfo::shape(double phase) const noexcept
{
    switch (wave_) {
    case LfoWave::Triangle:
        return static_cast<float>(phase < 0.25 ? 4.0 * phase : phase < 0.75 ? 2.0 - 4.0 * phase : 4.0 * phase - 4.0);
    case LfoWave::Sine:
        break;
    // Pulses and the square are unipolar, 1 then 0.
    case LfoWave::Pulse75:
        return phase < 0.75 ? 1.0f : 0.0f;
    case LfoWave::Square:
        return phase < 0.5 ? 1.0f : 0.0f;
    case LfoWave::Pulse25:
        return phase < 0.25 ? 1.0f : 0.0f;
    case LfoWave::Pulse12:
        return phase < 0.125 ? 1.0f : 0.0f;
    case LfoWave::RampUp:
        return static_cast<float>(2.0 * phase - 1.0);
    case LfoWave::RampDown:
        return static_cast<float>(1.0 - 2.0 * phase);
    }
    // The sine is the parabolic one the reference engine's LFOs draw: each half a parabola.
    return static_cast<float>(phase < 0.5 ? 16.0 * phase * (0.5 - phase) : -16.0 * (phase - 0.5) * (1.0 - phase));
}

float Lfo::advance(std::size_t frames) noexcept
{
    if (frames == 0) return 0.0f;
    // Skip ahead in closed form, then render the final value.
    std::size_t left = frames - 1;
    // With 10 delay frames left and 64 asked for, 63 are skipped: 10 of delay, 53 of wave.
    const auto inDelay = static_cast<std::size_t>(std::min<int64_t>(delayLeft_, static_cast<int64_t>(left)));
    delayLeft_ -= static_cast<int64_t>(inDelay);
    left -= inDelay;
    if (left > 0) {
        fadePos_ = std::min<int64_t>(fadeLength_, fadePos_ + static_cast<int64_t>(left));
        phase_ += increment_ * static_cast<double>(left);
        // A skip can span several cycles either way, so one add or subtract would not be enough.
        phase_ -= std::floor(phase_);
    }
    float last = 0.0f;
    process(&last, 1);
    return last;
}

}  // namespace plinth::engine
