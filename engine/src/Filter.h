// Per-voice stereo filter: the SFZ v1 one-pole and two-pole types.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace plinth::engine {

enum class FilterType { Lpf1p, Hpf1p, Lpf2p, Hpf2p, Bpf2p, Brf2p };

// Parses an fil_type value ("lpf_2p" ...); nullopt for a type we do not render.
std::optional<FilterType> parseFilterType(std::string_view text) noexcept;

// The two parameters of the trapezoidal (bilinear) state-variable design: g = tan(pi fc / fs),
// the prewarped cutoff, and k = 1/Q, the damping.
struct FilterDesign {
    double g = 1.0;
    double k = 1.0;
};

// Designs the filter. The responses are the bilinear transforms of the analogue prototypes:
// two-pole types with Q = 10^(resonanceDb/20) (band-pass at 0 dB peak), one-pole types ignore
// the resonance. The cutoff is held inside (1 Hz, 0.49 * sampleRate) and the resonance inside
// [-40, 40] dB, so every request gives a stable filter (g > 0, k > 0).
FilterDesign designFilter(double sampleRate, double cutoffHz, double resonanceDb) noexcept;

// Audio thread; owned by one voice. Two channels of state in double precision. The structure
// is a trapezoidal state-variable filter (one-pole: its first-order form), which stays stable
// while its cutoff and resonance move at audio rate, unlike direct-form biquads. Parameter
// changes glide towards their new target with a one-pole of about 1 ms (no zipper noise).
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
    const FilterDesign& current() const noexcept { return current_; }

private:
    double sampleRate_ = 48000.0;
    double glide_ = 0.02;  // one-pole coefficient of the parameter glide
    FilterType type_ = FilterType::Lpf2p;
    FilterDesign current_{};
    FilterDesign target_{};
    int glideLeft_ = 0;  // samples of glide left before snapping onto the target
    bool fresh_ = true;  // no parameters set since reset
    double lastCutoff_ = 0.0, lastResonance_ = 0.0;  // the request behind target_
    double s1_[2]{}, s2_[2]{};  // integrator states per channel
};

}  // namespace plinth::engine
