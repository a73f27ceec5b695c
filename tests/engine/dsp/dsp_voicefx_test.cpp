/*
 * Tests a region's effect settings and the per-voice modulation they drive. Opcodes given as text
 * become a RegionFx, a voice starts from it, and its cutoff, pitch and gain are read chunk by
 * chunk while the test moves controllers and pressure. A voice needs prepare() before start(), and
 * beginChunk() before applyGain() on the same chunk. Expected values come from the opcodes' units:
 * cents for cutoff and pitch, decibels or percent for level.
 */
#include "OpcodeValues.h"
#include "RegionFx.h"
#include "VoiceFx.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace plinth::engine {
namespace {

constexpr double kRate = 48000.0;

RegionFx parse(const std::vector<std::pair<std::string, std::string>>& opcodes)
{
    RegionFx fx;
    // EXPECT rather than ASSERT, because an ASSERT can't be used in a function that returns a
    // value. The pairs are applied in the order given, and finalize() comes once, after the last.
    for (const auto& [name, value] : opcodes) EXPECT_TRUE(fx.applyOpcode(name, value)) << name;
    fx.finalize();
    return fx;
}

struct FxFixture : ::testing::Test {
    // Controllers run from 0 to 1 here, not 0 to 127. Tests write to this array, and control() is
    // called again for every chunk so that the change reaches the voice.
    std::array<float, kNumControllers> cc{};
    float aftertouch = 0;
    // GoogleTest builds a new fixture for each test, so the draws start from the same state every
    // time. Several starts within one test go on along the sequence.
    Random random{1};
    VoiceFx voice;

    ControlState control() const { return {cc.data(), aftertouch}; }
    void start(const RegionFx& fx, int key = 60, int velocity = 127)
    {
        voice.prepare(kRate);
        voice.start(fx, key, velocity, control(), random);
    }
    // Runs `seconds` of chunks and answers the pitch offset of the last one.
    float run(double seconds)
    {
        float pitch = 0;
        // The time is cut down to whole chunks; less than one chunk runs nothing and answers 0.
        for (int i = 0; i < static_cast<int>(seconds * kRate / VoiceFx::kChunk); ++i)
            pitch = voice.beginChunk(control(), VoiceFx::kChunk);
        return pitch;
    }
};

TEST_F(FxFixture, CutoffFollowsKeyVelocityControllersAndPressure)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> opcodes;
        int key, velocity;
        float cc1, pressure;
        double ratio;  // expected cutoff / 1000 Hz
    };
    // Offsets are in cents, and 1200 of them double the cutoff. Keytrack of 100 over the 12 keys
    // from 60 to 72 gives 1200, a ratio of 2; 2400 at a half-way controller also gives 1200; -1200
    // gives 0.5.
    const Case cases[] = {
        {"plain", {}, 60, 127, 0, 0, 1.0},
        {"keytrack 100 cents, an octave up", {{"fil_keytrack", "100"}}, 72, 127, 0, 0, 2.0},
        {"keycenter moves the pivot", {{"fil_keytrack", "100"}, {"fil_keycenter", "72"}}, 72, 127, 0, 0, 1.0},
        {"veltrack at full velocity", {{"fil_veltrack", "1200"}}, 60, 127, 0, 0, 2.0},
        {"veltrack at velocity 0", {{"fil_veltrack", "1200"}}, 60, 0, 0, 0, 1.0},
        {"cutoff_cc1 at full", {{"cutoff_cc1", "-1200"}}, 60, 127, 1, 0, 0.5},
        {"cutoff_oncc1 at half", {{"cutoff_oncc1", "2400"}}, 60, 127, 0.5f, 0, 2.0},
        {"channel pressure", {{"cutoff_chanaft", "2400"}}, 60, 127, 0, 1, 4.0},
        {"filter envelope at sustain", {{"fileg_depth", "1200"}, {"fileg_sustain", "100"}}, 60, 127, 0, 0, 2.0},
        {"filter envelope vel2depth", {{"fileg_vel2depth", "-1200"}, {"fileg_sustain", "100"}}, 60, 127, 0, 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opcodes = c.opcodes;
        opcodes.push_back({"cutoff", "1000"});
        const RegionFx fx = parse(opcodes);
        cc[1] = c.cc1;
        aftertouch = c.pressure;
        // The same voice serves all the cases, so start() must replace whatever the previous case
        // left. Controller and pressure are set first because start() is handed them too.
        start(fx, c.key, c.velocity);
        run(0.2);
        EXPECT_NEAR(voice.cutoffHz() / 1000.0, c.ratio, 1e-3);
    }
}

