// Built-in AIFF and AIFF-C reader over bytes held in memory.
#pragma once

#include "SampleData.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plinth::engine {

// Decodes an AIFF or uncompressed AIFF-C file (any thread; keeps no state): big-endian integer
// PCM of 1 to 32 bits (AIFF-C `NONE`, `twos`), little-endian `sowt`, floating point `fl32` and
// `fl64`, the 80-bit sample rate; the first two channels kept; root key and sustain loop from
// the INST and MARK chunks. A sound data chunk shorter than COMM says plays as far as it goes.
// Reads only inside [data, data + size); null for anything it cannot trust.
std::shared_ptr<SampleData> decodeAiff(const uint8_t* data, size_t size);

} // namespace plinth::engine
