// Crossfades, numbered LFOs, the pedal's controller and threshold, controller start offsets and
// the program range: levels and timing read off the rendered output.
#include "EngineTestSupport.h"

#include "Lfo.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

TEST(Crossfades, VelocityKeyAndControllerFadesSetTheLevel)
{
    // dc.wav at velocity 127 with its amp_veltrack off plays at kDefaultDcLevel times the fade.
    struct Case {
        const char* name;
        std::string opcodes;
        int key, velocity, cc1;
        float gain;
    };
    // Each expected gain is the position inside the fade range. Velocity 30 in 20..60 gives (30 -
    // 20) / 40 = 0.25, which the gain curve uses as it is and the default curve turns into its
    // square root, 0.5. Fade-outs count from the upper end: key 66 between c4 = 60 and c5 = 72
    // gives (72 - 66) / 12 = 0.5.
    const Case cases[] = {
        {"velocity fade in, below", "xfin_lovel=20 xfin_hivel=60", 60, 20, 0, 0.0f},
        {"velocity fade in, equal power", "xfin_lovel=20 xfin_hivel=60", 60, 30, 0, std::sqrt(0.25f)},
        {"velocity fade in, linear", "xfin_lovel=20 xfin_hivel=60 xf_velcurve=gain", 60, 30, 0, 0.25f},
        {"velocity fade out, above", "xfout_lovel=90 xfout_hivel=120", 60, 120, 0, 0.0f},
        {"velocity fade out, inside", "xfout_lovel=90 xfout_hivel=120", 60, 100, 0, std::sqrt(20.0f / 30.0f)},
        {"defaults keep full level", "", 60, 127, 0, 1.0f},
        {"key fade in, linear", "xfin_lokey=50 xfin_hikey=60 xf_keycurve=gain", 55, 127, 0, 0.5f},
        {"key fade out, note names", "xfout_lokey=c4 xfout_hikey=c5", 66, 127, 0, std::sqrt(0.5f)},
        {"controller fade in", "xfin_locc1=20 xfin_hicc1=80 xf_cccurve=gain", 60, 127, 35, 0.25f},
        {"controller fade out", "xfout_locc1=20 xfout_hicc1=80", 60, 127, 80, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.load("<region> sample=dc.wav amp_veltrack=0 pitch_keytrack=0 " + c.opcodes + "\n"));
        rig.synth.cc(0, 1, c.cc1);
        rig.synth.noteOn(0, c.key, c.velocity);
        Stereo out = rig.play(4800);
        // The factors 0.7071 and sqrt(2) cancel to about 1, so the expected level is
        // kDefaultDcLevel times the fade.
        EXPECT_NEAR(peak(out.left, 2400), kDefaultDcLevel * 0.7071f * c.gain * std::sqrt(2.0f), 2e-3f);
    }
}

TEST(Crossfades, ControllerFadeFollowsTheControllerWhileTheNotePlays)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> sample=dc.wav xfin_locc1=0 xfin_hicc1=127 xf_cccurve=gain\n"));
    rig.synth.cc(0, 1, 0);
    rig.synth.noteOn(0, 60, 127);
    EXPECT_LT(peak(rig.play(2400).left), 1e-6f) << "silent but started";
    // No second note-on follows, so the level can only come from the voice that began silent. A
    // region dropped at note-on for having zero gain would fail here.
    rig.synth.cc(0, 1, 127);
    EXPECT_NEAR(peak(rig.play(4800).left, 2400), kDefaultDcLevel, 2e-3f);
}

