/*
 * Builds a 128-entry velocity-to-gain table: setPoint() records points, finish() fills the gaps
 * once all are in, and gain() is then a plain lookup.
 */
#include "VelocityCurve.h"

#include <algorithm>

namespace plinth::engine {

void VelocityCurve::setPoint(int velocity, float value) noexcept
{
    if (velocity < 0 || velocity > 127) return;
    if (!set_[static_cast<std::size_t>(velocity)]) ++count_;
    set_[static_cast<std::size_t>(velocity)] = true;
    value_[static_cast<std::size_t>(velocity)] = value;
}

void VelocityCurve::finish() noexcept
{
    // With no points the table stays all zero, so active() has to be asked before gain() is relied
    // on.
    if (!active()) return;
    if (!set_[0]) value_[0] = 0.0f;
    if (!set_[127]) value_[127] = 1.0f;
    set_[0] = set_[127] = true;
    int last = 0;
    for (int v = 1; v < 128; ++v) {
        if (!set_[static_cast<std::size_t>(v)]) continue;
        const float a = value_[static_cast<std::size_t>(last)], b = value_[static_cast<std::size_t>(v)];
        // With only 64 set to 0.5, velocity 32 gets 0.5 * 32 / 64 = 0.25.
        for (int i = last + 1; i < v; ++i)
            value_[static_cast<std::size_t>(i)] = a + (b - a) * static_cast<float>(i - last) / static_cast<float>(v - last);
        last = v;
    }
}

float VelocityCurve::gain(int velocity) const noexcept
{
    return value_[static_cast<std::size_t>(std::clamp(velocity, 0, 127))];
}

}  // namespace plinth::engine
