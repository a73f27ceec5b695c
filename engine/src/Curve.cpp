/*
 * Builds the 128-point tables that Curve::eval() reads, from a formula or from an instrument's
 * header points, and collects them by index in a CurveSet. curvesFromHeaders() starts from the
 * built-in set and lets each header with an index replace or extend it, so the last header for an
 * index wins.
 */
#include "Curve.h"

#include "OpcodeValues.h"
#include "SfzParser.h"

#include <algorithm>
#include <cmath>

namespace plinth::engine {

Curve Curve::builtIn(int index) noexcept
{
    Curve c;
    for (int i = 0; i < kPoints; ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(kPoints - 1);
        float v = x;
        switch (index) {
        case 1: v = 2.0f * x - 1.0f; break;
        case 2: v = 1.0f - x; break;
        case 3: v = 1.0f - 2.0f * x; break;
        case 4: v = x * x; break;
        case 5: v = std::sqrt(x); break;
        case 6: v = std::sqrt(1.0f - x); break;
        default: break;
        }
        c.points_[static_cast<size_t>(i)] = v;
    }
    return c;
}

Curve Curve::fromPoints(const std::vector<std::pair<int, float>>& points) noexcept
{
    std::array<bool, kPoints> set{};
    Curve c;
    c.points_[0] = 0.0f;
    c.points_[kPoints - 1] = 1.0f;
    // Marking both ends as set means every gap has a neighbour on each side to interpolate
    // between.
    set[0] = set[kPoints - 1] = true;
    for (auto [index, value] : points) {
        if (index < 0 || index >= kPoints) continue;
        c.points_[static_cast<size_t>(index)] = value;
        set[static_cast<size_t>(index)] = true;
    }
    // Straight lines between neighbouring set points.
    int last = 0;
    // A single point 64 of value 1 gives a rise over points 0 to 64, then a flat 1 up to point
    // 127.
    for (int i = 1; i < kPoints; ++i) {
        if (!set[static_cast<size_t>(i)]) continue;
        const float from = c.points_[static_cast<size_t>(last)], to = c.points_[static_cast<size_t>(i)];
        for (int k = last + 1; k < i; ++k)
            c.points_[static_cast<size_t>(k)] =
                from + (to - from) * static_cast<float>(k - last) / static_cast<float>(i - last);
        last = i;
    }
    return c;
}

CurveSet::CurveSet()
{
    curves_.reserve(7);
    for (int i = 0; i <= 6; ++i) curves_.push_back(Curve::builtIn(i));
}

void CurveSet::define(int index, const Curve& curve)
{
    if (index < 0 || index >= kMaxCurves) return;
    // Skipped indexes become linear: defining 10 on a new set also creates 7, 8 and 9.
    if (index >= static_cast<int>(curves_.size())) curves_.resize(static_cast<size_t>(index) + 1, Curve::builtIn(0));
    curves_[static_cast<size_t>(index)] = curve;
    // Once curve 0 is replaced, values go through eval(), which clamps its input to 0..1, so a
    // negative bend no longer passes unchanged.
    linearReplaced_ |= index == 0;
}

CurveSet curvesFromHeaders(const std::vector<std::vector<Opcode>>& headers)
{
    CurveSet set;
    for (const auto& header : headers) {
        int index = -1, point = 0;
        std::vector<std::pair<int, float>> points;
        for (const Opcode& op : header) {
            if (op.name == "curve_index") index = parseIntValue(op.value, -1);
            else if (splitNumberSuffix(op.name, "v", point) && point < Curve::kPoints)
                points.emplace_back(point, std::clamp(parseFloatValue(op.value, 0.0f), -100.0f, 100.0f));
        }
        // Waiting until the whole header is read lets curve_index stand before or after the
        // points.
        if (index >= 0) set.define(index, Curve::fromPoints(points));
    }
    return set;
}

}  // namespace plinth::engine
