// Measured output of controller, velocity, random, filter, envelope and LFO opcodes, and of the
// resampling quality that the oversampling factor selects.
#include "EngineTestSupport.h"

#include "dsp/SignalMeasure.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace enginetest;
using plinth::engine::testing::fitSine;

namespace {

// Channel pressure through the (deprecated) API call the module makes.
void pressure(sfz::Sfizz& synth, int value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    synth.aftertouch(0, value);
#pragma GCC diagnostic pop
}

// Converts an amplitude ratio, so 0.5 gives -6.02 dB. A gain of 0 gives minus infinity, which no
// EXPECT_NEAR can match; callers that expect silence or a zero gain must handle it before
// converting.
double db(double gain) { return 20.0 * std::log10(gain); }

// ramp.wav: 2 s rising from 0 to 1, so that the output shows the read position.
void writeRamp(Rig& rig)
{
    std::vector<float> rising(96000);
    for (size_t i = 0; i < rising.size(); ++i)
        rising[i] = static_cast<float>(i) / 96000.0f;
    writeWav(rig.dir / "ramp.wav", {rising});
}

// Steady level of the left output, a while after the note started.
float level(Rig& rig, int key = 60, int velocity = 127)
{
    rig.synth.noteOn(0, key, velocity);
    // 9600 frames are 0.2 s at 48 kHz. Only the second half is measured, which leaves the first
    // 0.1 s for the start of the note and for control smoothing to settle.
    const Stereo out = rig.play(9600);
    // Silences the note so that its tail can't add to the next measurement made on the same rig.
    rig.synth.allSoundOff();
    // On dc.wav the RMS equals the magnitude of the constant output, so it reads the gain
    // directly. The sign is lost.
    return static_cast<float>(rms(out.left, 4800, 9600));
}

} // namespace

// Each case is measured as a ratio to a plain region on the same rig, so the default volume, CC7
// and pan gains cancel and only the effect of the opcodes remains.
TEST(Controllers, LevelsFromVelocityCurveKeytrackAndControllers)
{
    struct Case {
        const char* name;
        std::string opcodes;
        std::vector<std::pair<int, int>> ccs;
        int key, velocity;
        double expectDb; // against the same region with no opcodes, key 60, velocity 127
    };
    // Some expectations worked out: with a curve point of 1 at velocity 64, velocity 32 lies
    // halfway up and gives 0.5, or -6.02 dB. Key 60 around centre 62 at 2 dB per key gives -4 dB.
    // Key 127 around centre 0 at 12 dB per key would be 1524 dB, so the 48 dB limit shows. That
    // case needs pitch_keytrack=0: at about 48 times the speed, the 96000 frames of dc.wav would
    // run out after some 2000 output frames, before level() starts measuring.
    const Case cases[] = {
        {"velcurve point at 64", "amp_velcurve_64=1", {}, 60, 32, db(0.5)},
        {"velcurve reaches its points", "amp_velcurve_64=1", {}, 60, 64, 0.0},
        {"velcurve replaces the default law", "amp_velcurve_1=0.25 amp_velcurve_127=0.25", {}, 60, 127, db(0.25)},
        {"amp_keytrack below the centre", "amp_keytrack=-1", {}, 66, 127, -6.0},
        {"amp_keycenter moves the pivot", "amp_keytrack=2 amp_keycenter=62", {}, 60, 127, -4.0},
        {"amp_keytrack boosts by 48 dB at most", "amp_keytrack=12 amp_keycenter=0 pitch_keytrack=0", {}, 127, 127, 48.0},
        {"gain_cc at full", "gain_cc1=-20", {{1, 127}}, 60, 127, -20.0},
        {"gain_oncc at half", "gain_oncc1=-12", {{1, 64}}, 60, 127, -12.0 * 64 / 127},
        {"volume_oncc alias", "volume_oncc2=6", {{2, 127}}, 60, 127, 6.0},
        {"gain_cc at 0 does nothing", "gain_cc1=-20", {{1, 0}}, 60, 127, 0.0},
        {"amplitude_oncc scales", "amplitude_oncc1=50", {{1, 127}}, 60, 127, db(0.5)},
        {"amplitude_cc at 0 silences", "amplitude_cc1=100", {{1, 0}}, 60, 127, -200.0},
    };
    Rig rig;
    ASSERT_TRUE(rig.load("<region> sample=dc.wav\n"));
    // Taken at key 60 and velocity 127, the defaults of level(), before any case changes a
    // controller.
    const double reference = level(rig);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(rig.load("<region> sample=dc.wav " + c.opcodes + "\n"));
        // Puts controllers 0 to 3 at zero so that a value sent by an earlier case can't leak into
        // this one. CC7 must stay untouched, because it scales the reference as well.
        for (int n = 0; n < 4; ++n)
            rig.synth.cc(0, n, 0);
        for (auto [number, value] : c.ccs)
            rig.synth.cc(0, number, value);
        const double measured = level(rig, c.key, c.velocity);
        // Expectations below -150 dB stand for silence. The logarithm of a zero level is no use
        // for a tolerance check, so the raw level is compared instead.
        if (c.expectDb < -150)
            EXPECT_LT(measured, 1e-6);
        else
            EXPECT_NEAR(db(measured / reference), c.expectDb, 0.05);
    }
}