TEST(NumberedLfos, WavesHaveTheirShapes)
{
    struct Case {
        plinth::engine::LfoWave wave;
        float at[4]; // phases 1/8, 3/8, 5/8, 7/8
    };
    using W = plinth::engine::LfoWave;
    // The parabolic sine gives 0.75 where a true sine would give 0.707: phase 1/8 is a quarter of
    // the way through the half wave, and 4 * 0.25 * 0.75 = 0.75. The square and pulse waves go
    // between 1 and 0, not 1 and -1. The ramps are straight lines, 2 * phase - 1 when rising.
    const Case cases[] = {
        {W::Triangle, {0.5f, 0.5f, -0.5f, -0.5f}},
        {W::Sine, {0.75f, 0.75f, -0.75f, -0.75f}}, // parabolic halves
        {W::Square, {1, 1, 0, 0}},
        {W::Pulse75, {1, 1, 1, 0}},
        {W::Pulse25, {1, 0, 0, 0}},
        {W::RampUp, {-0.75f, -0.25f, 0.25f, 0.75f}},
        {W::RampDown, {0.75f, 0.25f, -0.25f, -0.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.wave));
        plinth::engine::Lfo lfo;
        lfo.prepare(800.0);
        // At 800 frames a second a 1 Hz cycle takes 800 frames, so each advance of 200 is a
        // quarter cycle. Starting at phase 1/8 keeps the readings midway between the quarter
        // points, where the square and pulse waves jump and rounding could pick either side.
        lfo.start(1.0f, 0.0f, 0.0f, 0.125f, c.wave);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(lfo.peek(), c.at[i], 1e-5f) << "phase " << (2 * i + 1) << "/8";
            lfo.advance(200);
        }
    }
}

TEST(NumberedLfos, ANegativeFrequencyRunsTheWaveBackwards)
{
    // A rising ramp at 800 Hz sampling: a quarter cycle at -1 Hz is 200 frames.
    plinth::engine::Lfo lfo;
    lfo.prepare(800.0);
    lfo.start(-1.0f, 0.0f, 0.0f, 0.125f, plinth::engine::LfoWave::RampUp);
    EXPECT_NEAR(lfo.peek(), -0.75f, 1e-5f);
    float out[200];
    // 200 frames at -1 Hz move the phase by -1/4, so 1/8 becomes -1/8, which must wrap to 7/8.
    // There the ramp reads 2 * 7/8 - 1 = 0.75.
    lfo.process(out, 200); // frame by frame, back through 0 to phase 7/8
    EXPECT_NEAR(lfo.peek(), 0.75f, 1e-4f);
    // The new frequency must keep the current phase: 300 frames at -2 Hz are -3/4 of a cycle,
    // taking 7/8 to 1/8.
    lfo.setFrequency(-2.0f);
    lfo.advance(300); // skipping ahead, back through 0 again to phase 1/8
    EXPECT_NEAR(lfo.peek(), -0.75f, 1e-4f);
}

TEST(NumberedLfos, TargetsMoveLevelPanAndPitch)
{
    // A 1 Hz triangle from phase 0 peaks a quarter second in and bottoms out at three quarters.
    Rig rig;
    // Each region has its own key, so a note sounds one LFO target alone.
    ASSERT_TRUE(rig.load("<region> sample=dc.wav key=60 lfo1_freq=1 lfo1_volume=6\n"
                         "<region> sample=dc.wav key=62 lfo2_freq=1 lfo2_pan=100\n"
                         "<region> sample=dc.wav key=64 lfo3_freq=1 lfo3_amplitude_oncc1=100\n"
                         "<region> sample=sine.wav key=66 pitch_keycenter=66 lfo4_freq=1 lfo4_delay=0.5 lfo4_pitch=1200\n"));
    // Returns left at the LFO's top and bottom, then right at the same two frames, 12000 and 36000
    // being 0.25 s and 0.75 s at 48 kHz. Single samples are read instead of peaks so that a
    // negative level stays visible. Sound is cut first so an earlier note cannot add to the
    // reading.
    auto levelsAt = [&](int key, int cc1) {
        Rig& r = rig;
        r.synth.allSoundOff();
        r.synth.cc(0, 1, cc1);
        r.synth.noteOn(0, key, 127);
        Stereo out = r.play(48000);
        return std::array<float, 4>{out.left[12000], out.left[36000], out.right[12000], out.right[36000]};
    };
    const float level = kDefaultDcLevel;
    auto vol = levelsAt(60, 0);
    EXPECT_NEAR(vol[0], level * 2.0f, level * 0.02f) << "+6 dB at the top";
    EXPECT_NEAR(vol[1], level / 2.0f, level * 0.02f) << "-6 dB at the bottom";
    auto pan = levelsAt(62, 0);
    EXPECT_NEAR(pan[0], 0.0f, level * 0.02f) << "hard right at the top";
    // A centred pan puts 0.7071 of the power-preserving gain on each side, so a hard pan raises
    // the remaining side by sqrt(2) over the centred level.
    EXPECT_NEAR(pan[2], level * std::sqrt(2.0f), level * 0.03f);
    EXPECT_NEAR(pan[3], 0.0f, level * 0.02f) << "hard left at the bottom";
    auto amp = levelsAt(64, 127);
    EXPECT_NEAR(amp[0], level, level * 0.02f) << "full depth through the controller";
    EXPECT_NEAR(amp[1], -level, level * 0.02f) << "the amplitude target multiplies, sign included";
    EXPECT_NEAR(levelsAt(64, 0)[0], 0.0f, level * 0.02f) << "no depth without the controller";

    rig.synth.allSoundOff();
    rig.synth.noteOn(0, 66, 127);
    Stereo out = rig.play(48000);
    EXPECT_NEAR(frequency(out.left, 48000, 2400, 21600), 441.0, 1.0) << "still during the delay";
    // The LFO starts after 24000 frames of delay and peaks at 36000, the middle of this window. At
    // the window's edges the triangle is down to 0.8, or 960 cents, so the average stays below a
    // full octave and the bound is 1.8, not 2.
    EXPECT_GT(frequency(out.left, 48000, 33600, 38400), 441.0 * 1.8) << "an octave up at the top";
}

