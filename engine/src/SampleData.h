// Decoded audio of one sample file or generator, shared read-only by every region naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace plinth::engine {

// Any thread once built (immutable); owned by the instrument's sample pool through shared_ptr.
class SampleData {
public:
    // Frames of silence kept before and after each channel, so interpolation may read a few
    // frames past either end without a bounds check.
    static constexpr int kPad = 16; // the longest sinc kernel (32 taps) reads 15 before and 16 after

    SampleData(int channels, int64_t frames, double sampleRate);

    int channels() const noexcept { return channelCount; }
    int64_t frames() const noexcept { return frameCount; }
    double sampleRate() const noexcept { return rate; }

    // Channel data, valid for indices -kPad .. frames() + kPad - 1.
    const float* channel(int c) const noexcept { return storage[c].data() + kPad; }
    float* channel(int c) noexcept { return storage[c].data() + kPad; }

    // A generator's tables with fewer harmonics, for reading at steps above 1: entry k holds the
    // harmonics that stay below half the output rate at steps up to 2^(k+1) frames a frame.
    std::vector<std::shared_ptr<const SampleData>> bandLimited;
    // The table to read at `step` frames of this data per output frame (this one, if none has
    // fewer harmonics to offer).
    const SampleData* forStep(double step) const noexcept;

    // Loop and root key from the file's metadata, when present.
    bool hasLoop = false;
    int64_t loopStart = 0;
    int64_t loopEnd = 0; // inclusive
    int rootKey = -1;

private:
    int channelCount;
    int64_t frameCount;
    double rate;
    std::vector<std::vector<float>> storage;
};

} // namespace plinth::engine
