// Controller curves, the controller forms of envelopes, velocity tracking, width and levels, the
// header-level trims and the extended controller sources, each measured against the plain opcode
// it must equal.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// A note held for 0.3 s and released, rendered for 0.6 s after `ccs` were sent.
Stereo playNote(Rig& rig, const std::vector<std::pair<int, int>>& ccs, int key = 60, int velocity = 127)
{
    // The controllers go out at the same delay as the note but ahead of it, so that values read
    // once at the start of a voice, such as a sample offset, already have them.
    for (auto [number, value] : ccs)
        rig.synth.cc(0, number, value);
    rig.synth.noteOn(0, key, velocity);
    Stereo out = rig.play(14400);
    rig.synth.noteOff(0, key, 64);
    Stereo tail = rig.play(14400);
    // The tail is joined to the held part, so one comparison covers the attack, the sustain and
    // the release.
    out.left.insert(out.left.end(), tail.left.begin(), tail.left.end());
    out.right.insert(out.right.end(), tail.right.begin(), tail.right.end());
    return out;
}

// Largest difference between two renders, relative to the larger peak.
double relativeDifference(const Stereo& a, const Stereo& b)
{
    // Both renders must be equally long, since the index runs over a.left alone. playNote always
    // gives 28800 frames.
    double diff = 0;
    for (size_t i = 0; i < a.left.size(); ++i) {
        diff = std::max(diff, static_cast<double>(std::fabs(a.left[i] - b.left[i])));
        diff = std::max(diff, static_cast<double>(std::fabs(a.right[i] - b.right[i])));
    }
    const double p = std::max({peak(a.left), peak(a.right), peak(b.left), peak(b.right)});
    // Two silent renders have no peak to divide by and differ by 0, which the cases with
    // amplitude=0 rely on. If only one is silent the result is 1.
    return p > 0 ? diff / p : diff;
}

} // namespace