TEST(Controllers, PanAndTuneFollowTheirControllers)
{
    Rig rig;
    // CC1 pans, CC2 raises the pitch by 1200 cents and CC3 lowers it by the same amount, so 441 Hz
    // becomes 882 Hz and then returns to 441 Hz once both are at full.
    ASSERT_TRUE(rig.load("<region> sample=sine.wav pan_oncc1=100 tune_oncc2=1200 pitch_oncc3=-1200\n"));
    rig.synth.cc(0, 1, 127);
    rig.synth.cc(0, 2, 127);
    rig.synth.noteOn(0, 60, 127);
    // The note reads 48000 source frames here at double speed and about 24000 more in the second
    // render, which stays within the 96000 frames of sine.wav.
    Stereo out = rig.play(24000);
    EXPECT_LT(peak(out.left, 4800), 1e-3f) << "panned hard right";
    EXPECT_GT(peak(out.right, 4800), 0.15f);
    // Pitch is read from the right channel because the pan has emptied the left one.
    EXPECT_NEAR(frequency(out.right, 48000, 4800, 24000), 882.0, 2.0);
    // Sent while the note sounds, so this checks that a held voice follows the controller. The
    // measurement again skips 4800 frames to let the change settle.
    rig.synth.cc(0, 3, 127);
    out = rig.play(24000);
    EXPECT_NEAR(frequency(out.right, 48000, 4800, 24000), 441.0, 1.0) << "tune and pitch controllers add";
}

// A controller swept one step at a time reaches the output as a smooth ramp, not as steps.
TEST(Controllers, SweepsMakeNoZipperNoise)
{
    for (const char* opcode : {"gain_cc1=-24", "amplitude_oncc1=100", "pan_oncc1=100"}) {
        SCOPED_TRACE(opcode);
        Rig rig;
        ASSERT_TRUE(rig.load(std::string("<region> sample=dc.wav ") + opcode + "\n"));
        rig.synth.cc(0, 1, 0);
        rig.synth.noteOn(0, 60, 127);
        std::vector<float> out;
        for (int value = 0; value <= 127; ++value) {
            rig.synth.cc(0, 1, value);
            const Stereo block = rig.play(64, 64);
            out.insert(out.end(), block.left.begin(), block.left.end());
        }
        float biggestStep = 0;
        for (size_t i = 4800; i < out.size(); ++i)
            biggestStep = std::max(biggestStep, std::fabs(out[i] - out[i - 1]));
        EXPECT_LT(biggestStep, 1e-4f) << "a stepped control would jump by several times 1e-4";
        EXPECT_GT(std::fabs(out.back() - out[4800]), 0.01f) << "the sweep moved the level";
    }
}

