/*
 * Drives an envelope, an LFO, a smoother and a velocity curve directly and compares their output
 * with levels worked out by hand. The first three carry state from call to call, so the tests look
 * for a jump or a drift where one call ends and the next begins. Set-up order matters: the LFO
 * gets its rate before it starts, the smoother its time before its reset, and the curve its points
 * and then finish() before a gain is read.
 */
#include "Envelope.h"
#include "Lfo.h"
#include "Smoother.h"
#include "VelocityCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace plinth::engine {
namespace {

constexpr double kRate = 48000.0;

// The decay and the release write whole groups of frames at once: the levels are the same
// however the calls split the frames, and they fall by the stage's factor each frame.
TEST(Envelope, LevelsDoNotDependOnHowCallsSplitTheFrames)
{
    struct Case {
        const char* name;
        EnvelopeParams params;
        int releaseAt;
    };
    EnvelopeParams toSustain;
    toSustain.attack = 0.001f;
    toSustain.decay = 0.2f;
    toSustain.sustain = 30.0f;
    toSustain.release = 0.1f;
    EnvelopeParams toSilence = toSustain;
    toSilence.sustain = 0.0f;
    // Frame 30000 lies past the 48 attack and 9600 decay frames, so that release starts from the
    // sustain level. 1 << 30 is beyond the buffer and means no release; 3001 falls early in the
    // decay.
    const Case cases[] = {{"decay to a sustain level, then release", toSustain, 30000},
                          {"decay to silence", toSilence, 1 << 30},
                          {"release from inside the decay", toSustain, 3001}};
    constexpr int kFrames = 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> whole(kFrames), pieces(kFrames);
        Envelope a, b;
        a.start(c.params, 127, 48000.0f);
        b.start(c.params, 127, 48000.0f);
        a.process(whole.data(), std::min(c.releaseAt, kFrames));
        if (c.releaseAt < kFrames) {
            a.release();
            a.process(whole.data() + c.releaseAt, kFrames - c.releaseAt);
        }
        const int sizes[] = {1, 3, 7, 13, 64, 5};
        for (int done = 0, n = 0; done < kFrames; ++n) {
            int size = std::min(sizes[n % 6], kFrames - done);
            // Both envelopes must be released after exactly the same number of frames, so no call
            // may run past that point.
            if (done < c.releaseAt)
                size = std::min(size, c.releaseAt - done);
            b.process(pieces.data() + done, size);
            done += size;
            if (done == c.releaseAt)
                b.release();
        }
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(whole[static_cast<size_t>(i)], pieces[static_cast<size_t>(i)]) << "frame " << i;
        EXPECT_EQ(a.finished(), b.finished());
        // 40 frames into the decay, the level has fallen by the decay's factor 40 times.
        const float perFrame = std::exp(-9.0f / (0.2f * 48000.0f));
        // The 0.001 s attack takes 48 frames, so frame 48 is the reference. The ratio is about
        // 0.963 for both sustain levels: the sustain sets where the fall stops, not how fast it
        // goes.
        EXPECT_NEAR(whole[48 + 40] / whole[48], std::pow(perFrame, 40.0f), 1e-5f);
    }
}

TEST(Lfo, RunsAtItsFrequencyAfterDelayAndFade)
{
    Lfo lfo;
    lfo.prepare(kRate);
    lfo.start(5.0f, 0.5f, 0.5f);
    std::vector<float> out(96000);  // 2 s
    lfo.process(out.data(), out.size());
    for (std::size_t i = 0; i < 24000; ++i) ASSERT_EQ(out[i], 0.0f) << "silent during the delay, at " << i;

    float fadePeak = 0.0f, fullPeak = 0.0f;
    // These 6000 frames are the first quarter of the 24000-frame fade, so the gain has reached
    // 0.25 at most.
    for (std::size_t i = 24000; i < 30000; ++i) fadePeak = std::max(fadePeak, std::fabs(out[i]));
    for (std::size_t i = 48000; i < 96000; ++i) fullPeak = std::max(fullPeak, std::fabs(out[i]));
    EXPECT_LT(fadePeak, 0.3f);
    EXPECT_NEAR(fullPeak, 1.0f, 1e-3f);

    int rising = 0;  // upward zero crossings in the last second: 5 Hz gives 5
    for (std::size_t i = 48001; i < 96000; ++i) rising += out[i - 1] < 0.0f && out[i] >= 0.0f;
    EXPECT_EQ(rising, 5);
}

