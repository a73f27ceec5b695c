// Controller curves: the built-in shapes 0-6 and the instrument's <curve> headers.
#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace plinth::engine {

// A shape over the controller range: 128 points (one per 7-bit value), linear in between.
// Plain value type; built on the control thread at load, then read-only.
class Curve {
public:
    static constexpr int kPoints = 128;

    // The built-in curve `index` (0 linear, 1 bipolar, 2 inverted, 3 inverted bipolar, 4 x^2,
    // 5 sqrt(x), 6 sqrt(1 - x)); linear for any other index.
    static Curve builtIn(int index) noexcept;
    // A <curve> header's points (point number 0..127, value): unset points lie on straight lines
    // between set ones; point 0 is 0 and point 127 is 1 unless given.
    static Curve fromPoints(const std::vector<std::pair<int, float>>& points) noexcept;

    // The curve at x in 0..1 (clamped).
    float eval(float x) const noexcept
    {
        if (!(x > 0.0f)) return points_[0];
        if (x >= 1.0f) return points_[kPoints - 1];
        const float pos = x * static_cast<float>(kPoints - 1);
        const int i = static_cast<int>(pos);
        const float t = pos - static_cast<float>(i);
        return points_[i] + t * (points_[i + 1] - points_[i]);
    }

private:
    std::array<float, kPoints> points_{};
};

// An instrument's curves by index (0..255): the built-in ones unless a <curve> header replaces
// them. Built on the control thread at load, then read-only.
class CurveSet {
public:
    static constexpr int kMaxCurves = 256;

    CurveSet();
    // Sets curve `index`; indexes outside 0..255 are ignored.
    void define(int index, const Curve& curve);
    // Curve `index`; the linear curve for an index that was never defined.
    const Curve& get(int index) const noexcept
    {
        return index >= 0 && index < static_cast<int>(curves_.size()) ? curves_[static_cast<std::size_t>(index)]
                                                                       : curves_[0];
    }
    // True for the linear curve 0 while no <curve> header has replaced it.
    bool isIdentity(int index) const noexcept { return index == 0 && !linearReplaced_; }

private:
    std::vector<Curve> curves_;  // index 0..n-1; 0..6 always present
    bool linearReplaced_ = false;
};

struct Opcode;
// The curves of an instrument whose <curve> headers hold `headers` (`curve_index` and points
// `v000`..`v127`); a header without a curve_index defines nothing.
CurveSet curvesFromHeaders(const std::vector<std::vector<Opcode>>& headers);

}  // namespace plinth::engine
