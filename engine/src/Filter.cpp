#include "Filter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace plinth::engine {

namespace {

constexpr double kGlideSeconds = 0.001;  // time constant of the coefficient glide
constexpr double kGlideLengths = 10.0;   // glide lasts this many time constants, then snaps
constexpr double kMinCutoffHz = 1.0;
constexpr double kMaxCutoffRatio = 0.49;  // of the sample rate
constexpr double kResonanceLimitDb = 40.0;
constexpr double kDenormalFloor = 1e-30;

double flushTiny(double v) noexcept { return std::fabs(v) < kDenormalFloor ? 0.0 : v; }

}  // namespace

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

FilterCoefficients designFilter(FilterType type, double sampleRate, double cutoffHz,
                                double resonanceDb) noexcept
{
    if (!(sampleRate > 0.0)) sampleRate = 48000.0;
    if (!std::isfinite(cutoffHz)) cutoffHz = cutoffHz > 0.0 ? sampleRate : kMinCutoffHz;
    if (!std::isfinite(resonanceDb)) resonanceDb = 0.0;
    const double fc = std::clamp(cutoffHz, kMinCutoffHz, kMaxCutoffRatio * sampleRate);
    const double w0 = 2.0 * std::numbers::pi * fc / sampleRate;
    FilterCoefficients c;

    if (type == FilterType::Lpf1p || type == FilterType::Hpf1p) {
        const double k = std::tan(0.5 * w0);
        c.a1 = (k - 1.0) / (k + 1.0);
        if (type == FilterType::Lpf1p) {
            c.b0 = k / (k + 1.0);
            c.b1 = c.b0;
        } else {
            c.b0 = 1.0 / (k + 1.0);
            c.b1 = -c.b0;
        }
        return c;
    }

    const double q = std::pow(10.0, std::clamp(resonanceDb, -kResonanceLimitDb, kResonanceLimitDb) / 20.0);
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    switch (type) {
    case FilterType::Lpf2p:
        b0 = b2 = 0.5 * (1.0 - cw);
        b1 = 1.0 - cw;
        break;
    case FilterType::Hpf2p:
        b0 = b2 = 0.5 * (1.0 + cw);
        b1 = -(1.0 + cw);
        break;
    case FilterType::Bpf2p:
        b0 = alpha;
        b2 = -alpha;
        break;
    case FilterType::Brf2p:
        b0 = b2 = 1.0;
        b1 = -2.0 * cw;
        break;
    default:
        break;
    }
    c.b0 = b0 / a0;
    c.b1 = b1 / a0;
    c.b2 = b2 / a0;
    c.a1 = -2.0 * cw / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

double filterMagnitude(const FilterCoefficients& c, double sampleRate, double frequencyHz) noexcept
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = c.b0 + c.b1 * z1 + c.b2 * z2;
    const std::complex<double> den = 1.0 + c.a1 * z1 + c.a2 * z2;
    return std::abs(num / den);
}

void Filter::prepare(double sampleRate) noexcept
{
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    glide_ = 1.0 - std::exp(-1.0 / (kGlideSeconds * sampleRate_));
    reset();
}

void Filter::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch) x1_[ch] = x2_[ch] = y1_[ch] = y2_[ch] = 0.0;
    glideLeft_ = 0;
    fresh_ = true;
}

void Filter::setType(FilterType type) noexcept
{
    if (type != type_) {
        type_ = type;
        reset();
    }
}

void Filter::setParameters(double cutoffHz, double resonanceDb) noexcept
{
    if (!fresh_ && cutoffHz == lastCutoff_ && resonanceDb == lastResonance_)
        return; // same request: keep gliding (or resting) towards the same target
    lastCutoff_ = cutoffHz;
    lastResonance_ = resonanceDb;
    target_ = designFilter(type_, sampleRate_, cutoffHz, resonanceDb);
    if (fresh_) {
        current_ = target_;
        glideLeft_ = 0;
        fresh_ = false;
        return;
    }
    glideLeft_ = static_cast<int>(kGlideLengths * kGlideSeconds * sampleRate_) + 1;
}

void Filter::glideStep() noexcept
{
    if (--glideLeft_ <= 0) {
        current_ = target_;
        return;
    }
    current_.b0 += glide_ * (target_.b0 - current_.b0);
    current_.b1 += glide_ * (target_.b1 - current_.b1);
    current_.b2 += glide_ * (target_.b2 - current_.b2);
    current_.a1 += glide_ * (target_.a1 - current_.a1);
    current_.a2 += glide_ * (target_.a2 - current_.a2);
}

void Filter::process(float* left, float* right, std::size_t frames) noexcept
{
    if (!left) return;
    float* channels[2] = {left, right};
    const int numChannels = right ? 2 : 1;

    // Gliding: new coefficients every sample.
    std::size_t i = 0;
    for (; i < frames && glideLeft_ > 0; ++i) {
        glideStep();
        const FilterCoefficients& c = current_;
        for (int ch = 0; ch < numChannels; ++ch) {
            const double x = channels[ch][i];
            const double y = c.b0 * x + c.b1 * x1_[ch] + c.b2 * x2_[ch] - c.a1 * y1_[ch] - c.a2 * y2_[ch];
            x2_[ch] = x1_[ch];
            x1_[ch] = x;
            y2_[ch] = y1_[ch];
            y1_[ch] = y;
            channels[ch][i] = static_cast<float>(y);
        }
    }

    // Settled: fixed coefficients for the rest of the block.
    const FilterCoefficients c = current_;
    for (int ch = 0; ch < numChannels; ++ch) {
        float* data = channels[ch];
        double x1 = x1_[ch], x2 = x2_[ch], y1 = y1_[ch], y2 = y2_[ch];
        for (std::size_t n = i; n < frames; ++n) {
            const double x = data[n];
            const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            data[n] = static_cast<float>(y);
        }
        x1_[ch] = x1;
        x2_[ch] = x2;
        y1_[ch] = flushTiny(y1);
        y2_[ch] = flushTiny(y2);
    }
}

}  // namespace plinth::engine
