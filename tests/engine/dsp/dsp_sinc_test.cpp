/*
 * Checks two ways of reading a sample between its frames: a windowed kernel of 8, 16 or 32 points
 * and a four-tap cubic. Synthetic signals go in, and the results are held against the exact input,
 * against a second route to the same value, or against a sine fitted to the output. Routes that
 * must agree bit for bit use EXPECT_EQ; the others get a small tolerance.
 */
#include "Interpolation.h"
#include "SincInterpolator.h"
#include "SignalMeasure.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace plinth::engine {
namespace {

using testing::fitSine;
using testing::makeSine;

// Plays `source` at `ratio` source samples per output sample.
std::vector<float> resample(const SincInterpolator& sinc, const std::vector<float>& source, double ratio,
                            std::size_t frames)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // The position is computed from i, not accumulated, so rounding does not build up.
        // Starting at 64 leaves room for the 32-point kernel before the first read, so no read
        // touches the start of the source.
        const double pos = 64.0 + ratio * static_cast<double>(i);
        const auto index = static_cast<int64_t>(pos);
        out[i] = sinc.interpolateClamped(source.data(), static_cast<int64_t>(source.size()), index,
                                         static_cast<float>(pos - static_cast<double>(index)));
    }
    return out;
}

TEST(SincInterpolator, KeepsSamplesAndConstantsExact)
{
    for (int points : {8, 16, 32}) {
        SCOPED_TRACE(points);
        const SincInterpolator sinc(points);
        EXPECT_EQ(sinc.before() + sinc.after() + 1, points);
        std::vector<float> ramp(100);
        for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 7) - 3.0f;
        // Indices 40 to 59 leave at least 40 samples on either side, enough for the longest
        // kernel. At fraction 0 the neighbours must cancel out, even across the drop from 3 to -3.
        for (int i = 40; i < 60; ++i) EXPECT_NEAR(sinc.interpolate(ramp.data() + i, 0.0f), ramp[static_cast<std::size_t>(i)], 1e-5f);
        const std::vector<float> constant(100, 0.25f);
        for (float frac : {0.1f, 0.37f, 0.5f, 0.93f, 0.9999f})
            EXPECT_NEAR(sinc.interpolate(constant.data() + 50, frac), 0.25f, 1e-6f);
    }
}

TEST(SincInterpolator, StereoMatchesMono)
{
    const SincInterpolator sinc(16);
    // Two different tones, so that swapped or mixed channels would show.
    const std::vector<float> l = makeSine(3000.0, 44100.0, 200), r = makeSine(700.0, 44100.0, 200);
    float outL = 0.0f, outR = 0.0f;
    sinc.interpolate2(l.data() + 100, r.data() + 100, 0.3f, outL, outR);
    EXPECT_EQ(outL, sinc.interpolate(l.data() + 100, 0.3f));
    EXPECT_EQ(outR, sinc.interpolate(r.data() + 100, 0.3f));
}

// Four frames read at once (vector code where available) are exactly the frames read one by
// one, so a voice's output does not depend on how its blocks fall.
TEST(HermiteInterpolation, FourFramesAtOnceMatchOneByOne)
{
    const std::vector<float> s = makeSine(3000.0, 44100.0, 64);
    const uint32_t fractions[4] = {0u, 1u << 8, 0x80000000u, 0xffffffffu};
    for (int64_t step : {0, 1, 3}) {
        const int64_t offsets[4] = {5, 5 + step, 5 + 2 * step, 6 + 3 * step};
        float quad[4];
        HermiteQuad(fractions[0], fractions[1], fractions[2], fractions[3]).apply(s.data(), offsets, quad);
        for (int j = 0; j < 4; ++j) {
            // The fraction is 32-bit fixed point, of which the top 24 bits count. A float holds
            // those exactly, so 0xffffffff gives a value just below 1; converting all 32 bits
            // would round it up to 1.
            const float t = static_cast<float>(fractions[j] >> 8) / 16777216.0f;
            EXPECT_EQ(quad[j], interpolateAt(s.data() + offsets[j] - 1, t)) << step << " " << j;
        }
    }
    // The curve is the Catmull-Rom cubic, which passes through the taps and follows a quadratic exactly.
    auto quadratic = [](float x) { return 0.3f * x * x - 0.7f * x + 0.2f; };
    // The curve runs between the second and third tap, so t = 0 is taps[1]. That is why the reads
    // above start at offset - 1.
    const float taps[4] = {quadratic(-1), quadratic(0), quadratic(1), quadratic(2)};
    for (float t : {0.0f, 0.1f, 0.5f, 0.9f})
        EXPECT_NEAR(interpolateAt(taps, t), quadratic(t), 1e-6f) << t;
}

TEST(SincInterpolator, ClampedReadsCountOutsideSamplesAsZero)
{
    const SincInterpolator sinc(32);
    const std::vector<float> data = makeSine(2000.0, 44100.0, 40);
    // With 64 zeros on either side, even index -20 or 45 keeps all 32 taps inside the padded
    // buffer.
    std::vector<float> padded(40 + 128, 0.0f);
    std::copy(data.begin(), data.end(), padded.begin() + 64);
    for (int64_t index : {-20, -1, 0, 3, 20, 36, 39, 45}) {
        SCOPED_TRACE(index);
        EXPECT_NEAR(sinc.interpolateClamped(data.data(), 40, index, 0.4f),
                    sinc.interpolate(padded.data() + 64 + index, 0.4f), 1e-6f);
    }
}

// An 8 kHz sine recorded at 44.1 kHz, played a fifth up: longer kernels leave less of the images.
TEST(SincInterpolator, LongerKernelsRejectImagesBetter)
{
    const double sourceRate = 44100.0, ratio = 1.5;
    const std::vector<float> source = makeSine(8000.0, sourceRate, 20000, 0.5);
    double previous = 0.0;
    for (int points : {8, 16, 32}) {
        const SincInterpolator sinc(points);
        const std::vector<float> out = resample(sinc, source, ratio, 12000);
        const double rejection = fitSine(out.data(), 0, out.size(), 8000.0 * ratio, sourceRate).rejectionDb();
        std::printf("sinc %d points: image rejection %.1f dB\n", points, rejection);
        // The first pass compares with 0, so 8 points must exceed 10 dB, and each doubling must
        // add more than 10 dB.
        EXPECT_GT(rejection, previous + 10.0);
        previous = rejection;
    }
    EXPECT_GT(previous, 110.0);
}

}  // namespace
}  // namespace plinth::engine
