// Invariants of a decoded sample, shared by the sample decoders' fuzz targets: it describes
// itself consistently and holds every frame it claims.
#pragma once

#include <SampleData.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace plinth::fuzz {

inline void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

inline void checkSample(const plinth::engine::SampleData& s)
{
    using plinth::engine::SampleData;
    check(s.channels() == 1 || s.channels() == 2, "one or two channels kept");
    check(s.frames() >= 0, "frame count");
    check(std::isfinite(s.sampleRate()) && s.sampleRate() > 0, "sample rate");
    check(s.rootKey >= -1 && s.rootKey <= 127, "root key");
    check(!s.hasLoop || (0 <= s.loopStart && s.loopStart < s.loopEnd && s.loopEnd < s.frames()), "loop inside the audio");
    // Touch every frame the sample promises, the padding included, so AddressSanitizer
    // sees any storage shorter than claimed.
    volatile float sink = 0;
    for (int c = 0; c < s.channels(); ++c) {
        const float* ch = s.channel(c);
        for (int64_t i = -SampleData::kPad; i < s.frames() + SampleData::kPad; ++i)
            sink = sink + ch[i];
        for (int i = 1; i <= SampleData::kPad; ++i)
            check(ch[-i] == 0.0f && ch[s.frames() - 1 + i] == 0.0f, "silent padding");
    }
}

} // namespace plinth::fuzz
