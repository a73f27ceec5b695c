// Measurements shared by the DSP tests: sine fitting and levels.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace plinth::engine::testing {

inline std::vector<float> makeSine(double frequency, double sampleRate, std::size_t frames, double amplitude = 1.0)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
    return out;
}

// Least-squares fit of a*sin + b*cos + c at a known frequency over x[begin, end).
struct SineFit {
    double amplitude = 0.0;
    double residualRms = 0.0;  // what the sinusoid does not explain
    // Ratio of the sinusoid's power to the residual's power, in dB.
    double rejectionDb() const
    {
        const double signalRms = amplitude / std::sqrt(2.0);
        return 20.0 * std::log10(signalRms / std::max(residualRms, 1e-300));
    }
};

inline SineFit fitSine(const float* x, std::size_t begin, std::size_t end, double frequency, double sampleRate)
{
    // Normal equations for the basis (sin, cos, 1).
    double m[3][3]{}, v[3]{};
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    for (std::size_t i = begin; i < end; ++i) {
        const double basis[3] = {std::sin(w * static_cast<double>(i)), std::cos(w * static_cast<double>(i)), 1.0};
        for (int r = 0; r < 3; ++r) {
            v[r] += basis[r] * x[i];
            for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
        }
    }
    // Gaussian elimination (the system is well conditioned over many cycles).
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    double coef[3];
    for (int r = 2; r >= 0; --r) {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c) s -= m[r][c] * coef[c];
        coef[r] = s / m[r][r];
    }
    double residual = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double model = coef[0] * std::sin(w * static_cast<double>(i)) + coef[1] * std::cos(w * static_cast<double>(i)) + coef[2];
        residual += (x[i] - model) * (x[i] - model);
    }
    SineFit fit;
    fit.amplitude = std::hypot(coef[0], coef[1]);
    fit.residualRms = std::sqrt(residual / static_cast<double>(end - begin));
    return fit;
}

inline double rms(const float* x, std::size_t begin, std::size_t end)
{
    double s = 0.0;
    for (std::size_t i = begin; i < end; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(end - begin));
}

inline double toDb(double gain) { return 20.0 * std::log10(gain); }

}  // namespace plinth::engine::testing
