// Reading a sample between its frames with the 4-point Hermite kernel (oversampling 1); the
// windowed-sinc kernels of the higher settings are in SincInterpolator.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PLINTH_ENGINE_SSE2 1
#endif

namespace plinth::engine {

// 4-point, 3rd-order Hermite through x[-1], x[0], x[1], x[2], at 0 <= t < 1 past x[0].
inline float hermite4(float xm1, float x0, float x1, float x2, float t) noexcept
{
    const float c1 = 0.5f * (x1 - xm1);
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    return ((c3 * t + c2) * t + c1) * t + x0;
}

// The engine's one interpolation entry: `taps` points at the 4 frames x[-1] .. x[2] around the
// read position.
inline float interpolateAt(const float* taps, float t) noexcept
{
    return hermite4(taps[0], taps[1], taps[2], taps[3], t);
}

// The same curve for two channels sharing one position: `l` and `r` point at x[0] of each. With
// SSE2 the four tap weights are formed once as one vector and each channel is one dot product
// of its four consecutive taps (the same polynomial as hermite4, summed in another order).
inline void interpolateStereoAt(const float* l, const float* r, float t, float& outL, float& outR) noexcept
{
#if PLINTH_ENGINE_SSE2
    // Weights of x[-1] .. x[2] as cubics in t, Horner form: ((a t + b) t + c) t + d.
    const __m128 a = _mm_setr_ps(-0.5f, 1.5f, -1.5f, 0.5f);
    const __m128 b = _mm_setr_ps(1.0f, -2.5f, 2.0f, -0.5f);
    const __m128 c = _mm_setr_ps(-0.5f, 0.0f, 0.5f, 0.0f);
    const __m128 d = _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);
    const __m128 tv = _mm_set1_ps(t);
    const __m128 w = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(a, tv), b), tv), c), tv), d);
    const __m128 pl = _mm_mul_ps(_mm_loadu_ps(l - 1), w);
    const __m128 pr = _mm_mul_ps(_mm_loadu_ps(r - 1), w);
    // [l0+l2, r0+r2, l1+l3, r1+r3], then the halves added: [L, R, ...].
    __m128 sum = _mm_add_ps(_mm_unpacklo_ps(pl, pr), _mm_unpackhi_ps(pl, pr));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    outL = _mm_cvtss_f32(sum);
    outR = _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 1));
#else
    outL = interpolateAt(l - 1, t);
    outR = interpolateAt(r - 1, t);
#endif
}

} // namespace plinth::engine
