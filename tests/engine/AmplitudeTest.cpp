// Output levels: global volume, volume and amplitude opcodes, pan law, stereo width and
// position, the velocity curve and the default CC7/CC10/CC11 links.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// Measures the gain of the output path by playing a constant sample, so that one output frame
// shows the product of all the gains. levelsOf loads a single region, starts key 60 and reads both
// channels; the tests compare them with levels worked out from the formulas, or with
// kDefaultDcLevel for a note at the default settings.
constexpr float kGlobal = 0.4286f; // the default global volume, -7.36 dB

struct Levels {
    float left, right;
};

// Reads frame 512 of 1024, away from the start of the note. A failed load gives -1 on both sides,
// which no expected level can match, so the caller's comparison fails without a separate check.
Levels levelsOf(Rig& rig, const std::string& region, int velocity = 127)
{
    if (!rig.load("<region> key=60 " + region + "\n"))
        return {-1, -1};
    rig.synth.noteOn(0, 60, velocity);
    Stereo out = rig.play(1024);
    return {out.left[512], out.right[512]};
}

} // namespace

TEST(Amplitude, LevelsAndConstantPowerPanLaw)
{
    struct Case {
        const char* name;
        std::string opcodes;
        float left, right;
    };
    // The level at the default controller 7 value of 100, about 0.62. The plain case therefore
    // expects 0.5 * 0.4286 * 0.62, or about 0.133.
    const float cc7 = std::pow(100.0f / 127.0f, 2.0f);
    const float s2 = std::sqrt(2.0f);
    // The angle runs from 0 at pan -100 to a quarter turn at 100, and the factor sqrt(2) makes the
    // centre exactly 1. At -50 the gains are about 1.307 left and 0.541 right; at -100 they are
    // 1.414 and 0.
    auto panL = [s2](float pan) { return s2 * std::cos((pan / 100.0f + 1.0f) * 0.7853982f); };
    auto panR = [s2](float pan) { return s2 * std::sin((pan / 100.0f + 1.0f) * 0.7853982f); };
    // Most cases set volume_oncc7=0 to take the controller 7 factor out of the sum. At width 50
    // the left output is 0.4 * 0.92388 + 0.1 * 0.38268, about 0.408, and the right about 0.245,
    // both before the global volume.
    const Case cases[] = {
        {"defaults: global volume and the CC7 link", "", 0.5f * kGlobal * cc7, 0.5f * kGlobal * cc7},
        {"file uses CC7: link dropped", "volume_oncc7=0", 0.5f * kGlobal, 0.5f * kGlobal},
        {"pan -100", "volume_oncc7=0 pan=-100", 0.5f * kGlobal * panL(-100), 0.0f},
        {"pan -50", "volume_oncc7=0 pan=-50", 0.5f * kGlobal * panL(-50), 0.5f * kGlobal * panR(-50)},
        {"pan 50", "volume_oncc7=0 pan=50", 0.5f * kGlobal * panL(50), 0.5f * kGlobal * panR(50)},
        {"pan 100", "volume_oncc7=0 pan=100", 0.0f, 0.5f * kGlobal * panR(100)},
        {"volume in dB", "volume=-6", 0.5f * kGlobal * cc7 * 0.501187f, 0.5f * kGlobal * cc7 * 0.501187f},
        {"volume above +6 dB", "volume=12", 0.5f * kGlobal * cc7 * 3.98107f, 0.5f * kGlobal * cc7 * 3.98107f},
        {"amplitude in percent", "amplitude=50", 0.25f * kGlobal * cc7, 0.25f * kGlobal * cc7},
        {"stereo as recorded", "sample=st.wav volume_oncc7=0", 0.4f * kGlobal, 0.1f * kGlobal},
        // Width sets each channel at a constant-power angle: 0 puts both at the centre.
        {"stereo width 0 folds to mono", "sample=st.wav volume_oncc7=0 width=0", 0.5f * 0.70711f * kGlobal,
         0.5f * 0.70711f * kGlobal},
        {"stereo width 50", "sample=st.wav volume_oncc7=0 width=50", (0.4f * 0.92388f + 0.1f * 0.38268f) * kGlobal,
         (0.4f * 0.38268f + 0.1f * 0.92388f) * kGlobal},
        {"stereo width -100 swaps sides", "sample=st.wav volume_oncc7=0 width=-100", 0.1f * kGlobal, 0.4f * kGlobal},
        {"stereo position -100", "sample=st.wav volume_oncc7=0 position=-100", 0.4f * kGlobal * s2, 0.0f},
        {"stereo pan is a balance", "sample=st.wav volume_oncc7=0 pan=100", 0.0f, 0.1f * kGlobal * s2},
        // Pan weighs the channels before the width pass spreads them: the weighted left channel
        // reaches the right output too.
        {"stereo pan before width", "sample=st.wav volume_oncc7=0 pan=-50 width=50",
         (0.4f * panL(-50) * 0.92388f + 0.1f * panR(-50) * 0.38268f) * kGlobal,
         (0.4f * panL(-50) * 0.38268f + 0.1f * panR(-50) * 0.92388f) * kGlobal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Different levels on the two sides, so that a swap, a fold to mono or a lost channel each
        // gives its own result.
        writeWav(rig.dir / "st.wav", {constant(0.4f, 4800), constant(0.1f, 4800)});
        // A later sample opcode in the same region replaces dc.wav, which is how the stereo cases
        // select st.wav.
        Levels l = levelsOf(rig, "sample=dc.wav " + c.opcodes);
        EXPECT_NEAR(l.left, c.left, 1e-4f);
        EXPECT_NEAR(l.right, c.right, 1e-4f);
    }
}

TEST(Amplitude, VelocityCurveFollowsAmpVeltrack)
{
    struct Case {
        const char* name;
        std::string opcodes;
        int velocity;
        float gain; // relative to velocity 127 at the default curve
    };
    // With c the curve's value and t the tracking as a fraction, the gain is 1 - t * (1 - c) for
    // positive t and 1 - |t| * c for negative t. At velocity 64 c is about 0.254, so 50 % gives
    // 0.627, -100 % gives 0.746 and -50 % gives 0.873.
    const Case cases[] = {
        {"default curve at 64", "", 64, std::pow(64.0f / 127.0f, 2.0f)},
        {"default curve at 1", "", 1, std::pow(1.0f / 127.0f, 2.0f)},
        {"no velocity tracking", "amp_veltrack=0", 20, 1.0f},
        {"half tracking", "amp_veltrack=50", 64, 1.0f - 0.5f * (1.0f - std::pow(64.0f / 127.0f, 2.0f))},
        {"inverted: loudest note is silent", "amp_veltrack=-100", 127, 0.0f},
        {"inverted at 64", "amp_veltrack=-100", 64, 1.0f - std::pow(64.0f / 127.0f, 2.0f)},
        {"half inverted at 64", "amp_veltrack=-50", 64, 1.0f - 0.5f * std::pow(64.0f / 127.0f, 2.0f)},
        // A custom curve goes through amp_veltrack as the default one does.
        {"custom curve at half tracking", "amp_velcurve_64=0.1 amp_veltrack=50", 64, 1.0f - 0.5f * 0.9f},
        {"custom curve inverted", "amp_velcurve_64=0.1 amp_veltrack=-100", 64, 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Levels l = levelsOf(rig, "sample=dc.wav " + c.opcodes, c.velocity);
        // The tolerance is a thousandth of the full level, not of the expected one, so the silent
        // case works too.
        EXPECT_NEAR(l.left, kDefaultDcLevel * c.gain, 1e-3f * kDefaultDcLevel);
    }
}

TEST(Amplitude, Cc10PansUnlessTheFileUsesIt)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> key=60 sample=dc.wav\n"));
    // Controller 10 at 0 means hard left, where the pan law gives the left side sqrt(2) and the
    // right side nothing.
    rig.synth.cc(0, 10, 0);
    rig.synth.noteOn(0, 60, 127);
    Stereo left = rig.play(1024);
    EXPECT_NEAR(left.left[512], kDefaultDcLevel * std::sqrt(2.0f), 1e-4f);
    EXPECT_NEAR(left.right[512], 0.0f, 1e-4f);

    ASSERT_TRUE(rig.load("<region> key=60 sample=dc.wav pan_oncc10=0\n"));
    rig.synth.noteOn(0, 60, 127);
    Stereo centred = rig.play(1024);
    // The sides are compared with each other, so the check rests on the pan position and not on
    // the level.
    EXPECT_NEAR(centred.left[512], centred.right[512], 1e-6f);
}
