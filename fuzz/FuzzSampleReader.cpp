// Fuzzes the engine's WAV decoder on arbitrary bytes, held in a buffer of exactly the
// input's length. A decoded sample must describe itself consistently and hold every frame
// it claims. (Embedded base64 samples are reached through the SFZ loader's fuzzer.)
#include <AudioFileReader.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

void checkSample(const plinth::engine::SampleData& s)
{
    using plinth::engine::SampleData;
    check(s.channels() == 1 || s.channels() == 2, "one or two channels kept");
    check(s.frames() >= 0, "frame count");
    check(std::isfinite(s.sampleRate()) && s.sampleRate() > 0, "sample rate");
    check(s.rootKey >= -1 && s.rootKey <= 127, "root key");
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Copy into a buffer of exactly the input's length: a read past it is an over-read.
    std::vector<uint8_t> bytes(data, data + (data ? size : 0));
    if (auto s = plinth::engine::decodeWav(bytes.empty() ? nullptr : bytes.data(), bytes.size()))
        checkSample(*s);
    return 0;
}