TEST(Pedal, SustainControllerAndThresholdComeFromTheFile)
{
    struct Case {
        const char* name;
        std::string opcodes;
        int cc, value;
        bool held;
    };
    // The last case moves only CC 1, which is not its pedal, so the note is held by whatever value
    // CC 11 starts with.
    const Case cases[] = {
        {"any value above 0 holds by default", "", 64, 1, true},
        {"0 releases", "", 64, 0, false},
        {"below sustain_lo releases", "sustain_lo=40", 64, 39, false},
        {"at sustain_lo holds", "sustain_lo=40", 64, 40, true},
        {"another pedal controller", "sustain_cc=67", 67, 127, true},
        {"CC 64 is no pedal then", "sustain_cc=67", 64, 127, false},
        {"a pedal held by its initial value", "sustain_cc=11", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.load("<region> sample=dc.wav ampeg_release=0.01 " + c.opcodes + "\n"));
        rig.synth.noteOn(0, 60, 127);
        // The controller changes after the note starts and before its note-off at frame 20, so the
        // pedal state is settled when the key is released.
        rig.synth.cc(10, c.cc, c.value);
        rig.synth.noteOff(20, 60, 0);
        Stereo out = rig.play(9600);
        // A 0.01 s release is 480 frames, so a note that was not held is long gone by frame 4800.
        EXPECT_EQ(peak(out.left, 4800) > 0.5f * kDefaultDcLevel, c.held);
    }
}

TEST(Playback, ControllerOffsetsAndProgramRange)
{
    Rig rig;
    std::vector<float> ramp(48000);
    // Each sample's value encodes its own index, so the first output frame tells where playback
    // began: 1000 + 12700 = 13700 with CC 1 at full.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 48000.0f;
    writeWav(rig.dir / "ramp.wav", {ramp});
    ASSERT_TRUE(rig.load("<region> sample=ramp.wav key=60 offset=1000 offset_oncc1=12700\n"
                         "<region> sample=dc.wav key=62 hiprog=10\n"
                         "<region> sample=dc.wav key=64 loprog=1\n"
                         "<region> sample=dc.wav key=65 delay=0.01 delay_oncc1=0.09\n"));
    // CC 1 stays at 127 for the whole test; the delay check at the end relies on it as well, 0.01
    // + 0.09 = 0.1 s or 4800 frames.
    rig.synth.cc(0, 1, 127);
    rig.synth.noteOn(0, 60, 127);
    const float gain = kDefaultDcLevel / 0.5f;
    EXPECT_NEAR(rig.play(256).left[0], gain * 13700.0f / 48000.0f, 1e-3f) << "offset plus the controller's frames";
    rig.synth.allSoundOff();
    rig.synth.noteOn(0, 62, 127);
    EXPECT_GT(peak(rig.play(2400).left), 0.5f * kDefaultDcLevel) << "program 0 inside 0..10";
    rig.synth.noteOn(0, 64, 127);
    // Key 62 is released so its tail is over by frame 4800; anything heard after that would have
    // to come from key 64.
    rig.synth.noteOff(0, 62, 0);
    EXPECT_LT(peak(rig.play(9600).left, 4800), 1e-6f) << "program 0 is below loprog=1";
    rig.synth.allSoundOff();
    rig.synth.noteOn(0, 65, 127);
    EXPECT_EQ(onset(rig.play(9600).left), 4800) << "delay plus the controller's seconds";
}

