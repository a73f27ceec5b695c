// One-pole smoothing of a control value, so controller steps reach the audio without zipper noise.
#pragma once

#include <cmath>
#include <cstddef>

namespace plinth::engine {

// Audio thread; owned by whoever applies the value (a voice). Plain value type.
class Smoother {
public:
    // Sets the time constant; 0 s makes the value follow its target at once.
    void setTime(double seconds, double sampleRate) noexcept
    {
        coefficient_ = (seconds > 0.0 && sampleRate > 0.0)
                           ? static_cast<float>(1.0 - std::exp(-1.0 / (seconds * sampleRate)))
                           : 1.0f;
    }
    // Jumps to `value` with no glide.
    void reset(float value) noexcept { current_ = target_ = value; }
    void setTarget(float value) noexcept { target_ = value; }
    float target() const noexcept { return target_; }
    float current() const noexcept { return current_; }
    bool settled() const noexcept { return current_ == target_; }

    // Advances one sample and answers the new value.
    float next() noexcept
    {
        const float diff = target_ - current_;
        if (std::fabs(diff) <= kSnap * (std::fabs(target_) + kSnap)) current_ = target_;
        else current_ += coefficient_ * diff;
        return current_;
    }

    // Writes the next `frames` values into `out`.
    void process(float* out, std::size_t frames) noexcept
    {
        if (settled()) {
            for (std::size_t i = 0; i < frames; ++i) out[i] = current_;
            return;
        }
        for (std::size_t i = 0; i < frames; ++i) out[i] = next();
    }

    // Advances `frames` samples and answers the value reached (for control-rate use).
    float advance(std::size_t frames) noexcept
    {
        if (settled() || frames == 0) return current_;
        const float remain = std::pow(1.0f - coefficient_, static_cast<float>(frames));
        current_ = target_ - (target_ - current_) * remain;
        if (std::fabs(target_ - current_) <= kSnap * (std::fabs(target_) + kSnap)) current_ = target_;
        return current_;
    }

private:
    static constexpr float kSnap = 1e-6f;  // relative distance at which the glide snaps onto the target
    float coefficient_ = 1.0f;
    float current_ = 0.0f;
    float target_ = 0.0f;
};

}  // namespace plinth::engine
