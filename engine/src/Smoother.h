// Controller smoothing as the reference engine's `*_smoothccN` and `bend_smooth` do it: the
// value looks at its input once every kStepFrames frames of the block and moves to each new
// input in a straight line over a fixed time. After a block in which the input moved, the line
// starts afresh from where the value stands at the next block's first step.
#pragma once

#include <algorithm>
#include <cmath>

namespace plinth::engine {

// Audio thread; owned by the voice whose target it smooths. Plain value type.
class Smoother {
public:
    static constexpr int kStepFrames = 16;

    // The glide's length; 0 ms follows the input at once.
    void setTime(float milliseconds, double sampleRate) noexcept
    {
        steps_ = std::max(0, static_cast<int>(std::lround(milliseconds * 0.001 * sampleRate / kStepFrames)));
    }
    // Jumps to `value` with no glide.
    void reset(float value) noexcept
    {
        current_ = target_ = value;
        left_ = 0;
        restart_ = false;
        sincePoint_ = 0;
    }
    float current() const noexcept { return current_; }

    // Advances over `frames` frames of a block from its frame `blockFrame`, the input standing at
    // `input`; answers the value at the last frame.
    float advance(float input, int frames, int blockFrame) noexcept
    {
        if (steps_ == 0 || frames <= 0) {
            if (steps_ == 0)
                reset(input);
            return current_;
        }
        // The steps end at block frames 15, 31, ...: the first one of them in this stretch.
        int k = (kStepFrames - 1) - blockFrame % kStepFrames;
        int lastAt = -1; // the chunk's frame of its last step
        for (; k < frames; k += kStepFrames) {
            const bool blockStart = blockFrame + k == kStepFrames - 1;
            if (input != target_ || (blockStart && restart_)) {
                restart_ = input != target_ && !blockStart;
                target_ = input;
                left_ = steps_;
                slope_ = (target_ - current_) / static_cast<float>(steps_);
            } else if (blockStart) {
                restart_ = false;
            }
            if (left_ > 0 && --left_ > 0)
                current_ += slope_;
            else
                current_ = target_;
            lastAt = k;
        }
        // Past the last step, the value lies on the line toward the next.
        sincePoint_ = lastAt >= 0 ? frames - 1 - lastAt : sincePoint_ + frames;
        const float beyond = static_cast<float>(std::min(sincePoint_, kStepFrames)) / kStepFrames;
        return left_ > 0 ? current_ + slope_ * beyond : current_;
    }

private:
    int steps_ = 0;
    int left_ = 0;          // steps still to go on the line
    bool restart_ = false;  // the input moved during the block: start the line afresh at the next
    int sincePoint_ = 0;    // frames since the last step
    float current_ = 0, target_ = 0, slope_ = 0;
};

} // namespace plinth::engine
