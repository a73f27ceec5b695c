// The bounds that keep every sample the engine renders a finite number, whatever an instrument
// says: sample values and every gain a voice applies are held where they enter, so the largest
// sum of all voices is known (see largestOutput).
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace plinth::engine {

// Decoded sample values stay within +-kMaxSampleValue (+60 dBFS); values that are not numbers
// or infinite become silence.
constexpr float kMaxSampleValue = 1024.0f;

inline float sampleValue(double v) noexcept
{
    if (!std::isfinite(v))
        return 0.0f;
    return static_cast<float>(std::clamp(v, -static_cast<double>(kMaxSampleValue), static_cast<double>(kMaxSampleValue)));
}

// The same for a float, without branches, so that decoding loops vectorise.
inline float sampleValue(float v) noexcept
{
    const float held = std::clamp(v, -kMaxSampleValue, kMaxSampleValue);
    return std::fabs(v) <= FLT_MAX ? held : 0.0f;
}

// A voice's fixed gain (volume, amplitude, the header levels, velocity, key tracking, random)
// and its moving gain (controllers, LFOs, crossfades) are each held to +-kMaxGain (+120 dB).
constexpr float kMaxGainDb = 120.0f;
constexpr float kMaxGain = 1e6f;

inline float dbToGain(float db) noexcept
{
    return std::pow(10.0f, std::min(db, kMaxGainDb) / 20.0f);
}

// `g` held to +-kMaxGain; a gain that is not a number (zero times infinity) is silence.
inline float limitedGain(float g) noexcept
{
    if (g >= -kMaxGain && g <= kMaxGain)
        return g;
    return g > 0.0f ? kMaxGain : g < 0.0f ? -kMaxGain : 0.0f;
}

// The stereo width a voice applies, in percent, held so that its matrix gain stays below 10.
constexpr float kMaxWidthPercent = 1000.0f;

// The largest output, each factor the largest it can be: a sample value, an interpolator's
// summed tap weights (Hermite 1.25, the longest sinc about 2.5), a filter's peak (two resonant
// 2-pole stages at 40 dB), the fixed and moving gains, the pan and position laws (sqrt 2 each),
// the width matrix and the controller links (at most 1), over every voice the pool can hold.
constexpr double largestOutput(int voices) noexcept
{
    return double{kMaxSampleValue} * 4.0 * 1e4 * double{kMaxGain} * double{kMaxGain} * 2.0 *
           (kMaxWidthPercent / 100.0) * voices;
}

} // namespace plinth::engine