TEST(Filters, SecondFilterFiltersAfterTheFirstAndFollowsItsController)
{
    // A 441 Hz sine through a high-pass at 4 kHz is nearly gone; the controller brings the
    // cutoff four octaves down, below the tone. A low-pass first filter alone leaves it.
    struct Case {
        const char* name;
        std::string opcodes;
        int cc1;
        bool passes;
    };
    // Both passing cases lower the cutoff by 4800 cents, from 4000 to 250 Hz: one through the
    // controller, the other through key 60 lying 48 semitones under the centre 108 at 100 cents a
    // key. In the series case the first filter lets the tone through, so filters run side by side
    // would leave it audible.
    const Case cases[] = {
        {"high-pass far above the tone", "cutoff2=4000 fil2_type=hpf_2p", 0, false},
        {"controller moves it below", "cutoff2=4000 fil2_type=hpf_2p cutoff2_oncc1=-4800", 127, true},
        {"in series with the first", "cutoff=8000 cutoff2=4000 fil2_type=hpf_2p", 0, false},
        {"key tracking from its centre", "cutoff2=4000 fil2_type=hpf_2p fil2_keytrack=100 fil2_keycenter=108", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.load("<region> sample=sine.wav pitch_keytrack=0 " + c.opcodes + "\n"));
        rig.synth.cc(0, 1, c.cc1);
        rig.synth.noteOn(0, 60, 127);
        const float level = peak(rig.play(9600).left, 4800);
        if (c.passes)
            EXPECT_GT(level, 0.8f * kDefaultDcLevel);
        else
            EXPECT_LT(level, 0.05f * kDefaultDcLevel);
    }
}

TEST(Envelopes, DynamicEnvelopeFollowsItsReleaseControllerWhileReleasing)
{
    // Released with a 2 s release (CC 1 at 127), then CC 1 drops to 0 (a 0.1 s release): only with
    // ampeg_dynamic=1 does the tail shorten; the sustain level stays as the note started.
    for (bool dynamic : {false, true}) {
        SCOPED_TRACE(dynamic ? "dynamic" : "fixed at note start");
        Rig rig;
        ASSERT_TRUE(rig.load(std::string("<region> sample=dc.wav ampeg_sustain=50 ampeg_sustain_oncc1=50 ampeg_release=0.1 "
                                         "ampeg_release_oncc1=1.9 ampeg_dynamic=") +
                             (dynamic ? "1" : "0") + "\n"));
        rig.synth.cc(0, 1, 127);
        rig.synth.noteOn(0, 60, 127);
        // Frame 2400 falls inside the next play call, after the note has started with its sustain
        // at 50 + 50 = 100 percent. A sustain that followed the controller would drop to half and
        // fail the check below.
        rig.synth.cc(2400, 1, 0);
        EXPECT_NEAR(peak(rig.play(4800).left, 3600), kDefaultDcLevel, 0.02f * kDefaultDcLevel) << "sustain as started";
        rig.synth.noteOff(0, 60, 0);
        rig.play(2400);
        // The reading begins 2400 + 9000 = 11400 frames after the note-off, about 0.24 s: past the
        // end of a 0.1 s release, but early in a 2 s one.
        const float after = peak(rig.play(9600).left, 9000);
        if (dynamic)
            EXPECT_LT(after, 1e-3f * kDefaultDcLevel);
        else
            EXPECT_GT(after, 0.3f * kDefaultDcLevel);
    }
}