TEST(Controllers, RandomOpcodesSpreadEachNote)
{
    Rig rig;
    writeRamp(rig);
    ASSERT_TRUE(rig.load("<region> key=60 sample=dc.wav amp_random=6\n"
                         "<region> key=61 sample=sine.wav pitch_random=100\n"
                         "<region> key=62 sample=ramp.wav offset_random=48000 pitch_keytrack=0\n"
                         "<region> key=63 sample=dc.wav delay_random=0.05\n"));
    auto spread = [&rig](int key, auto measure) {
        double lo = 1e9, hi = -1e9;
        for (int i = 0; i < 12; ++i) {
            rig.synth.noteOn(0, key, 127);
            const Stereo out = rig.play(9600);
            rig.synth.allSoundOff();
            const double v = measure(out);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return std::pair{lo, hi};
    };
    const auto [gainLo, gainHi] = spread(60, [](const Stereo& o) { return db(rms(o.left, 4800, 9600) / kDefaultDcLevel); });
    EXPECT_GE(gainLo, -0.01);
    EXPECT_LE(gainHi, 6.01);
    EXPECT_GT(gainHi - gainLo, 1.0);
    const auto [pitchLo, pitchHi] = spread(61, [](const Stereo& o) { return 1200.0 * std::log2(frequency(o.left, 48000, 200, 9600) / 441.0); });
    EXPECT_GE(pitchLo, -1.0);
    EXPECT_LE(pitchHi, 101.0);
    EXPECT_GT(pitchHi - pitchLo, 20.0);
    const auto [offsetLo, offsetHi] = spread(62, [](const Stereo& o) { return o.left[0] / (kDefaultDcLevel / 0.5) * 96000.0; });
    EXPECT_GE(offsetLo, -10.0);
    EXPECT_LE(offsetHi, 48010.0);
    EXPECT_GT(offsetHi - offsetLo, 4800.0);
    const auto [delayLo, delayHi] = spread(63, [](const Stereo& o) { return static_cast<double>(onset(o.left)); });
    EXPECT_GE(delayLo, 0.0);
    EXPECT_LE(delayHi, 2400.0);
    EXPECT_GT(delayHi - delayLo, 240.0);
}

TEST(Controllers, ChannelPressureReachesItsTargets)
{
    Rig rig;
    // 4800 cents move the cutoff from 100 Hz to 1600 Hz. The 441 Hz tone goes from roughly 26 dB
    // down to almost unchanged, so the 20 dB check has some room.
    ASSERT_TRUE(rig.load("<region> key=60 sample=sine.wav cutoff=100 cutoff_chanaft=4800\n"
                         "<region> key=62 sample=sine.wav pitch_keytrack=0 pitchlfo_freq=1 pitchlfo_depthchanaft=100\n"));
    rig.synth.noteOn(0, 60, 127);
    const float closed = peak(rig.play(9600).left, 4800);
    pressure(rig.synth, 127);
    const float open = peak(rig.play(9600).left, 4800);
    EXPECT_GT(db(open / closed), 20.0) << "cutoff 100 Hz opened four octaves by pressure";
    rig.synth.allSoundOff();

    // Pressure is still at 127 from the first half; without this reset the vibrato would already
    // be running during the still reading.
    pressure(rig.synth, 0);
    rig.synth.noteOn(0, 62, 127);
    Stereo out = rig.play(48000);
    const double still = frequency(out.left, 48000, 4800, 9600);
    EXPECT_NEAR(still, 441.0, 0.5);
    pressure(rig.synth, 127);
    out = rig.play(48000);
    double lo = 1e9, hi = 0;
    // Overlapping windows of 50 ms hold about 22 periods of the tone and are short against the 1 s
    // LFO cycle, so each reads a nearly momentary pitch. The full second covers one whole cycle.
    for (size_t from = 0; from + 2400 <= out.left.size(); from += 1200) {
        const double f = frequency(out.left, 48000, from, from + 2400);
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    // The full swing is 200 cents; asking for 150 allows for averaging within a window and for the
    // pressure change settling.
    EXPECT_GT(hi / lo, std::pow(2.0, 150.0 / 1200.0)) << "vibrato of +-100 cents under full pressure";
}

// Gains of lpf/hpf/bpf/brf at a few cutoffs, read off sines of known pitch, against the
// bilinear transform of the analogue prototypes (Q = 10^(resonance/20)).
TEST(Filters, FrequencyResponseAtSeveralCutoffs)
{
    struct Case {
        const char* type;
        double cutoff, resonance;
        int key; // 441 Hz at 60
    };
    const Case cases[] = {
        {"lpf_2p", 1000, 0, 60}, {"lpf_2p", 1000, 0, 84}, {"lpf_2p", 1000, 0, 96}, {"lpf_2p", 441, 12, 60},
        {"lpf_2p", 8000, 0, 96}, {"lpf_2p", 250, 0, 72}, {"hpf_2p", 2000, 0, 60}, {"hpf_2p", 2000, 0, 96},
        {"bpf_2p", 882, 0, 72}, {"bpf_2p", 882, 0, 48}, {"brf_2p", 882, 0, 60}, {"lpf_1p", 441, 0, 60},
        {"lpf_1p", 441, 0, 96}, {"hpf_1p", 3528, 0, 60},
    };
    for (const Case& c : cases) {
        // Key 72 gives 882 Hz, key 96 gives 3528 Hz and key 48 gives 220.5 Hz.
        const double f = 441.0 * std::pow(2.0, (c.key - 60) / 12.0);
        SCOPED_TRACE(std::string(c.type) + " cutoff " + std::to_string(c.cutoff) + " at " + std::to_string(f) + " Hz");
        Rig rig;
        ASSERT_TRUE(rig.load("<region> sample=sine.wav\n"));
        rig.synth.noteOn(0, c.key, 127);
        // The same key without a filter is the reference, so engine gain and any loss from
        // resampling cancel in the ratio.
        const Stereo dry = rig.play(19200);
        ASSERT_TRUE(rig.load("<region> sample=sine.wav fil_type=" + std::string(c.type) + " cutoff=" +
                             std::to_string(c.cutoff) + " resonance=" + std::to_string(c.resonance) + "\n"));
        rig.synth.noteOn(0, c.key, 127);
        const Stereo wet = rig.play(19200);
        const double gain = fitSine(wet.left.data(), 9600, 19200, f, 48000).amplitude /
                            fitSine(dry.left.data(), 9600, 19200, f, 48000).amplitude;

        // Frequency relative to the cutoff after the bilinear transform's warping; it is exactly 1
        // when the tone sits on the cutoff.
        const double w = std::tan(kPi * f / 48000) / std::tan(kPi * c.cutoff / 48000);
        const double q = std::pow(10.0, c.resonance / 20.0);
        // Magnitude of the two-pole denominator 1 - w^2 + jw/Q. At w = 1 it is 1/Q, so lpf_2p with
        // resonance 12 has a gain of Q = 3.98, or 12 dB, on its cutoff.
        const double den = std::hypot(1 - w * w, w / q);
        const std::string t = c.type;
        const double expected = t == "lpf_2p" ? 1 / den : t == "hpf_2p" ? w * w / den : t == "bpf_2p" ? w / q / den
                              : t == "brf_2p" ? std::fabs(1 - w * w) / den : t == "lpf_1p" ? 1 / std::hypot(1, w)
                                                                                        : w / std::hypot(1, w);
        // The notch on its centre has an expected gain near 0; the floor of 1e-5 keeps the
        // expected value at -100 dB or above instead of minus infinity.
        EXPECT_NEAR(db(gain), db(std::max(expected, 1e-5)), 0.1);
    }
}

TEST(Filters, KeytrackVeltrackAndControllerMoveTheCutoff)
{
    struct Case {
        const char* name;
        std::string opcodes;
        int key, velocity, cc1;
    };
    // Each case puts the cutoff on the played pitch, where lpf_2p at resonance 0 has unity gain.
    const Case cases[] = {
        {"keytrack", "cutoff=441 fil_keytrack=100", 72, 127, 0},
        {"keycenter", "cutoff=882 fil_keytrack=100 fil_keycenter=72", 72, 127, 0},
        {"veltrack", "cutoff=441 fil_veltrack=1200", 72, 127, 0},
        {"cutoff_oncc", "cutoff=220.5 cutoff_oncc1=2400", 72, 127, 127},
        {"filter envelope sustain", "cutoff=441 fileg_depth=1200 fileg_sustain=100", 72, 127, 0},
    };
    // Every case should land the cutoff on 882 Hz, the pitch of key 72: 441 Hz plus 1200 cents,
    // 220.5 Hz plus 2400 cents, or 882 Hz left where it is because the key equals the key centre.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.load("<region> sample=sine.wav " + c.opcodes + " resonance=12\n"));
        rig.synth.cc(0, 1, c.cc1);
        rig.synth.noteOn(0, c.key, c.velocity);
        const Stereo out = rig.play(19200);
        const double f = 441.0 * std::pow(2.0, (c.key - 60) / 12.0);
        // The sine peaks at 0.5, the same value as the constant in dc.wav, so kDefaultDcLevel is
        // also its unfiltered output amplitude.
        const double gain = fitSine(out.left.data(), 9600, 19200, f, 48000).amplitude / kDefaultDcLevel;
        // The resonance makes the check sensitive: a cutoff left at 441 Hz would put the 882 Hz
        // tone nearly 10 dB below unity instead of 12 dB above.
        EXPECT_NEAR(db(gain), 12.0, 0.3) << "resonance peak sits on the played pitch";
    }
}

TEST(Envelopes, PitchAndFilterEnvelopesAndLfosShapeTheSound)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> key=60 sample=sine.wav pitcheg_depth=1200 pitcheg_hold=0.05 pitcheg_decay=0.05\n"
                         "<region> key=61 sample=sine.wav pitch_keytrack=0 cutoff=100 fileg_depth=4800 fileg_hold=0.1\n"
                         "<region> key=62 sample=dc.wav amplfo_freq=4 amplfo_depth=6\n"
                         "<region> key=63 sample=sine.wav pitch_keytrack=0 pitchlfo_freq=2 pitchlfo_depth=100 pitchlfo_delay=0.5\n"));
    rig.synth.noteOn(0, 60, 127);
    Stereo out = rig.play(48000);
    // The hold lasts 0.05 s, or 2400 frames, so a window ending at 1920 sees the raised pitch
    // alone. Hold and decay are over by frame 4800, long before the next window.
    EXPECT_NEAR(frequency(out.left, 48000, 0, 1920), 882.0, 2.0) << "an octave up at the start";
    EXPECT_NEAR(frequency(out.left, 48000, 24000, 48000), 441.0, 0.5) << "back at the sustain level 0";
    rig.synth.allSoundOff();

    rig.synth.noteOn(0, 61, 127);
    out = rig.play(24000);
    // The 0.1 s hold ends at frame 4800. The first window lies inside it with the cutoff raised to
    // 1600 Hz, the second well after the cutoff has fallen back to 100 Hz.
    EXPECT_GT(db(peak(out.left, 1200, 4000) / peak(out.left, 19200, 24000)), 20.0) << "open during the hold only";
    rig.synth.allSoundOff();

    rig.synth.noteOn(0, 62, 127);
    out = rig.play(48000);
    float lo = 1, hi = 0;
    // A constant sample turns the output into the LFO's gain curve, and one second holds four
    // cycles. The scan includes frame 0, so a fade-in from silence would pull the minimum down and
    // fail the check.
    for (size_t i = 0; i < out.left.size(); ++i) {
        lo = std::min(lo, out.left[i]);
        hi = std::max(hi, out.left[i]);
    }
    EXPECT_NEAR(db(hi / kDefaultDcLevel), 6.0, 0.1);
    EXPECT_NEAR(db(lo / kDefaultDcLevel), -6.0, 0.1);
    rig.synth.allSoundOff();

    rig.synth.noteOn(0, 63, 127);
    out = rig.play(96000);
    EXPECT_NEAR(frequency(out.left, 48000, 0, 24000), 441.0, 0.5) << "still during the delay";
    double fLo = 1e9, fHi = 0;
    // Begins half a second after the LFO delay ends and covers two cycles of 2 Hz in 50 ms
    // windows.
    for (size_t from = 48000; from + 2400 <= 96000; from += 2400) {
        const double f = frequency(out.left, 48000, from, from + 2400);
        fLo = std::min(fLo, f);
        fHi = std::max(fHi, f);
    }
    EXPECT_NEAR(1200.0 * std::log2(fHi / 441.0), 100.0, 10.0);
    EXPECT_NEAR(1200.0 * std::log2(fLo / 441.0), -100.0, 10.0);
}