TEST_F(FxFixture, FilterEnvelopeSweepsTheCutoff)
{
    const RegionFx fx = parse({{"cutoff", "500"}, {"fileg_depth", "2400"}, {"fileg_attack", "0.1"},
                               {"fileg_sustain", "50"}, {"fileg_release", "0.2"}});
    start(fx);
    run(0.05);
    // Half of 2400 cents is one octave, so both this check and the sustain check expect 1000 Hz.
    // The tolerance is wider here because the cutoff is still moving and the time is cut to whole
    // chunks.
    EXPECT_NEAR(voice.cutoffHz(), 500.0 * std::exp2(0.5 * 2.0), 60.0) << "half way up the attack";
    run(0.5);
    EXPECT_NEAR(voice.cutoffHz(), 500.0 * std::exp2(0.5 * 2.0), 5.0) << "sustain at 50 %";
    voice.release();
    run(0.4);
    EXPECT_NEAR(voice.cutoffHz(), 500.0, 5.0) << "released back to the base cutoff";
}

TEST_F(FxFixture, PitchModulationSumsEnvelopeLfoAndTune)
{
    {
        const RegionFx fx = parse({{"pitcheg_depth", "1200"}, {"pitcheg_decay", "0.1"}, {"pitcheg_sustain", "25"}});
        start(fx);
        EXPECT_NEAR(run(0.5), 300.0f, 1.0f) << "pitch envelope at its sustain";
    }
    {
        const RegionFx fx = parse({{"pitchlfo_freq", "5"}, {"pitchlfo_depth", "100"}});
        start(fx);
        float lo = 0, hi = 0;
        int rising = 0;
        // Starting at 0 means an LFO that rises from zero is not counted at its first step. One
        // second at 5 Hz can then show 4 or 5 crossings, hence the tolerance of 1.
        float previous = 0;
        for (int i = 0; i < static_cast<int>(kRate / VoiceFx::kChunk); ++i) {  // one second
            const float p = voice.beginChunk(control(), VoiceFx::kChunk);
            lo = std::min(lo, p);
            hi = std::max(hi, p);
            rising += previous < 0 && p >= 0;
            previous = p;
        }
        EXPECT_NEAR(lo, -100.0f, 1.0f);
        EXPECT_NEAR(hi, 100.0f, 1.0f);
        EXPECT_NEAR(rising, 5, 1);
    }
    {
        // With controller 1 at 0 the LFO has no depth, which leaves the tune alone: 200 cents
        // times 0.5 is 100.
        const RegionFx fx = parse({{"pitchlfo_freq", "5"}, {"pitchlfo_depthcc1", "50"}, {"tune_oncc2", "200"}});
        cc[1] = 0;
        cc[2] = 0.5f;
        start(fx);
        EXPECT_NEAR(run(0.3), 100.0f, 0.01f) << "no LFO while its depth controller is at 0";
    }
}