TEST(ControllerForms, EqualThePlainOpcodeTheyAddUpTo)
{
    struct Case {
        const char* name;
        std::string controlled;
        std::vector<std::pair<int, int>> ccs;
        // An empty string means the bare region, for cases where the controlled form should come
        // out at the opcode's default.
        std::string plain;
        int velocity = 127;
    };
    const std::string stereo = "sample=st.wav ";
    // Each controller value is chosen so the curve gives a simple factor. Curve 1 maps 0 to -1, so
    // pan_oncc1=100 equals pan=-100; curves 2 and 6 map 0 to 1; curves 4 and 5 map 127 to 1, so
    // 1200 cents on a cutoff of 300 make 600. Offsets add to the plain value before clamping: a
    // sustain of 100 plus 80 stays at 100. Velocity 64 as a source is 64 / 127, or 50.3937 %, and
    // key 60 with a depth of 127 gives 60 %.
    const Case cases[] = {
        {"pan through the bipolar curve", "pan_oncc1=100 pan_curvecc1=1", {{1, 0}}, "pan=-100"},
        {"pan through the inverted bipolar curve", "pan_oncc1=100 pan_curvecc3=1 pan_curvecc1=3", {{1, 0}}, "pan=100"},
        {"amplitude through x^2 beyond 100 %", "amplitude_oncc1=400 amplitude_curvecc1=4", {{1, 127}}, "amplitude=400"},
        {"volume through the inverted curve", "volume_oncc1=-12 volume_curvecc1=2", {{1, 0}}, "volume=-12"},
        {"tune through sqrt(1 - x)", "tune_oncc1=700 tune_curvecc1=6", {{1, 0}}, "tune=700"},
        {"cutoff through sqrt(x)", "cutoff=300 cutoff_oncc1=1200 cutoff_curvecc1=5", {{1, 127}}, "cutoff=600"},
        {"a <curve> header", "amplitude_oncc1=100 amplitude_curvecc1=9\n<curve> curve_index=9 v064=0.25", {{1, 64}},
         "amplitude=25"},
        {"an undefined curve is linear", "amplitude_oncc1=100 amplitude_curvecc1=33", {{1, 127}}, ""},
        {"curve before its amount, at group level", "<group> amplitude_curvecc1=4 <region> sample=dc.wav amplitude_oncc1=100",
         {{1, 0}}, "amplitude=0"},
        {"LFO depth through the inverted curve", "amplfo_freq=5 amplfo_depthcc1=6 amplfo_depth_curvecc1=2", {{1, 0}},
         "amplfo_freq=5 amplfo_depth=6"},
        {"numbered LFO depth through a curve", "lfo1_freq=5 lfo1_volume_oncc1=6 lfo1_volume_curvecc1=2", {{1, 0}},
         "lfo1_freq=5 lfo1_volume=6"},
        {"start offset through a curve", "offset_oncc1=1000 offset_curvecc1=2", {{1, 0}}, "offset=1000"},
        {"ampeg release", "ampeg_release_oncc1=1", {{1, 127}}, "ampeg_release=1"},
        {"ampeg release, v1 spelling", "ampeg_release=2 ampeg_releasecc1=-1", {{1, 127}}, "ampeg_release=1"},
        {"ampeg attack", "ampeg_attack_oncc1=0.2", {{1, 127}}, "ampeg_attack=0.2"},
        {"ampeg delay", "ampeg_delay_oncc1=0.1", {{1, 127}}, "ampeg_delay=0.1"},
        {"ampeg hold", "ampeg_hold_oncc1=0.1 ampeg_decay=0.1 ampeg_sustain=20", {{1, 127}},
         "ampeg_hold=0.1 ampeg_decay=0.1 ampeg_sustain=20"},
        {"ampeg decay", "ampeg_decay_oncc1=0.2 ampeg_sustain=10", {{1, 127}}, "ampeg_decay=0.2 ampeg_sustain=10"},
        {"ampeg sustain through a curve", "ampeg_sustain_oncc1=-50 ampeg_sustain_curvecc1=2", {{1, 0}},
         "ampeg_sustain=50"},
        {"ampeg sustain held to 0..100", "ampeg_sustain_oncc1=80", {{1, 127}}, ""},
        {"ampeg start", "ampeg_start_oncc1=50 ampeg_attack=0.1", {{1, 127}}, "ampeg_start=50 ampeg_attack=0.1"},
        {"fileg attack", "cutoff=200 fileg_depth=2400 fileg_attack_oncc1=0.1", {{1, 127}},
         "cutoff=200 fileg_depth=2400 fileg_attack=0.1"},
        {"pitcheg decay", "pitcheg_depth=1200 pitcheg_decay_oncc1=0.2", {{1, 127}}, "pitcheg_depth=1200 pitcheg_decay=0.2"},
        {"amp_veltrack", "amp_veltrack_oncc1=-100", {{1, 127}}, "amp_veltrack=0", 40},
        {"amp_veltrack through a curve", "amp_veltrack=0 amp_veltrack_oncc1=100 amp_veltrack_curvecc1=2", {{1, 0}}, "",
         40},
        {"width", stereo + "width_oncc1=-100", {{1, 127}}, stereo + "width=0"},
        {"width through x^2", stereo + "width=0 width_oncc1=50 width_curvecc1=4", {{1, 127}}, stereo + "width=50"},
        {"position", stereo + "position=-20 position_oncc1=70", {{1, 127}}, stereo + "position=50"},
        {"position through the bipolar curve, held to -100", stereo + "position_oncc1=150 position_cc1=150 position_curvecc1=1",
         {{1, 0}}, stereo + "position=-100"},
        {"group_volume", "group_volume=-6", {}, "volume=-6"},
        {"the three trims add up", "global_volume=-3 master_volume=-2 group_volume=-1 volume=1", {}, "volume=-5"},
        {"the amplitude trims multiply", "global_amplitude=50 master_amplitude=50 group_amplitude=200", {}, "amplitude=50"},
        {"velocity as a source", "amp_veltrack=0 amplitude_oncc131=100", {}, "amp_veltrack=0 amplitude=50.3937", 64},
        {"key number as a source", "amplitude_oncc133=127", {}, "amplitude=60"},
        {"a note source seen by the controller crossfades", "amp_veltrack=0 xfin_locc131=0 xfin_hicc131=127 xf_cccurve=gain",
         {}, "amp_veltrack=0 amplitude=50.3937", 64},
        {"gate: no other key down", "amplitude_oncc134=100", {}, "amplitude=0"},
        {"pitch bend and pressure start at rest", "amplitude=50 pan_oncc128=100 amplitude_oncc129=100", {}, "amplitude=0"},
    };
    Rig rig;
    // Sines of different pitch and level on the two sides, so that any error in how width or
    // position mixes them shows as a different waveform.
    writeWav(rig.dir / "st.wav", {sine(441.0, 48000, 96000), sine(662.0, 48000, 96000, 0.3)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = "<region> sample=dc.wav ";
        // An entry that opens with a header brings its own region line; the others are appended to
        // a region on dc.wav. A sample opcode in the entry comes later on the line and so replaces
        // dc.wav.
        ASSERT_TRUE(rig.load((c.controlled[0] == '<' ? "" : base) + c.controlled + "\n"));
        // Velocity goes to both renders alike, so only the opcodes differ between them.
        const Stereo controlled = playNote(rig, c.ccs, 60, c.velocity);
        for (auto [number, value] : c.ccs)
            rig.synth.cc(0, number, 0); // the plain version must not depend on them
        ASSERT_TRUE(rig.load(base + c.plain + "\n"));
        const Stereo plain = playNote(rig, {}, 60, c.velocity);
        // The limit is 0.2 % of the larger peak, at the worst frame of either channel.
        EXPECT_LT(relativeDifference(controlled, plain), 2e-3);
    }
}

namespace {

// Level of the output 480 frames into each note of a sequence; each note plays 0.1 s.
struct NoteStep {
    int key;
    bool releaseBefore = true; // release the previous note first
};

// Plays the steps in order and reads the output 10 ms into each. After a release the old voice
// must have faded by then, so the level belongs to the new note; in a step that keeps the previous
// key down, it is the sum of both voices. The list must not be empty, because the closing note-off
// needs a key.
std::vector<float> levelsOfSequence(Rig& rig, const std::vector<NoteStep>& steps, bool right = false)
{
    std::vector<float> levels;
    int held = -1;
    for (const NoteStep& step : steps) {
        if (held >= 0 && step.releaseBefore)
            rig.synth.noteOff(0, held, 64);
        // Sent after the note-off at the same delay, so with releaseBefore set the engine sees the
        // old key up before the new one goes down.
        rig.synth.noteOn(0, step.key, 127);
        held = step.key;
        const Stereo out = rig.play(4800);
        levels.push_back((right ? out.right : out.left)[480]);
    }
    rig.synth.noteOff(0, held, 64);
    rig.play(64);
    return levels;
}

} // namespace

TEST(ExtendedSources, NoteValuesHoldForTheVoiceThatTheyStarted)
{
    const float full = kDefaultDcLevel;
    struct Case {
        const char* name;
        std::string opcodes;
        std::vector<NoteStep> steps;
        std::vector<float> expect; // in units of `full`
    };
    // The key delta is taken from the previous note: 60 to 72 is 12 semitones at 10 % each, or
    // 1.2, and 72 to 66 gives -0.6, a level with its sign turned. The first note has no
    // predecessor and counts as 0. In the last case both voices sound, each with its own key
    // number, so the second reading is 0.60 + 0.72.
    const Case cases[] = {
        {"alternate flips at each note-on", "amplitude_oncc137=100", {{60}, {60}, {60}}, {0.0f, 1.0f, 0.0f}},
        {"key delta in semitones, signed", "amplitude_oncc140=10", {{60}, {72}, {66}}, {0.0f, 1.2f, -0.6f}},
        {"absolute key delta", "amplitude_oncc141=10", {{60}, {72}, {66}}, {0.0f, 1.2f, 0.6f}},
        // The first note keeps its 0 after the second one starts; both sound.
        {"gate: another key already down", "amplitude_oncc134=100", {{60}, {64, false}}, {0.0f, 1.0f}},
        {"key number of each voice", "amplitude_oncc133=127 pitch_keytrack=0", {{60}, {72, false}},
         {0.60f, 0.60f + 0.72f}},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded into the same engine one after another: each load starts the sources afresh.
        rig.synth.noteOn(0, 100, 127);
        rig.synth.noteOff(32, 100, 0);
        rig.play(64);
        // The note on key 100 just before the load is there to upset the sources. If its state
        // survived, alternate would start at 1 instead of 0 and the first key delta would be -40
        // instead of 0.
        ASSERT_TRUE(rig.load("<region> sample=dc.wav amp_veltrack=0 " + c.opcodes + "\n"));
        const std::vector<float> levels = levelsOfSequence(rig, c.steps);
        ASSERT_EQ(levels.size(), c.expect.size());
        for (size_t i = 0; i < levels.size(); ++i)
            EXPECT_NEAR(levels[i], c.expect[i] * full, 2e-3f * full) << "note " << i;
    }
}

TEST(ExtendedSources, PerformanceValuesMoveAndTrigger)
{
    const float full = kDefaultDcLevel;
    Rig rig;
    // Channel pressure and bend follow the performance while the note plays.
    ASSERT_TRUE(rig.load("<region> sample=dc.wav amplitude_oncc129=100 pan_oncc128=100\n"));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Without pressure the amplitude source is 0, so the note starts silent although its voice is
    // running.
    rig.synth.aftertouch(0, 0);
    rig.synth.noteOn(0, 60, 127);
    EXPECT_NEAR(rig.play(4800).left[4000], 0.0f, 1e-6f);
    rig.synth.aftertouch(0, 127);
    // A full upward bend is a source value of 1, which makes the pan 100. Bending does not alter
    // the level itself, because the sample is constant.
    rig.synth.pitchWheel(0, 8192);
    const Stereo moved = rig.play(4800);
    EXPECT_NEAR(moved.left[4000], 0.0f, 1e-3f * full) << "bend pans hard right";
    EXPECT_NEAR(moved.right[4000], full * std::sqrt(2.0f), 2e-3f * full);

    // A region started by pressure chokes the sounding one (off_by).
    ASSERT_TRUE(rig.load("<region> sample=dc.wav key=60 group=1 off_by=2\n"
                         "<region> sample=dc.wav group=2 on_locc129=100 on_hicc129=127 amplitude=0\n"));
    // Pressure goes back below the trigger range of 100 to 127 first, so that the later change to
    // 120 enters it.
    rig.synth.aftertouch(0, 0);
    rig.synth.noteOn(0, 60, 127);
    EXPECT_NEAR(rig.play(4800).left[4000], full, 1e-3f * full);
    rig.synth.aftertouch(0, 120);
#pragma GCC diagnostic pop
    // The region that pressure starts has amplitude=0, so exact silence can only mean that the
    // first voice was cut off.
    EXPECT_EQ(rig.play(4800).left[4000], 0.0f);

    // A release region reads the note-off velocity.
    ASSERT_TRUE(rig.load("<region> sample=dc.wav trigger=release rt_dead=on amp_veltrack=0 amplitude_oncc132=100\n"));
    // No region sounds on the note-on here, which is why the release region needs rt_dead=on. The
    // note-on velocity of 127 differs from the note-off's 64, so reading the wrong one would give
    // the full level instead of 64 / 127 of it.
    rig.synth.noteOn(0, 60, 127);
    rig.play(480);
    rig.synth.noteOff(0, 60, 64);
    EXPECT_NEAR(rig.play(4800).left[480], full * 64.0f / 127.0f, 2e-3f * full);
}
