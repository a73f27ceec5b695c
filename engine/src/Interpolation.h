// Reading a sample between its frames with the 4-point Hermite kernel (oversampling 1); the
// windowed-sinc kernels of the higher settings are in SincInterpolator.
#pragma once

#include "Simd.h"

#include <cstdint>

namespace plinth::engine {

// 4-point, 3rd-order Hermite through taps[0..3] = x[-1], x[0], x[1], x[2], at 0 <= t < 1 past
// x[0], as the weights of the four taps. HermiteQuad computes the same, in the same order, for
// four frames at once, so an output does not depend on which of the two read it.
inline float interpolateAt(const float* taps, float t) noexcept
{
    const float t2 = t * t;
    const float halfT = 0.5f * t;
    const float oneHalfT = 1.5f * t;
    const float w0 = ((1.0f - halfT) * t - 0.5f) * t;
    const float w1 = (oneHalfT - 2.5f) * t2 + 1.0f;
    const float w2 = ((2.0f - oneHalfT) * t + 0.5f) * t;
    const float w3 = (halfT - 0.5f) * t2;
    return (taps[0] * w0 + taps[1] * w1) + (taps[2] * w2 + taps[3] * w3);
}

// Four output frames at once: frame j reads around s[offsets[j]] at fraction fj / 2^32 (its
// top 24 bits). The weights are computed for the four frames together; the four frames' taps
// are transposed so that each tap of all four is one vector.
// Audio thread; a value on the stack of one read, borrowing nothing.
class HermiteQuad {
public:
    HermiteQuad(uint32_t f0, uint32_t f1, uint32_t f2, uint32_t f3) noexcept
    {
#if PLINTH_ENGINE_SSE2
        // Straight from registers: a round trip through memory would stall the vector load.
        const __m128i top = _mm_setr_epi32(static_cast<int>(f0 >> 8), static_cast<int>(f1 >> 8),
                                           static_cast<int>(f2 >> 8), static_cast<int>(f3 >> 8));
        const __m128 tv = _mm_mul_ps(_mm_cvtepi32_ps(top), _mm_set1_ps(1.0f / 16777216.0f));
        const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f), oneHalf = _mm_set1_ps(1.5f);
        const __m128 t2 = _mm_mul_ps(tv, tv);
        const __m128 halfT = _mm_mul_ps(half, tv);
        const __m128 oneHalfT = _mm_mul_ps(oneHalf, tv);
        // The weights of interpolateAt.
        w0 = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(one, halfT), tv), half), tv);
        w1 = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(oneHalfT, _mm_set1_ps(2.5f)), t2), one);
        w2 = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(2.0f), oneHalfT), tv), half), tv);
        w3 = _mm_mul_ps(_mm_sub_ps(halfT, half), t2);
#else
        const uint32_t f[4] = {f0, f1, f2, f3};
        for (int j = 0; j < 4; ++j)
            t[j] = static_cast<float>(f[j] >> 8) * (1.0f / 16777216.0f);
#endif
    }

    // out[0..3] from channel `s`.
    void apply(const float* s, const int64_t* offsets, float* out) const noexcept
    {
#if PLINTH_ENGINE_SSE2
        __m128 x0 = _mm_loadu_ps(s + offsets[0] - 1), x1 = _mm_loadu_ps(s + offsets[1] - 1);
        __m128 x2 = _mm_loadu_ps(s + offsets[2] - 1), x3 = _mm_loadu_ps(s + offsets[3] - 1);
        _MM_TRANSPOSE4_PS(x0, x1, x2, x3); // now xm: tap m of the four frames
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x0, w0), _mm_mul_ps(x1, w1)),
                                      _mm_add_ps(_mm_mul_ps(x2, w2), _mm_mul_ps(x3, w3)));
        _mm_storeu_ps(out, sum);
#else
        for (int j = 0; j < 4; ++j)
            out[j] = interpolateAt(s + offsets[j] - 1, t[j]);
#endif
    }

private:
#if PLINTH_ENGINE_SSE2
    __m128 w0, w1, w2, w3;
#else
    float t[4];
#endif
};

} // namespace plinth::engine
