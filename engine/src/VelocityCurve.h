// The amp_velcurve_N table: velocity to amplitude through user points.
#pragma once

#include <array>

namespace plinth::engine {

// Control thread builds it at load; then read-only. Plain value type.
class VelocityCurve {
public:
    // Starts with no points: `active()` is false until one is set.
    void setPoint(int velocity, float value) noexcept;
    bool active() const noexcept { return count_ > 0; }
    // Fills the table: unset points are interpolated linearly between set ones; velocity 0
    // defaults to 0 and velocity 127 to 1 when unset.
    void finish() noexcept;
    float gain(int velocity) const noexcept;

private:
    std::array<float, 128> value_{};
    std::array<bool, 128> set_{};
    int count_ = 0;
};

}  // namespace plinth::engine
