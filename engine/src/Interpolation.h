// Reading a sample between its frames with the 4-point Hermite kernel (oversampling 1); the
// windowed-sinc kernels of the higher settings are in SincInterpolator.
#pragma once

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

} // namespace plinth::engine
