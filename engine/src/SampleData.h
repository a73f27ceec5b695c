// Decoded audio of one sample file or generator, shared read-only by every region naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace plinth::engine {

class SampleArena;

// Any thread once built (immutable); owned by the instrument's regions through shared_ptr.
// The channels lie one after another in a single allocation.
class SampleData {
public:
    // Frames of silence kept before and after each channel, so interpolation may read a few
    // frames past either end without a bounds check.
    static constexpr int kPad = 16; // the longest sinc kernel (32 taps) reads 15 before and 16 after

    // Silent frames. Throws std::bad_alloc when they cannot be held.
    SampleData(int channels, int64_t frames, double sampleRate);
    // For a decoder that writes every frame itself: the frames start undefined, the padding silent;
    // the storage comes from `arena` when one is given.
    struct Undefined {};
    SampleData(int channels, int64_t frames, double sampleRate, Undefined, SampleArena* arena = nullptr);

    int channels() const noexcept { return channelCount; }
    int64_t frames() const noexcept { return frameCount; }
    double sampleRate() const noexcept { return rate; }

    // Channel data, valid for indices -kPad .. frames() + kPad - 1.
    const float* channel(int c) const noexcept { return storage + static_cast<size_t>(c) * stride + kPad; }
    float* channel(int c) noexcept { return storage + static_cast<size_t>(c) * stride + kPad; }

    // Keeps the first `frames` frames (at most frames()), for a decoder that got fewer than its
    // header promised; the padding after them is silent again.
    void truncate(int64_t frames) noexcept;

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
    void silencePadding() noexcept;

    int channelCount;
    int64_t frameCount;
    double rate;
    size_t stride; // floats per channel, padding included
    std::shared_ptr<void> owner; // of the storage: its own allocation or an arena block
    float* storage;
};

} // namespace plinth::engine
