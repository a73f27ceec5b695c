// Per-voice stereo filter: the SFZ v1 one-pole and two-pole types.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace plinth::engine {

enum class FilterType { Lpf1p, Hpf1p, Lpf2p, Hpf2p, Bpf2p, Brf2p };

// Parses an fil_type value ("lpf_2p" ...); nullopt for a type we do not render.
std::optional<FilterType> parseFilterType(std::string_view text) noexcept;

// Normalised coefficients of y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 (a one-pole has b2 = a2 = 0).
struct FilterCoefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Designs the filter. Two-pole types follow the audio-EQ cookbook with Q = 10^(resonanceDb/20);
// one-pole types are bilinear first-order sections and ignore the resonance. The cutoff is held
// inside (1 Hz, 0.49 * sampleRate) and the resonance inside [-40, 40] dB, so every request gives
// poles strictly inside the unit circle.
FilterCoefficients designFilter(FilterType type, double sampleRate, double cutoffHz,
                                double resonanceDb) noexcept;

// Magnitude of the response of `c` at `frequencyHz`, as a linear gain.
double filterMagnitude(const FilterCoefficients& c, double sampleRate, double frequencyHz) noexcept;

// Audio thread; owned by one voice. Two channels of direct-form-I state in double precision.
// Coefficient changes glide towards their new target with a one-pole of about 1 ms, so a moving
// cutoff makes no zipper noise. Stable sets form a convex region, so every glide step stays stable.
class Filter {
public:
    // [any thread, before use] Sets the rate and clears everything.
    void prepare(double sampleRate) noexcept;
    // Clears the state; the next setParameters takes effect at once, without a glide.
    void reset() noexcept;
    void setType(FilterType type) noexcept;
    FilterType type() const noexcept { return type_; }
    // Sets the target cutoff (Hz, any value; held inside the stable range) and resonance (dB).
    void setParameters(double cutoffHz, double resonanceDb) noexcept;
    // Filters `frames` samples of each channel in place; `right` may be null for a mono signal.
    void process(float* left, float* right, std::size_t frames) noexcept;
    const FilterCoefficients& current() const noexcept { return current_; }

private:
    void glideStep() noexcept;

    double sampleRate_ = 48000.0;
    double glide_ = 0.02;  // one-pole coefficient of the coefficient glide
    FilterType type_ = FilterType::Lpf2p;
    FilterCoefficients current_{};
    FilterCoefficients target_{};
    int glideLeft_ = 0;  // samples of glide left before snapping onto the target
    bool fresh_ = true;  // no parameters set since reset
    double lastCutoff_ = 0.0, lastResonance_ = 0.0;  // the request behind target_
    double x1_[2]{}, x2_[2]{}, y1_[2]{}, y2_[2]{};
};

}  // namespace plinth::engine
