/*
 * Allocates one zero-filled vector per channel, so the padding is already silent before samples
 * are written.
 */
#include "SampleData.h"

namespace plinth::engine {

SampleData::SampleData(int channels, int64_t frames, double sampleRate)
    : channelCount(channels), frameCount(frames), rate(sampleRate),
      storage(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames + 2 * kPad), 0.0f))
{
}

} // namespace plinth::engine