// A controller jump reaches the gain as a linear ramp across the next chunk, never as a step.
TEST_F(FxFixture, ControllerGainChangesRampAcrossAChunk)
{
    const RegionFx fx = parse({{"gain_cc1", "-20"}, {"amplitude_oncc2", "100"}});
    cc[1] = 0;
    cc[2] = 1;
    start(fx);
    std::vector<float> gain;
    std::array<float, VoiceFx::kChunk> chunk{};
    auto render = [&](int chunks) {
        for (int i = 0; i < chunks; ++i) {
            voice.beginChunk(control(), VoiceFx::kChunk);
            // A chunk of ones turns into the gain itself, frame by frame.
            chunk.fill(1.0f);
            voice.applyGain(chunk.data(), VoiceFx::kChunk);
            gain.insert(gain.end(), chunk.begin(), chunk.end());
        }
    };
    render(10);
    EXPECT_NEAR(gain.back(), 1.0f, 1e-5f);
    cc[1] = 1;
    render(1);
    EXPECT_NEAR(gain.back(), 0.1f, 1e-5f) << "the new level at the chunk's end";
    // Half way from 1 to 0.1 is 0.55. The index 33 from the end is the middle of a 64-frame chunk,
    // so it has to follow any change of kChunk.
    EXPECT_NEAR(gain[gain.size() - 33], 0.55f, 0.02f) << "half way in the chunk's middle";
    float biggestStep = 0;
    // The gains of all chunks are joined in one vector, so this also catches a step at a chunk
    // boundary.
    for (std::size_t i = 1; i < gain.size(); ++i) biggestStep = std::max(biggestStep, std::fabs(gain[i] - gain[i - 1]));
    EXPECT_LT(biggestStep, 0.9f / VoiceFx::kChunk + 1e-4f) << "a step of 0.9 spread over the chunk";

    // Half of the 100 % amplitude on top of the -20 dB already in force: 0.5 * 0.1 = 0.05.
    cc[2] = 0.5f;
    render(80);
    EXPECT_NEAR(gain.back(), 0.05f, 1e-3f) << "amplitude_onccN scales the level";
}

TEST_F(FxFixture, AmplitudeLfoSwingsInDecibels)
{
    const RegionFx fx = parse({{"amplfo_freq", "4"}, {"amplfo_depth", "6"}, {"amplfo_delay", "0.1"}});
    start(fx);
    std::array<float, VoiceFx::kChunk> chunk{};
    // 1 is the gain without modulation. The 0.9 s after the delay hold 3.6 periods at 4 Hz, enough
    // to meet both extremes.
    float lo = 1, hi = 1;
    for (int i = 0; i < static_cast<int>(kRate / VoiceFx::kChunk); ++i) {
        voice.beginChunk(control(), VoiceFx::kChunk);
        chunk.fill(1.0f);
        voice.applyGain(chunk.data(), VoiceFx::kChunk);
        if (i < static_cast<int>(0.1 * kRate / VoiceFx::kChunk)) {
            ASSERT_EQ(chunk.back(), 1.0f) << "still in the delay";
        }
        lo = std::min(lo, chunk.back());
        hi = std::max(hi, chunk.back());
    }
    EXPECT_NEAR(20.0f * std::log10(hi), 6.0f, 0.05f);
    EXPECT_NEAR(20.0f * std::log10(lo), -6.0f, 0.05f);
}

TEST_F(FxFixture, StaticOffsetsFromKeytrackAndRandom)
{
    const RegionFx fx = parse({{"amp_keytrack", "-1"}, {"amp_keycenter", "c4"}});
    start(fx, 72);
    // Twelve keys above the centre at -1 dB per key. The voice works this out at start, so no
    // chunk has to run first.
    EXPECT_FLOAT_EQ(voice.staticGainDb(), -12.0f);
    EXPECT_FALSE(voice.modulates()) << "nothing to do per chunk";

    // This local hides the fixture's generator of the same name, but start() still draws from the
    // generator. The ranges are one-sided: from 0 up to the amount.
    const RegionFx random = parse({{"amp_random", "6"}, {"pitch_random", "50"}});
    float gainLo = 100, gainHi = -100, pitchLo = 100, pitchHi = -100;
    for (int i = 0; i < 200; ++i) {
        start(random);
        gainLo = std::min(gainLo, voice.staticGainDb());
        gainHi = std::max(gainHi, voice.staticGainDb());
        pitchLo = std::min(pitchLo, voice.staticPitchCents());
        pitchHi = std::max(pitchHi, voice.staticPitchCents());
    }
    EXPECT_GE(gainLo, 0.0f);
    EXPECT_LE(gainHi, 6.0f);
    EXPECT_GT(gainHi - gainLo, 4.0f) << "draws spread over the range";
    EXPECT_GE(pitchLo, 0.0f);
    EXPECT_LE(pitchHi, 50.0f);
    EXPECT_GT(pitchHi - pitchLo, 30.0f);
}

