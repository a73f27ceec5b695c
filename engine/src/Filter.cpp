/*
 * Filters one or two channels in place with a one-pole or two-pole section whose coefficients
 * glide to new settings. setParameters turns cutoff and resonance into a target design, and
 * process moves the current design towards it sample by sample, then runs the rest of the block
 * with fixed coefficients. prepare must come first, as it sets the sample rate and glide speed.
 * The type, the stereo choice and gliding are template arguments, so the sample loops do not test
 * them.
 */
#include "Filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plinth::engine {

namespace {

constexpr double kGlideSeconds = 0.001;  // time constant of the parameter glide
// After 10 time constants e^-10 of the distance is left, about 0.005 %, so the snap is a tiny
// step.
constexpr double kGlideLengths = 10.0;   // glide lasts this many time constants, then snaps
constexpr double kMinCutoffHz = 1.0;
// Kept below half the sample rate, where the tangent in designFilter would run to infinity.
constexpr double kMaxCutoffRatio = 0.49;  // of the sample rate
constexpr double kResonanceLimitDb = 40.0;
constexpr double kDenormalFloor = 1e-30;

// Decaying states end up as denormal numbers, which many processors handle slowly. This is applied
// once per run, not per sample.
double flushTiny(double v) noexcept { return std::fabs(v) < kDenormalFloor ? 0.0 : v; }

// One channel's states in locals (so they stay in registers).
struct State {
    double s1, s2;
};

// Two-pole state-variable section, trapezoidal integrators solved without a unit delay in the
// feedback. Answers the type's output.
template <FilterType Type>
inline double tick2(double x, State& st, double k, double a1, double a2, double a3) noexcept
{
    // v1 and v2 must both be computed from the old states before either state is updated, since
    // each of them uses s1 and s2.
    const double v3 = x - st.s2;
    const double v1 = a1 * st.s1 + a2 * v3;  // band
    const double v2 = st.s2 + a2 * st.s1 + a3 * v3;  // low
    st.s1 = 2.0 * v1 - st.s1;
    st.s2 = 2.0 * v2 - st.s2;
    // All outputs come from the same two integrators: high is the input minus the damped band and
    // the low, and band reject is the input minus the damped band.
    if constexpr (Type == FilterType::Lpf2p) return v2;
    else if constexpr (Type == FilterType::Hpf2p) return x - k * v1 - v2;
    else if constexpr (Type == FilterType::Bpf2p) return k * v1;
    else return x - k * v1;  // band reject
}

// One-pole trapezoidal section; `G` = g / (1 + g).
template <FilterType Type>
inline double tick1(double x, State& st, double G) noexcept
{
    // With G = 0.5 and a zero state, an input of 1 gives low = 0.5 and a state of 1; the next
    // input of 1 gives low = 1.
    const double v = (x - st.s1) * G;
    const double low = v + st.s1;
    st.s1 = low + v;
    if constexpr (Type == FilterType::Lpf1p) return low;
    else return x - low;
}

// Runs `frames` samples of one or two channels; with `Glide` the design steps towards `target`
// every sample (and the derived coefficients follow), otherwise it stays fixed.
template <FilterType Type, bool Stereo, bool Glide>
void run(float* l, float* r, std::size_t frames, FilterDesign& d, const FilterDesign& target, double glide,
         double* s1, double* s2) noexcept
{
    // In a mono run the right states pass through without being filtered.
    State left{s1[0], s2[0]}, right{s1[1], s2[1]};
    double g = d.g, k = d.k;
    // Holds the solution of the feedback equation for the current g and k, so it must be called
    // again whenever either changes.
    auto derived = [&g, &k](double& a1, double& a2, double& a3) {
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    };
    double a1, a2, a3;
    derived(a1, a2, a3);
    double G = g / (1.0 + g);
    for (std::size_t n = 0; n < frames; ++n) {
        if constexpr (Glide) {
            // Covers the same fraction of the remaining distance each sample: fast at first, then
            // ever slower, without overshoot.
            g += glide * (target.g - g);
            k += glide * (target.k - k);
            if constexpr (Type == FilterType::Lpf1p || Type == FilterType::Hpf1p) G = g / (1.0 + g);
            else derived(a1, a2, a3);
        }
        if constexpr (Type == FilterType::Lpf1p || Type == FilterType::Hpf1p) {
            l[n] = static_cast<float>(tick1<Type>(l[n], left, G));
            if constexpr (Stereo) r[n] = static_cast<float>(tick1<Type>(r[n], right, G));
        } else {
            l[n] = static_cast<float>(tick2<Type>(l[n], left, k, a1, a2, a3));
            if constexpr (Stereo) r[n] = static_cast<float>(tick2<Type>(r[n], right, k, a1, a2, a3));
        }
    }
    // Hands back the design reached, so that the next block goes on from there.
    d = {g, k};
    s1[0] = flushTiny(left.s1);
    s2[0] = flushTiny(left.s2);
    s1[1] = flushTiny(right.s1);
    s2[1] = flushTiny(right.s2);
}

// Turns the two runtime choices into template arguments once per call; a null r selects the mono
// version.
template <FilterType Type>
void runType(float* l, float* r, std::size_t frames, bool glide, FilterDesign& d, const FilterDesign& target,
             double coefficient, double* s1, double* s2) noexcept
{
    if (r) {
        if (glide) run<Type, true, true>(l, r, frames, d, target, coefficient, s1, s2);
        else run<Type, true, false>(l, r, frames, d, target, coefficient, s1, s2);
    } else {
        if (glide) run<Type, false, true>(l, r, frames, d, target, coefficient, s1, s2);
        else run<Type, false, false>(l, r, frames, d, target, coefficient, s1, s2);
    }
}

}  // namespace