TEST(Oversampling, FactorAnswersAndKeepsInvalidValuesOut)
{
    sfz::Sfizz synth;
    EXPECT_EQ(synth.getOversamplingFactor(), 1);
    // The setter answers true only when the factor really changes, so repeating the current value
    // is false just like an invalid one. The getter tells the two apart below.
    EXPECT_FALSE(synth.setOversamplingFactor(1)) << "unchanged";
    EXPECT_TRUE(synth.setOversamplingFactor(4));
    EXPECT_FALSE(synth.setOversamplingFactor(4));
    for (int bad : {0, 3, 16, -2}) {
        EXPECT_FALSE(synth.setOversamplingFactor(bad));
        EXPECT_EQ(synth.getOversamplingFactor(), 4);
    }
    EXPECT_TRUE(synth.setOversamplingFactor(8));
    EXPECT_TRUE(synth.setOversamplingFactor(1));
}

// Sines recorded at 44.1 kHz and played a fifth up at 48 kHz: every higher factor leaves less of
// the interpolation images and keeps the pitch.
TEST(Oversampling, HigherFactorsRejectImagesBetterAtTheSamePitch)
{
    for (double sourceHz : {3000.0, 8000.0}) {
        Rig rig;
        // The rate in the header must match the 44100 Hz used to generate the sine, or the
        // expected pitch would be off.
        writeWav(rig.dir / "high.wav", {sine(sourceHz, 44100, 44100)}, WavSpec{44100});
        ASSERT_TRUE(rig.load("<region> sample=high.wav pitch_keycenter=60\n"));
        const double expectedHz = sourceHz * std::pow(2.0, 7.0 / 12.0);
        // Low enough that factor 1 passes the comparison; after that each factor must beat the one
        // before by 10 dB.
        double previous = -1e9;
        for (int factor : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::to_string(sourceHz) + " Hz, factor " + std::to_string(factor));
            // The result is ignored because factor 1 is already set on a fresh engine and answers
            // false.
            rig.synth.setOversamplingFactor(factor);
            rig.synth.noteOn(0, 67, 127);
            const Stereo out = rig.play(24000);
            rig.synth.allSoundOff();
            const double rejection = fitSine(out.left.data(), 2400, 24000, expectedHz, 48000).rejectionDb();
            std::printf("%.0f Hz source, oversampling %d: image rejection %.1f dB\n", sourceHz, factor, rejection);
            EXPECT_GT(rejection, previous + 10.0);
            previous = rejection;
            EXPECT_NEAR(frequency(out.left, 48000, 2400, 24000), expectedHz, 1.0);
        }
        EXPECT_GT(previous, 120.0);
    }
}