TEST(RegionFx, ParsesTriggersGroupsAndAliases)
{
    // The opcodes are read back without finalize(), so aliases, note names and limits have to be
    // resolved as each one is applied. The low and high bounds for controller 64 meet in one
    // trigger, while controller 1 gets only a high bound and keeps 0 as its low one. Note names
    // count c4 as 60, so c1 is 24 and d#1 is 27.
    RegionFx fx;
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"on_locc64", "100"}, {"on_hicc64", "127"}, {"on_hicc1", "10"}, {"sw_down", "c1"},
             {"sw_up", "25"}, {"sw_previous", "d#1"}, {"offby", "3"}, {"polyphony_group", "2"},
             {"off_mode", "normal"}, {"filtype", "hpf_1p"}, {"volume_oncc7", "-6"}, {"gain_cc7", "-12"},
             {"lobend", "-9000"}, {"fillfo_depth_oncc5", "300"}})
        EXPECT_TRUE(fx.applyOpcode(name, value)) << name;
    // A known prefix is not enough: the rest of the name has to match too.
    EXPECT_FALSE(fx.applyOpcode("fileg_bogus", "1"));
    EXPECT_FALSE(fx.applyOpcode("unrelated", "1"));
    ASSERT_EQ(fx.ccTriggers.size(), 2u);
    EXPECT_EQ(fx.ccTriggers[0].cc, 64);
    EXPECT_EQ(fx.ccTriggers[0].lo, 100);
    EXPECT_EQ(fx.ccTriggers[0].hi, 127);
    EXPECT_EQ(fx.ccTriggers[1].lo, 0);
    EXPECT_EQ(fx.ccTriggers[1].hi, 10);
    EXPECT_EQ(fx.swDown, 24);
    EXPECT_EQ(fx.swUp, 25);
    EXPECT_EQ(fx.swPrevious, 27);
    EXPECT_TRUE(fx.hasOffBy);
    EXPECT_EQ(fx.offBy, 3);
    EXPECT_EQ(fx.group, 2);
    EXPECT_EQ(fx.offMode, OffMode::Normal);
    EXPECT_EQ(fx.filType, FilterType::Hpf1p);
    // volume_oncc7 and gain_cc7 write the same entry, and the later value, -12, replaces -6.
    ASSERT_EQ(fx.gainCc.size(), 1u) << "aliases name one target";
    EXPECT_EQ(fx.gainCc[0].amount, -12.0f);
    EXPECT_EQ(fx.lobend, -8192);
    ASSERT_EQ(fx.fillfo.depthCc.size(), 1u);
    EXPECT_EQ(fx.fillfo.depthCc[0].cc, 5);
    // A filter type and an LFO depth are set, but without a cutoff there is no filter.
    EXPECT_FALSE(fx.hasFilter());

    for (auto [type, expected, filtered] : std::vector<std::tuple<std::string, FilterType, bool>>{
             {"lpf_4p", FilterType::Lpf2p, true}, {"hpf_6p", FilterType::Hpf2p, true},
             {"bpf_1p", FilterType::Bpf2p, true}, {"brf_2p_sv", FilterType::Brf2p, true},
             {"peq", FilterType::Lpf2p, false}, {"comb", FilterType::Lpf2p, false}}) {
        SCOPED_TRACE(type);
        RegionFx f;
        // The cutoff is given in every case, so the type alone decides whether there is a filter.
        // Steeper slopes map to the two-pole type of their family.
        f.applyOpcode("cutoff", "500");
        f.applyOpcode("fil_type", type);
        EXPECT_EQ(f.hasFilter(), filtered) << "families we do not render stay unfiltered";
        if (filtered) {
            EXPECT_EQ(f.filType, expected);
        }
    }

    EXPECT_TRUE(fx.applyOpcode("off_by", "-1"));
    EXPECT_FALSE(fx.hasOffBy) << "-1 clears off_by";
    // This works on the triggers parsed above: the one for controller 64 goes, although its high
    // bound was set separately, and the one for controller 1 stays.
    EXPECT_TRUE(fx.applyOpcode("on_locc64", "-1"));
    EXPECT_EQ(fx.ccTriggers.size(), 1u) << "-1 removes the trigger";
}

}  // namespace
}  // namespace plinth::engine
