// Ogg Vorbis reader over bytes held in memory, through the installed stb_vorbis decoder.
#pragma once

#include "SampleData.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plinth::engine {

// True when this build carries the Ogg Vorbis decoder.
bool haveOggVorbis() noexcept;

// Decodes an Ogg Vorbis file (any thread; keeps no state), the first two channels kept; decoding
// stops at the first page it cannot read. Null when no audio decodes or the build has no decoder.
std::shared_ptr<SampleData> decodeOggVorbis(const uint8_t* data, size_t size);

} // namespace plinth::engine