// Every extreme at once: cutoffs swept past Nyquist and down to nothing at full resonance,
// pitch thrown octaves by envelopes, LFOs and controllers. The output stays finite and within
// what the gains allow (resonance 40 dB and amplfo 10 dB on a 0.13 signal: about 60).
TEST(Filters, ExtremeModulationStaysFiniteAndBounded)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> sample=sine.wav loop_mode=loop_continuous resonance=40 cutoff=20 fil_keytrack=1200"
                         " fileg_depth=12000 fileg_attack=0.05 fileg_decay=0.05 fillfo_freq=100 fillfo_depth=1200"
                         " cutoff_cc1=9600 cutoff_chanaft=-9600 pitcheg_depth=12000 pitcheg_decay=0.1"
                         " pitchlfo_freq=100 pitchlfo_depth=1200 tune_oncc1=9600 amplfo_freq=100 amplfo_depth=10"
                         " pan_oncc3=200\n"
                         "<region> sample=sine.wav fil_type=hpf_2p cutoff=100000 resonance=40 fileg_depth=-12000"
                         " fileg_sustain=100\n"));
    for (int factor : {1, 8}) {
        rig.synth.setOversamplingFactor(factor);
        for (int key : {0, 60, 127}) {
            rig.synth.noteOn(0, key, 127);
            for (int block = 0; block < 40; ++block) {
                // Cycles through controllers 1, 2 and 3 with values that jump around the range:
                // block 1 sends 37 to CC2 and block 4 sends 148 % 128 = 20 to CC1.
                rig.synth.cc(0, 1 + block % 3, (block * 37) % 128);
                pressure(rig.synth, (block * 53) % 128);
                const Stereo out = rig.play(256);
                // Must come before the peak check, because peak() skips NaN: std::max keeps its
                // first argument when the comparison with NaN is false.
                ASSERT_TRUE(allFinite(out.left) && allFinite(out.right)) << "key " << key << " block " << block;
                ASSERT_LT(peak(out.left) + peak(out.right), 1000.0f);
            }
            rig.synth.allSoundOff();
        }
    }
}

