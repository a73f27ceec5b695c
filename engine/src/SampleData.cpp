/*
 * Holds float audio channel after channel with silence around each, and picks the table to read at
 * a given step. Both constructors go through the Undefined one, which checks the size, takes
 * memory from the arena or the heap and silences the padding. There the frames are left for the
 * caller to fill.
 */
#include "SampleData.h"

#include "SampleArena.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace plinth::engine {
namespace {

size_t strideFor(int channels, int64_t frames)
{
    constexpr int64_t kLargest = static_cast<int64_t>(std::numeric_limits<size_t>::max() / sizeof(float) / 1024);
    // Runs in the initialiser list, before the constructor multiplies any size; testing channels
    // first keeps zero out of the division.
    if (channels < 1 || frames < 0 || frames > kLargest / channels)
        throw std::bad_alloc();
    return static_cast<size_t>(frames) + 2 * SampleData::kPad;
}

} // namespace

SampleData::SampleData(int channels, int64_t frames, double sampleRate, Undefined, SampleArena* arena)
    : channelCount(channels), frameCount(frames), rate(sampleRate), stride(strideFor(channels, frames))
{
    const size_t floats = stride * static_cast<size_t>(channels);
    if (arena) {
        storage = arena->allocate(floats, owner);
    } else {
        auto own = std::shared_ptr<float[]>(new float[floats]);
        storage = own.get();
        owner = std::move(own);
    }
    silencePadding();
}

SampleData::SampleData(int channels, int64_t frames, double sampleRate)
    : SampleData(channels, frames, sampleRate, Undefined{})
{
    for (int c = 0; c < channelCount; ++c)
        std::fill_n(channel(c), frameCount, 0.0f);
}

void SampleData::truncate(int64_t frames) noexcept
{
    frameCount = std::clamp<int64_t>(frames, 0, frameCount);
    silencePadding();
}

void SampleData::silencePadding() noexcept
{
    for (int c = 0; c < channelCount; ++c) {
        std::fill_n(channel(c) - kPad, kPad, 0.0f);
        std::fill_n(channel(c) + frameCount, kPad, 0.0f);
    }
}

const SampleData* SampleData::forStep(double step) const noexcept
{
    if (bandLimited.empty() || !(step > 1.0))
        return this;
    // A step of 2 gives entry 0 and a step of 3 gives ceil(1.58) - 1 = 1; the cap at 62 keeps an
    // infinite step castable.
    const auto k = static_cast<size_t>(std::min(std::ceil(std::log2(step)) - 1.0, 62.0));
    return bandLimited[std::min(k, bandLimited.size() - 1)].get();
}

} // namespace plinth::engine