TEST(Lfo, AdvanceMatchesProcess)
{
    Lfo a, b;
    a.prepare(kRate);
    b.prepare(kRate);
    a.start(3.0f, 0.01f, 0.2f);
    b.start(3.0f, 0.01f, 0.2f);
    std::vector<float> out(256);
    for (int block = 0; block < 100; ++block) {
        a.process(out.data(), out.size());
        ASSERT_NEAR(b.advance(out.size()), out.back(), 1e-4f) << "block " << block;
    }
}

TEST(Lfo, FrequencyChangesKeepPhaseContinuous)
{
    Lfo lfo;
    lfo.prepare(kRate);
    lfo.start(2.0f, 0.0f, 0.0f);
    std::vector<float> out(2000);
    lfo.process(out.data(), 1000);
    lfo.setFrequency(20.0f);
    lfo.process(out.data() + 1000, 1000);
    const float step = std::fabs(out[1000] - out[999]);
    // A full-scale 20 Hz sine moves at most about 0.0026 per frame; the bound is twice that. Phase
    // computed anew as time times frequency would jump from 15 to 150 degrees, a step of about
    // 0.24.
    EXPECT_LT(step, 2.0f * static_cast<float>(2.0 * std::numbers::pi * 20.0 / kRate));
}

TEST(Smoother, GlidesInAStraightLineLookingAtItsInputEverySixteenFrames)
{
    Smoother s;
    s.setTime(10.0f, kRate);  // 480 frames: 30 steps of 16
    s.reset(0.0f);
    EXPECT_NEAR(s.advance(1.0f, 240, 0), 0.5f, 1e-5f) << "half way after half the time";
    EXPECT_NEAR(s.advance(1.0f, 16, 240), 0.5f + 16.0f / 480.0f, 1e-5f) << "on the line";
    // 240 + 16 + 224 makes the full 480 frames. The last argument is the call's place in its
    // block; going back to 0 with the same input must not restart the line.
    EXPECT_EQ(s.advance(1.0f, 224, 0), 1.0f) << "at the input when the time is up, a new block or not";

    s.reset(0.0f);
    s.advance(1.0f, 240, 0);
    // From 0.5 towards -1, half the time covers half the distance: 0.5 - 0.75 = -0.25.
    EXPECT_NEAR(s.advance(-1.0f, 240, 240), -0.25f, 1e-5f) << "a new input starts a new line from where it stands";

    // An input that moves within a block: at the next block's first step the line starts afresh
    // from where the value stands, over the whole time again.
    s.reset(0.0f);
    s.advance(0.5f, 32, 0);
    const float moved = s.advance(1.0f, 224, 32);  // frames 32..255 of the first block
    // The 30 steps are the whole time again, counted from the value reached, not what was left of
    // the first line.
    const float slope = (1.0f - moved) / 30.0f;
    EXPECT_NEAR(s.advance(1.0f, 16, 0), moved + slope, 1e-5f);
    EXPECT_NEAR(s.advance(1.0f, 16, 16), moved + 2 * slope, 1e-5f) << "and keeps to that line";

    Smoother instant;
    instant.setTime(0.0f, kRate);
    instant.reset(3.0f);
    EXPECT_EQ(instant.advance(-2.0f, 1, 0), -2.0f);
}

TEST(VelocityCurve, InterpolatesBetweenPointsWithDefaultEnds)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> points;
        std::vector<std::pair<int, float>> expect;
    };
    // The ends default to gain 0 at velocity 0 and gain 1 at 127. A point placed on an end
    // replaces its default, as in the inverted curve.
    const Case cases[] = {
        {"one middle point", {{64, 0.5f}}, {{0, 0.0f}, {32, 0.25f}, {64, 0.5f}, {127, 1.0f}}},
        {"inverted", {{0, 1.0f}, {127, 0.0f}}, {{0, 1.0f}, {127, 0.0f}}},
        {"flat top", {{1, 1.0f}}, {{1, 1.0f}, {100, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelocityCurve curve;
        EXPECT_FALSE(curve.active());
        for (auto [v, g] : c.points) curve.setPoint(v, g);
        curve.finish();
        EXPECT_TRUE(curve.active());
        for (auto [v, g] : c.expect) EXPECT_NEAR(curve.gain(v), g, 1e-6f) << "velocity " << v;
    }
    VelocityCurve curve;
    curve.setPoint(64, 0.5f);
    curve.finish();
    EXPECT_NEAR(curve.gain(96), 0.5f + 0.5f * 32.0f / 63.0f, 1e-6f);
}

}  // namespace
}  // namespace plinth::engine
