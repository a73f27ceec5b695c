#include "SampleData.h"

#include <algorithm>
#include <cmath>

namespace plinth::engine {

SampleData::SampleData(int channels, int64_t frames, double sampleRate)
    : channelCount(channels), frameCount(frames), rate(sampleRate),
      storage(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames + 2 * kPad), 0.0f))
{
}

const SampleData* SampleData::forStep(double step) const noexcept
{
    if (bandLimited.empty() || !(step > 1.0))
        return this;
    const auto k = static_cast<size_t>(std::min(std::ceil(std::log2(step)) - 1.0, 62.0));
    return bandLimited[std::min(k, bandLimited.size() - 1)].get();
}

} // namespace plinth::engine
