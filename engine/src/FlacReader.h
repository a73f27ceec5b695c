// Built-in FLAC decoder: whole files held in memory, no streaming or seeking.
#pragma once

#include "SampleData.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plinth::engine {

// Decodes a FLAC stream (any thread; keeps no state): STREAMINFO, then every frame in turn
// (CONSTANT, VERBATIM, FIXED and LPC subframes, Rice residuals with escapes, the four channel
// assignments, wasted bits, 4 to 32 bits per sample), the first two channels kept. Other
// metadata blocks are skipped, and so is an ID3v2 tag before the stream. Frames are decoded up to the STREAMINFO total (when it is given)
// or until the first frame that is truncated or fails its CRC-8 or CRC-16; the frames before it
// are kept. Reads only inside [data, data + size); null when no frame decodes or the stream
// header cannot be trusted.
std::shared_ptr<SampleData> decodeFlac(const uint8_t* data, size_t size);

} // namespace plinth::engine
