// Fuzzes the engine's FLAC decoder on arbitrary bytes, held in a buffer of exactly the input's
// length. A decoded sample must describe itself consistently, hold every frame it claims, and
// keep every value inside -1..1 (the decoder holds a broken stream's values at the range's ends).
#include "SampleChecks.h"

#include <FlacReader.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + (data ? size : 0));
    auto s = plinth::engine::decodeFlac(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    if (!s)
        return 0;
    plinth::fuzz::checkSample(*s);
    for (int c = 0; c < s->channels(); ++c)
        for (int64_t i = 0; i < s->frames(); ++i)
            plinth::fuzz::check(s->channel(c)[i] >= -1.0f && s->channel(c)[i] <= 1.0f, "values in range");
    return 0;
}
