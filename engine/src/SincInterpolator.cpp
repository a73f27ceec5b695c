/*
 * Builds a table of windowed-sinc filter taps once and uses it to read sample data at fractional
 * positions. The constructor fills one row of taps per sub-sample phase, plus a parallel table of
 * the differences between neighbouring rows. Each read calls row() to turn the fraction into a row
 * and a remainder t, blends the taps as row + t * difference, and sums their products with the
 * samples around the position. The reads change no member, so their cost is the tap loop alone.
 */
#include "SincInterpolator.h"

#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plinth::engine {

namespace {

// Modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x) noexcept
{
    double sum = 1.0, term = 1.0;
    const double q = 0.25 * x * x;
    for (int k = 1; k < 200; ++k) {
        // Builds (x/2)^2k / (k!)^2 from the previous term, so no factorial is computed that could
        // overflow.
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Kaiser shape: longer kernels afford a higher stopband (80, 100 and 120 dB for 8, 16, 32 taps).
double kaiserBeta(int points) noexcept
{
    // 4 taps get 60 dB; the cap holds 64 taps at 120 dB, where the formula alone would give 140.
    const double attenuationDb = std::min(120.0, 40.0 + 20.0 * std::log2(static_cast<double>(points) / 2.0));
    return 0.1102 * (attenuationDb - 8.7);
}

#if PLINTH_ENGINE_SSE2
// (v0 + v2) + (v1 + v3)
float horizontalSum(__m128 v) noexcept
{
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}
#endif

}  // namespace

// Clearing the low bit rounds an odd count down before the clamp: 9 becomes 8, and 3 becomes 2,
// then 4.
SincInterpolator::SincInterpolator(int points, int phases)
    : points_(std::clamp(points & ~1, 4, 64)), phases_(std::max(phases, 16))
{
    // The extra row, at fraction 1, gives the last phase a successor to take its difference from.
    table_.assign(static_cast<std::size_t>(phases_ + 1) * static_cast<std::size_t>(points_), 0.0f);
    delta_.assign(static_cast<std::size_t>(phases_) * static_cast<std::size_t>(points_), 0.0f);
    const double beta = kaiserBeta(points_);
    const double inverseI0Beta = 1.0 / besselI0(beta);
    const double halfWidth = 0.5 * static_cast<double>(points_);
    std::vector<double> taps(static_cast<std::size_t>(points_));

    for (int p = 0; p <= phases_; ++p) {
        const double frac = static_cast<double>(p) / static_cast<double>(phases_);
        double sum = 0.0;
        for (int k = 0; k < points_; ++k) {
            // Tap k reads sample index - before() + k, at distance t from the position.
            const double t = static_cast<double>(k - before()) - frac;
            const double x = t / halfWidth;
            double w = 0.0;
            // The strict test zeroes taps at the window's edge: with 8 taps, phase 0 puts tap 7 at
            // t = 4, so x = 1.
            if (std::fabs(x) < 1.0) w = besselI0(beta * std::sqrt(1.0 - x * x)) * inverseI0Beta;
            // The centre tap takes the limit of the sinc, as the quotient would be 0/0.
            const double s = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            taps[static_cast<std::size_t>(k)] = s * w;
            sum += s * w;
        }
        // Unity gain at DC for every phase, so a constant signal stays exactly constant.
        for (int k = 0; k < points_; ++k)
            table_[static_cast<std::size_t>(p * points_ + k)] = static_cast<float>(taps[static_cast<std::size_t>(k)] / sum);
    }
    for (int p = 0; p < phases_; ++p)
        for (int k = 0; k < points_; ++k) {
            const std::size_t i = static_cast<std::size_t>(p * points_ + k);
            delta_[i] = table_[i + static_cast<std::size_t>(points_)] - table_[i];
        }
}

const float* SincInterpolator::row(float frac, float& t) const noexcept
{
    float scaled = frac * static_cast<float>(phases_);
    // Written as a negation so that NaN also becomes 0 before the cast to int.
    if (!(scaled >= 0.0f)) scaled = 0.0f;
    int p = static_cast<int>(scaled);
    // A fraction of 1 stays in range: with 1024 phases it gives row 1023 and t = 1, which blends
    // fully to row 1024.
    if (p >= phases_) p = phases_ - 1;
    t = scaled - static_cast<float>(p);
    return table_.data() + static_cast<std::size_t>(p * points_);
}

// The tap loops below run four taps at a time (vector code where available) and the rest one by
// one; interpolate and interpolate2 add in the same order, so a channel reads alike through both.

float SincInterpolator::interpolate(const float* s, float frac) const noexcept
{
    float t;
    const float* c = row(frac, t);
    // Both tables share one layout, so the row's offset in one serves for the other.
    const float* d = delta_.data() + (c - table_.data());
    const float* x = s - before();
    int k = 0;
    float acc = 0.0f;
#if PLINTH_ENGINE_SSE2
    const __m128 tv = _mm_set1_ps(t);
    __m128 sum = _mm_setzero_ps();
    for (; k + 4 <= points_; k += 4) {
        const __m128 w = _mm_add_ps(_mm_loadu_ps(c + k), _mm_mul_ps(tv, _mm_loadu_ps(d + k)));
        sum = _mm_add_ps(sum, _mm_mul_ps(w, _mm_loadu_ps(x + k)));
    }
    acc = horizontalSum(sum);
#endif
    // With vector code this handles the two taps left when the count is not a multiple of 4, such
    // as 10; otherwise it runs them all.
    for (; k < points_; ++k) acc += (c[k] + t * d[k]) * x[k];
    return acc;
}

void SincInterpolator::interpolate2(const float* l, const float* r, float frac, float& outL,
                                    float& outR) const noexcept
{
    float t;
    const float* c = row(frac, t);
    const float* d = delta_.data() + (c - table_.data());
    const float* xl = l - before();
    const float* xr = r - before();
    int k = 0;
    float accL = 0.0f, accR = 0.0f;
#if PLINTH_ENGINE_SSE2
    const __m128 tv = _mm_set1_ps(t);
    __m128 sumL = _mm_setzero_ps(), sumR = _mm_setzero_ps();
    for (; k + 4 <= points_; k += 4) {
        // The blended taps depend only on the position, so both channels share them.
        const __m128 w = _mm_add_ps(_mm_loadu_ps(c + k), _mm_mul_ps(tv, _mm_loadu_ps(d + k)));
        sumL = _mm_add_ps(sumL, _mm_mul_ps(w, _mm_loadu_ps(xl + k)));
        sumR = _mm_add_ps(sumR, _mm_mul_ps(w, _mm_loadu_ps(xr + k)));
    }
    accL = horizontalSum(sumL);
    accR = horizontalSum(sumR);
#endif
    for (; k < points_; ++k) {
        const float w = c[k] + t * d[k];
        accL += w * xl[k];
        accR += w * xr[k];
    }
    outL = accL;
    outR = accR;
}

float SincInterpolator::interpolateClamped(const float* data, int64_t length, int64_t index,
                                           float frac) const noexcept
{
    // With 8 taps and length 100, indexes 3 to 95 take the unchecked path.
    if (index - before() >= 0 && index + after() < length) return interpolate(data + index, frac);
    float t;
    const float* c = row(frac, t);
    const float* d = delta_.data() + (c - table_.data());
    float acc = 0.0f;
    for (int k = 0; k < points_; ++k) {
        const int64_t i = index - before() + k;
        // The remaining taps are not rescaled, so even a constant signal changes level near the
        // ends.
        if (i >= 0 && i < length) acc += (c[k] + t * d[k]) * data[i];
    }
    return acc;
}

}  // namespace plinth::engine
