// Fuzzes the engine's WAV and AIFF decoders on arbitrary bytes, held in a buffer of exactly the
// input's length. A decoded sample must describe itself consistently and hold every frame
// it claims. (Embedded base64 samples are reached through the SFZ loader's fuzzer.)
#include "SampleChecks.h"

#include <AiffReader.h>
#include <AudioFileReader.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Copy into a buffer of exactly the input's length: a read past it is an over-read.
    std::vector<uint8_t> bytes(data, data + (data ? size : 0));
    const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
    if (auto s = plinth::engine::decodeWav(p, bytes.size()))
        plinth::fuzz::checkSample(*s);
    if (auto s = plinth::engine::decodeAiff(p, bytes.size()))
        plinth::fuzz::checkSample(*s);
    return 0;
}