// A loop over whole periods of a sine is seamless: reading across the seam, the taps before the
// loop start come from the loop's end, so every setting keeps its image rejection there.
TEST(Oversampling, LoopSeamsStaySeamless)
{
    Rig rig;
    WavSpec spec;
    spec.rate = 44100;
    spec.loopStart = 0;
    // The end is inclusive, so 0 to 4399 is 4400 frames. At 44100 Hz a 441 Hz sine takes exactly
    // 100 frames per period, which makes the wrap continuous.
    spec.loopEnd = 4399; // 44 periods of 100 frames
    writeWav(rig.dir / "loop.wav", {sine(441.0, 44100, 4400)}, spec);
    ASSERT_TRUE(rig.load("<region> sample=loop.wav pitch_keycenter=60 loop_mode=loop_continuous\n"));
    // One semitone up makes the source step about 0.973 frames, so reads fall between samples and
    // need interpolation. The 48000 output frames cover some 46700 source frames and cross the
    // seam about ten times.
    const double expectedHz = 441.0 * std::pow(2.0, 1.0 / 12.0);
    for (int factor : {1, 2, 4, 8}) {
        SCOPED_TRACE(factor);
        rig.synth.setOversamplingFactor(factor);
        rig.synth.noteOn(0, 61, 127);
        const Stereo out = rig.play(48000);
        rig.synth.allSoundOff();
        // A tap read from before the sample instead of the loop's end costs Hermite about 25 dB.
        EXPECT_GT(fitSine(out.left.data(), 4800, 48000, expectedHz, 48000).rejectionDb(), 95.0);
    }
}

