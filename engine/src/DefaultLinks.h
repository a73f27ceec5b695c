// The default controller links of an instrument that does not use the controllers itself: CC7
// (volume) and CC11 (expression) on the level through x^2, CC10 on pan through 2x - 1. Each
// glides 10 ms toward a new value, as the reference engine's links do (they are its
// amplitude_oncc7 and amplitude_oncc11 with curve 4 and pan_oncc10 with curve 1, each with a
// 10 ms smoothcc).
#pragma once

#include "Smoother.h"

namespace plinth::engine {

// Audio thread; owned by the synth. Plain value type.
class DefaultLinks {
public:
    static constexpr float kGlideMilliseconds = 10.0f;

    void setRate(double sampleRate) noexcept
    {
        for (Smoother* s : {&volume_, &expression_, &pan_})
            s->setTime(kGlideMilliseconds, sampleRate);
    }
    // Jumps to the values of the controllers `cc` (0..1 each).
    void reset(const float* cc) noexcept
    {
        volume_.reset(square(cc[7]));
        expression_.reset(square(cc[11]));
        pan_.reset(bipolar(cc[10]));
        volumeNow_ = volume_.current();
        expressionNow_ = expression_.current();
        panNow_ = pan_.current();
    }
    // Follows the controllers over `frames` frames from the block's frame `blockFrame`.
    void advance(const float* cc, int frames, int blockFrame) noexcept
    {
        volumeNow_ = volume_.advance(square(cc[7]), frames, blockFrame);
        expressionNow_ = expression_.advance(square(cc[11]), frames, blockFrame);
        panNow_ = pan_.advance(bipolar(cc[10]), frames, blockFrame);
    }
    // Some link has not reached its controller's value.
    bool gliding(const float* cc) const noexcept
    {
        return volume_.current() != square(cc[7]) || expression_.current() != square(cc[11]) ||
               pan_.current() != bipolar(cc[10]);
    }
    float volume() const noexcept { return volumeNow_; }
    float expression() const noexcept { return expressionNow_; }
    float pan() const noexcept { return panNow_; } // -1..1

private:
    static float square(float x) noexcept { return x * x; }
    static float bipolar(float x) noexcept { return 2.0f * x - 1.0f; }

    Smoother volume_, expression_, pan_;
    float volumeNow_ = 0, expressionNow_ = 0, panNow_ = 0;
};

} // namespace plinth::engine
