/*
 * Measures the filter from outside and checks its design values directly. Steady sines give a gain
 * that is compared with the analogue prototype; noise and swept sines then push the same filter
 * through extreme and fast-changing settings, where the output must stay finite and bounded. The
 * last tests watch the coefficient g glide to a new cutoff and check that a type change leaves no
 * state behind. Filters are prepared with the sample rate before they are given parameters, and
 * parameters are set before the first block is processed.
 */
#include "Filter.h"
#include "Random.h"
#include "SignalMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace plinth::engine {
namespace {

using testing::fitSine;
using testing::makeSine;
using testing::toDb;

constexpr double kRate = 48000.0;

// Gain of the analogue prototype at the bilinear-warped frequency: what the digital design must match.
double prototypeGain(FilterType type, double cutoff, double resonanceDb, double f)
{
    // The bilinear transform maps f to tan(pi * f / rate), so omega is 1 exactly at the cutoff.
    // For a cutoff of 1000 Hz and a probe at 100 Hz it is about 0.0999, which puts the two-pole
    // high pass at about -40 dB.
    const double omega = std::tan(std::numbers::pi * f / kRate) / std::tan(std::numbers::pi * cutoff / kRate);
    // Resonance in dB is the gain at the cutoff: 0 dB gives q = 1, 12 dB about 3.98 and 40 dB
    // gives 100.
    const double q = std::pow(10.0, resonanceDb / 20.0);
    // Magnitude of s^2 + s/q + 1 at s = j*omega, shared by the two-pole types. At omega = 1 it
    // falls to 1/q, hence the low-pass peak of q.
    const double den2 = std::hypot(1.0 - omega * omega, omega / q);
    switch (type) {
    case FilterType::Lpf1p: return 1.0 / std::hypot(1.0, omega);
    case FilterType::Hpf1p: return omega / std::hypot(1.0, omega);
    case FilterType::Lpf2p: return 1.0 / den2;
    case FilterType::Hpf2p: return omega * omega / den2;
    // Dividing by q here keeps the band-pass peak at 1 whatever the resonance.
    case FilterType::Bpf2p: return omega / q / den2;
    case FilterType::Brf2p: return std::fabs(1.0 - omega * omega) / den2;
    }
    return 0.0;
}

// Gain comes from one second of a sine of amplitude 1, so the fitted output amplitude is the gain
// itself. A new filter for each call keeps one measurement from disturbing the next.
double measuredGain(FilterType type, double cutoff, double resonanceDb, double f)
{
    Filter filter;
    filter.prepare(kRate);
    filter.setType(type);
    filter.setParameters(cutoff, resonanceDb);
    std::vector<float> left = makeSine(f, kRate, 48000);
    std::vector<float> right = left;
    // Uneven blocks, as a voice would call it.
    for (std::size_t pos = 0; pos < left.size();) {
        // 48000 frames make 144 blocks of 333 and a last one of 48, so filter state has to carry
        // over block borders or the fitted amplitude would be off.
        const std::size_t n = std::min<std::size_t>(333, left.size() - pos);
        filter.process(left.data() + pos, right.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(left, right) << "both channels see the same filter";
    // The first half second is left out so that the start-up transient has decayed. The remaining
    // 24000 frames hold whole cycles of the probe frequencies used here, for example 50 cycles at
    // 100 Hz.
    return fitSine(left.data(), 24000, 48000, f, kRate).amplitude;
}

TEST(Filter, ParsesTheSfzV1TypeNames)
{
    EXPECT_EQ(parseFilterType("lpf_1p"), FilterType::Lpf1p);
    EXPECT_EQ(parseFilterType("hpf_1p"), FilterType::Hpf1p);
    EXPECT_EQ(parseFilterType("lpf_2p"), FilterType::Lpf2p);
    EXPECT_EQ(parseFilterType("hpf_2p"), FilterType::Hpf2p);
    EXPECT_EQ(parseFilterType("bpf_2p"), FilterType::Bpf2p);
    EXPECT_EQ(parseFilterType("brf_2p"), FilterType::Brf2p);
    // A four-pole name is refused here, although RegionFx turns the same name into Lpf2p when it
    // reads fil_type.
    EXPECT_FALSE(parseFilterType("lpf_4p"));
    EXPECT_FALSE(parseFilterType(""));
}

TEST(Filter, SineResponseMatchesTheAnaloguePrototype)
{
    struct Case {
        const char* name;
        FilterType type;
        double cutoff, resonanceDb, probe;
        double expectDb;  // a plain reading of the response, checked besides the prototype
    };
    // The one-pole row a decade up shows the warping: omega is about 11.7 rather than 10, so the
    // expected level is -21.4 dB where an unwarped filter would give about -20.
    const Case cases[] = {
        {"lpf_2p passband", FilterType::Lpf2p, 1000, 0, 100, 0.0},
        {"lpf_2p at cutoff, Q 1", FilterType::Lpf2p, 1000, 0, 1000, 0.0},
        {"lpf_2p resonance 12 dB peaks at cutoff", FilterType::Lpf2p, 1000, 12, 1000, 12.0},
        {"lpf_2p decade above: -40 dB", FilterType::Lpf2p, 500, 0, 5000, -40.0},
        {"lpf_2p high cutoff passes", FilterType::Lpf2p, 20000, 0, 1000, 0.0},
        {"lpf_2p cutoff above Nyquist passes", FilterType::Lpf2p, 30000, 0, 1000, 0.0},
        {"hpf_2p decade below: -40 dB", FilterType::Hpf2p, 1000, 0, 100, -40.0},
        {"hpf_2p passband", FilterType::Hpf2p, 1000, 0, 10000, 0.0},
        {"bpf_2p centre", FilterType::Bpf2p, 2000, 0, 2000, 0.0},
        {"bpf_2p decade below, Q 1: -20 dB", FilterType::Bpf2p, 2000, 0, 200, -20.0},
        {"brf_2p away from the notch", FilterType::Brf2p, 1000, 0, 100, 0.0},
        {"lpf_1p at cutoff: -3 dB", FilterType::Lpf1p, 1000, 0, 1000, -3.0},
        {"lpf_1p ignores resonance", FilterType::Lpf1p, 1000, 20, 1000, -3.0},
        {"lpf_1p decade above: about -20 dB", FilterType::Lpf1p, 1000, 0, 10000, -21.4},
        {"hpf_1p at cutoff: -3 dB", FilterType::Hpf1p, 1000, 0, 1000, -3.0},
        {"hpf_1p decade below: -20 dB", FilterType::Hpf1p, 1000, 0, 100, -20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double measured = toDb(measuredGain(c.type, c.cutoff, c.resonanceDb, c.probe));
        // The tangent in prototypeGain grows without limit towards Nyquist and turns negative
        // beyond it, so the reference cutoff stops at 23520 Hz. The 30000 Hz row depends on this.
        const double fc = std::min(c.cutoff, 0.49 * kRate);
        const double resonance = (c.type == FilterType::Lpf1p || c.type == FilterType::Hpf1p) ? 0.0 : c.resonanceDb;
        EXPECT_NEAR(measured, toDb(prototypeGain(c.type, fc, resonance, c.probe)), 0.05);
        // The wide tolerance leaves room for warping: the 500 Hz low pass probed at 5000 Hz really
        // sits near -40.6 dB, not -40.
        EXPECT_NEAR(measured, c.expectDb, 0.6);
    }
}

TEST(Filter, NotchRejectsItsCentre)
{
    // The prototype's gain is exactly 0 at the notch, which has no finite value in dB, so only an
    // upper limit can be checked.
    EXPECT_LT(toDb(measuredGain(FilterType::Brf2p, 1000, 0, 1000)), -50.0);
}

// Noise through each type at extreme settings: the output must stay finite and bounded.
TEST(Filter, StaysStableAtEveryCutoffAndResonance)
{
    // Zero, negative, infinite and NaN cutoffs are included because designFilter must turn each of
    // them into usable coefficients.
    const double cutoffs[] = {0.0, 1.0, 20.0, 1000.0, 0.45 * kRate, 0.5 * kRate, kRate, 1e9,
                              -100.0, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    const double resonances[] = {-100.0, 0.0, 20.0, 40.0, 100.0, std::numeric_limits<double>::quiet_NaN()};
    const FilterType types[] = {FilterType::Lpf1p, FilterType::Hpf1p, FilterType::Lpf2p,
                                FilterType::Hpf2p, FilterType::Bpf2p, FilterType::Brf2p};
    for (FilterType type : types)
        for (double cutoff : cutoffs)
            for (double res : resonances) {
                SCOPED_TRACE(std::to_string(static_cast<int>(type)) + " cutoff " + std::to_string(cutoff) +
                             " res " + std::to_string(res));
                const FilterDesign d = designFilter(kRate, cutoff, res);
                // A positive prewarped cutoff and damping: poles inside the unit circle.
                EXPECT_TRUE(std::isfinite(d.g) && d.g > 0.0);
                EXPECT_TRUE(std::isfinite(d.k) && d.k > 0.0);
                Filter filter;
                filter.prepare(kRate);
                filter.setType(type);
                filter.setParameters(cutoff, res);
                // Seeding inside the loops gives each combination the same noise, so a failure
                // depends on the settings alone and can be repeated.
                Random random(7);
                std::vector<float> buf(24000);
                for (float& x : buf) x = random.uniform() * 2.0f - 1.0f;
                // With null as the second channel, only one buffer is filtered.
                filter.process(buf.data(), nullptr, buf.size());
                float peak = 0.0f;
                for (float x : buf) {
                    // This check has to come before the peak: std::max(peak, NaN) returns peak, so
                    // a NaN would otherwise go unnoticed.
                    ASSERT_TRUE(std::isfinite(x));
                    peak = std::max(peak, std::fabs(x));
                }
                EXPECT_LT(peak, 1000.0f);
            }
}

// A cutoff thrown between its extremes every few samples, at full resonance, must not blow up.
TEST(Filter, StaysStableUnderFastCutoffModulation)
{
    for (FilterType type : {FilterType::Lpf2p, FilterType::Hpf2p, FilterType::Bpf2p, FilterType::Brf2p,
                            FilterType::Lpf1p}) {
        SCOPED_TRACE(static_cast<int>(type));
        Filter filter;
        filter.prepare(kRate);
        filter.setType(type);
        Random random(3);
        // 16 samples are a third of a millisecond, shorter than the cutoff glide, so the
        // coefficients keep moving and never settle.
        std::vector<float> buf(16);
        float peak = 0.0f;
        for (int block = 0; block < 6000; ++block) {
            filter.setParameters(block % 2 ? 20.0 : 0.49 * kRate, 40.0);
            for (float& x : buf) x = random.uniform() * 2.0f - 1.0f;
            filter.process(buf.data(), nullptr, buf.size());
            for (float x : buf) {
                ASSERT_TRUE(std::isfinite(x));
                peak = std::max(peak, std::fabs(x));
            }
        }
        EXPECT_LT(peak, 1000.0f);
    }
}

// A resonant filter swept fast around a sine near its cutoff, with jumps on top (an LFO plus a
// controller): direct-form sections pump energy under such modulation until they overflow; this
// structure must stay within the resonance's gain.
TEST(Filter, StaysBoundedUnderAudioRateModulationAtFullResonance)
{
    for (FilterType type : {FilterType::Lpf2p, FilterType::Hpf2p, FilterType::Bpf2p, FilterType::Brf2p}) {
        SCOPED_TRACE(static_cast<int>(type));
        Filter filter;
        filter.prepare(kRate);
        filter.setType(type);
        Random random(11);
        std::vector<float> buf(64);
        float peak = 0.0f;
        double jump = 1.0;
        for (std::size_t chunk = 0; chunk < 7500; ++chunk) {  // 10 s
            // Time is derived from the chunk index, not summed up, so the sine built from it below
            // stays continuous across chunks for the full 10 s.
            const double t = static_cast<double>(chunk * buf.size()) / kRate;
            // Every 256 samples, about 5.3 ms, the cutoff jumps to a random factor between 1/16
            // and 16.
            if (chunk % 4 == 0) jump = std::exp2(8.0 * random.uniform() - 4.0);
            // The sweep adds two octaves either way to the jump, so the requested cutoff can run
            // from about 7 Hz to about 28 kHz, past Nyquist. Updates come 750 times a second,
            // which gives the 100 Hz sweep 7.5 steps per cycle.
            filter.setParameters(441.0 * jump * std::exp2(2.0 * std::sin(2.0 * std::numbers::pi * 100.0 * t)), 40.0);
            for (std::size_t i = 0; i < buf.size(); ++i)
                buf[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 441.0 * (t + static_cast<double>(i) / kRate)));
            filter.process(buf.data(), nullptr, buf.size());
            for (float x : buf) {
                ASSERT_TRUE(std::isfinite(x)) << "at chunk " << chunk;
                peak = std::max(peak, std::fabs(x));
            }
        }
        // 40 dB of resonance is a gain of 100, so a unit sine may reach three times that before
        // the test fails.
        EXPECT_LT(peak, 300.0f) << "Q is 100";
    }
}

// A cutoff step glides over about a millisecond instead of jumping (no zipper clicks), then settles.
TEST(Filter, CutoffStepsGlide)
{
    Filter filter;
    filter.prepare(kRate);
    filter.setParameters(200.0, 0.0);
    const FilterDesign low = designFilter(kRate, 200.0, 0.0);
    EXPECT_DOUBLE_EQ(filter.current().g, low.g) << "the first setting after reset applies at once";

    const FilterDesign high = designFilter(kRate, 8000.0, 0.0);
    filter.setParameters(8000.0, 0.0);
    std::vector<float> buf(48, 0.0f);  // 1 ms
    filter.process(buf.data(), nullptr, buf.size());
    // Progress is measured on g, from 0 at the old cutoff to 1 at the new. An exponential glide
    // with a 1 ms time constant would stand at about 0.63 here.
    const double progress = (filter.current().g - low.g) / (high.g - low.g);
    EXPECT_GT(progress, 0.5);
    EXPECT_LT(progress, 0.75);
    buf.assign(960, 0.0f);  // 20 ms
    filter.process(buf.data(), nullptr, buf.size());
    // Exact equality means the glide must land on the target, not just come close to it.
    EXPECT_DOUBLE_EQ(filter.current().g, high.g);
}

// Switching the type restarts the filter, so no state of one design leaks into another.
TEST(Filter, TypeChangeClearsState)
{
    Filter filter;
    filter.prepare(kRate);
    filter.setParameters(1000.0, 0.0);
    std::vector<float> buf(100, 1.0f);
    filter.process(buf.data(), nullptr, buf.size());
    filter.setType(FilterType::Hpf2p);
    // Cutoff and resonance are the same as before, so only the type change can account for the
    // silence expected below.
    filter.setParameters(1000.0, 0.0);
    std::vector<float> silence(10, 0.0f);
    filter.process(silence.data(), nullptr, silence.size());
    // Exactly zero, because anything left from the 100 ones fed in earlier would ring on into the
    // silent input.
    for (float x : silence) EXPECT_EQ(x, 0.0f);
}

}  // namespace
}  // namespace plinth::engine