// A bend event part way into a block glides there from the block's start, linearly in cents:
// read through a rising ramp sample, each output frame's step is the playback rate.
TEST(Controllers, BendGlidesInCentsToItsEventFromTheBlockStart)
{
    Rig rig;
    writeRamp(rig);
    ASSERT_TRUE(rig.load("<region> sample=ramp.wav bend_up=1200 bend_down=-100\n"));
    rig.synth.pitchWheel(0, -8192);
    rig.synth.noteOn(0, 60, 127);
    const Stereo first = rig.play(1024, 1024);
    rig.synth.pitchWheel(512, 8191);
    const Stereo glide = rig.play(1024, 1024);
    // Playback rate at a frame: the output's step there over its step at 100 cents down.
    const double unit = (first.left[900] - first.left[100]) / 800.0;
    auto rate = [&](size_t k) { return (glide.left[k + 8] - glide.left[k]) / 8.0 / unit * std::pow(2.0, -100.0 / 1200.0); };
    auto centsAt = [](double k) { return -100.0 + 1300.0 * k / 512.0; };
    for (size_t k : {64, 256, 448})
        EXPECT_NEAR(1200.0 * std::log2(rate(k)), centsAt(k + 4.0), 40.0) << "frame " << k;
    EXPECT_NEAR(rate(700), 2.0, 0.01) << "at the full bend from the event on";
}