// The match is exact and case-sensitive; any other text, the empty one included, gives nullopt.
std::optional<FilterType> parseFilterType(std::string_view text) noexcept
{
    struct Name {
        std::string_view name;
        FilterType type;
    };
    static constexpr Name kNames[] = {
        {"lpf_1p", FilterType::Lpf1p}, {"hpf_1p", FilterType::Hpf1p},
        {"lpf_2p", FilterType::Lpf2p}, {"hpf_2p", FilterType::Hpf2p},
        {"bpf_2p", FilterType::Bpf2p}, {"brf_2p", FilterType::Brf2p},
    };
    for (const Name& n : kNames)
        if (n.name == text) return n.type;
    return std::nullopt;
}

FilterDesign designFilter(double sampleRate, double cutoffHz, double resonanceDb) noexcept
{
    // Written as a negation so that NaN takes the default as well.
    if (!(sampleRate > 0.0)) sampleRate = 48000.0;
    // Positive infinity ends at the highest cutoff after the clamp; NaN and negative infinity go
    // to the lowest.
    if (!std::isfinite(cutoffHz)) cutoffHz = cutoffHz > 0.0 ? sampleRate : kMinCutoffHz;
    if (!std::isfinite(resonanceDb)) resonanceDb = 0.0;
    const double fc = std::clamp(cutoffHz, kMinCutoffHz, kMaxCutoffRatio * sampleRate);
    FilterDesign d;
    // The tangent makes up for the frequency warping of the trapezoidal integrators: 12 kHz at 48
    // kHz gives tan(pi / 4) = 1.
    d.g = std::tan(std::numbers::pi * fc / sampleRate);
    // k is the damping, so more resonance makes it smaller: 0 dB gives 1, 20 dB gives 0.1, and the
    // limits keep it within 0.01 to 100.
    d.k = std::pow(10.0, -std::clamp(resonanceDb, -kResonanceLimitDb, kResonanceLimitDb) / 20.0);
    return d;
}

void Filter::prepare(double sampleRate) noexcept
{
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    // The share of the remaining distance covered per sample, about 0.0206 at 48 kHz.
    glide_ = 1.0 - std::exp(-1.0 / (kGlideSeconds * sampleRate_));
    reset();
}

void Filter::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch) s1_[ch] = s2_[ch] = 0.0;
    glideLeft_ = 0;
    // Makes the next setParameters jump straight to its target instead of gliding from settings
    // used before the reset. Until then process keeps the current design.
    fresh_ = true;
}

void Filter::setType(FilterType type) noexcept
{
    // The states built up under the old type are dropped, while setting the same type again leaves
    // the sound undisturbed.
    if (type != type_) {
        type_ = type;
        reset();
    }
}

void Filter::setParameters(double cutoffHz, double resonanceDb) noexcept
{
    // Without this test, a caller that repeats its settings every block would restart the glide
    // each time and the filter might not settle.
    if (!fresh_ && cutoffHz == lastCutoff_ && resonanceDb == lastResonance_)
        return; // same request: keep gliding (or resting) towards the same target
    lastCutoff_ = cutoffHz;
    lastResonance_ = resonanceDb;
    target_ = designFilter(sampleRate_, cutoffHz, resonanceDb);
    if (fresh_) {
        current_ = target_;
        glideLeft_ = 0;
        fresh_ = false;
        return;
    }
    // About 480 frames at 48 kHz. A change in the middle of a glide starts from the design reached
    // so far, so there is no jump.
    glideLeft_ = static_cast<int>(kGlideLengths * kGlideSeconds * sampleRate_) + 1;
}

void Filter::process(float* left, float* right, std::size_t frames) noexcept
{
    if (!left) return;
    auto dispatch = [this](float* l, float* r, std::size_t n, bool glide) {
        switch (type_) {
        case FilterType::Lpf1p: runType<FilterType::Lpf1p>(l, r, n, glide, current_, target_, glide_, s1_, s2_); break;
        case FilterType::Hpf1p: runType<FilterType::Hpf1p>(l, r, n, glide, current_, target_, glide_, s1_, s2_); break;
        case FilterType::Lpf2p: runType<FilterType::Lpf2p>(l, r, n, glide, current_, target_, glide_, s1_, s2_); break;
        case FilterType::Hpf2p: runType<FilterType::Hpf2p>(l, r, n, glide, current_, target_, glide_, s1_, s2_); break;
        case FilterType::Bpf2p: runType<FilterType::Bpf2p>(l, r, n, glide, current_, target_, glide_, s1_, s2_); break;
        case FilterType::Brf2p: runType<FilterType::Brf2p>(l, r, n, glide, current_, target_, glide_, s1_, s2_); break;
        }
    };

    // Gliding: the design moves every sample, then snaps onto the target.
    const std::size_t glideFrames = std::min<std::size_t>(frames, static_cast<std::size_t>(std::max(glideLeft_, 0)));
    if (glideFrames > 0) {
        dispatch(left, right, glideFrames, true);
        glideLeft_ -= static_cast<int>(glideFrames);
        // The exponential glide only approaches its target, so the rest is closed here before the
        // fixed part runs.
        if (glideLeft_ <= 0) current_ = target_;
    }
    // Settled: a fixed design for the rest of the block.
    if (glideFrames < frames) dispatch(left + glideFrames, right ? right + glideFrames : nullptr, frames - glideFrames, false);
}

}  // namespace plinth::engine