// `_stepccN` moves a target in whole steps (positive amounts only, as the reference engine
// does; never volume), `_smoothccN` glides it in a straight line over its time, and `bend_step`
// steps the bend toward 0.
TEST(Controllers, StepsAndGlidesShapeTheirTargets)
{
    struct Case {
        const char* name;
        std::string opcodes;
        int cc1;
        double expectedDb; // level against the plain region
    };
    const double amp80 = 20.0 * std::log10(0.6), amp80Unstepped = 20.0 * std::log10(80.0 / 127.0);
    const Case cases[] = {
        {"amplitude in steps of 20 %", "amplitude_oncc1=100 amplitude_stepcc1=20", 80, amp80},
        {"amplitude without steps", "amplitude_oncc1=100", 80, amp80Unstepped},
        {"volume takes no steps", "volume_oncc1=-12 volume_stepcc1=5", 127, -12.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.load("<region> sample=dc.wav " + c.opcodes + "\n"));
        rig.synth.cc(0, 1, c.cc1);
        const double db = 20.0 * std::log10(level(rig) / kDefaultDcLevel);
        EXPECT_NEAR(db, c.expectedDb, 0.05);
    }

    // A glide of 10 ms: half way in dB after 5 ms, there after 10 ms.
    Rig rig;
    ASSERT_TRUE(rig.load("<region> sample=dc.wav volume_oncc1=-12 volume_smoothcc1=10\n"));
    rig.synth.noteOn(0, 60, 127);
    rig.play(1024);
    rig.synth.cc(0, 1, 127);
    const Stereo out = rig.play(1024);
    EXPECT_NEAR(db(out.left[239] / kDefaultDcLevel), -6.0, 0.5);
    EXPECT_NEAR(db(out.left[600] / kDefaultDcLevel), -12.0, 0.01);

    Rig bent;
    ASSERT_TRUE(bent.load("<region> sample=sine.wav bend_up=1000 bend_down=-1000 bend_step=100\n"));
    for (const auto& [wheel, cents] : {std::pair{3000, 300.0}, std::pair{-3000, -300.0}}) {
        bent.synth.pitchWheel(0, wheel);
        bent.synth.noteOn(0, 60, 127);
        const Stereo tone = bent.play(24000);
        bent.synth.allSoundOff();
        EXPECT_NEAR(1200.0 * std::log2(frequency(tone.left, 48000, 1000, 24000) / 441.0), cents, 2.0) << wheel;
    }
}

// A step far finer than any target's unit would overflow the division into steps and throw
// non-finite values into the output while its controller glides: it plays as no step.
TEST(Controllers, AStepTooFineToHearIsNoStep)
{
    const std::string targets = "pan_oncc1=100 width_oncc1=-100 tune_oncc1=1200 cutoff_oncc1=2400";
    auto render = [](const std::string& opcodes) {
        Rig rig;
        EXPECT_TRUE(rig.load("<region> sample=sine.wav fil_type=lpf_2p cutoff=2000 " + opcodes + "\n"));
        rig.synth.noteOn(0, 60, 127);
        rig.synth.cc(100, 1, 100);
        rig.synth.cc(200, 1, 20);
        return rig.play(1024);
    };
    const Stereo plain = render(targets);
    const Stereo fine = render(targets + " pan_stepcc1=1e-40 width_stepcc1=1e-40 tune_stepcc1=1e-30 cutoff_stepcc1=1e-40");
    ASSERT_TRUE(allFinite(fine.left) && allFinite(fine.right));
    for (size_t i = 0; i < plain.left.size(); ++i) {
        ASSERT_EQ(fine.left[i], plain.left[i]) << "frame " << i;
        ASSERT_EQ(fine.right[i], plain.right[i]) << "frame " << i;
    }
}

// A voice keeps nothing of the note it played before: a stepped tuning that was between steps
// when that note ended leaves no pitch offset on the next note the voice plays.
TEST(Controllers, ANewNoteStartsWithoutTheLastNotesSteppedTuning)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> key=60 sample=sine.wav end=1263 tune_oncc1=1200 tune_stepcc1=100\n"
                         "<region> key=62 sample=sine.wav pitch_keytrack=0 bend_smooth=10\n"));
    rig.synth.noteOn(0, 60, 127);
    rig.play(1024, 1024);
    rig.synth.cc(900, 1, 127); // gliding up through 300 cents when the sample ends at 1264
    rig.play(1024, 1024);
    ASSERT_EQ(rig.synth.getNumActiveVoices(), 0);
    rig.synth.noteOn(0, 62, 127);
    const Stereo tone = rig.play(24000);
    EXPECT_NEAR(1200.0 * std::log2(frequency(tone.left, 48000, 1000, 24000) / 441.0), 0.0, 1.0);
}
