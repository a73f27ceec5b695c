// Which regions a note starts, at what pitch, when, for how long, and how voices are shared.
#include "EngineTestSupport.h"

#include "Synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>

using namespace enginetest;

// Each case plays one held note for half a second and measures its frequency after the first 1000
// frames. sine.wav sounds 441 Hz at key 60, so the expected value for it is 441 times the ratio
// that key, opcodes and bend give.
TEST(Playback, PitchFollowsKeyTuneTransposeBendAndFileRate)
{
    struct Case {
        const char* name;
        std::string opcodes;
        int key;
        int bend;
        double expectedHz;
    };
    // The equal-tempered ratio, about 1.0595. The default full bend is two of these steps: 441 *
    // 1.0595 * 1.0595 is about 495 Hz.
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    const Case cases[] = {
        {"at the key centre", "", 60, 0, 441.0},
        {"octave up", "", 72, 0, 882.0},
        {"octave down", "", 48, 0, 220.5},
        {"key centre as a note name", "pitch_keycenter=c5", 72, 0, 441.0},
        {"key centre with a flat", "pitch_keycenter=db4", 61, 0, 441.0},
        {"tune in cents", "tune=100", 60, 0, 441.0 * semitone},
        {"transpose in semitones", "transpose=-12", 60, 0, 220.5},
        {"no key tracking", "pitch_keytrack=0", 72, 0, 441.0},
        {"velocity tracking, at velocity 127", "pitch_veltrack=1200", 60, 0, 882.0},
        {"full bend up, default range", "", 60, 8192, 441.0 * semitone * semitone},
        {"full bend down, default range", "", 60, -8192, 441.0 / semitone / semitone},
        {"half bend up", "", 60, 4096, 441.0 * semitone},
        {"bend_up of an octave", "bend_up=1200", 60, 8192, 882.0},
        {"bend_down of an octave", "bend_down=-1200", 60, -8192, 220.5},
        {"44.1 kHz file at 48 kHz", "sample=sine44.wav", 60, 0, 441.0},
        {"root key from the smpl chunk", "sample=root57.wav pitch_keycenter=sample", 69, 0, 882.0},
        // A tone generator sounds its key centre at that key's own pitch.
        {"generator at its key centre", "sample=*sine pitch_keycenter=48", 48, 0, 130.8128},
        {"generator an octave above its key centre", "sample=*sine pitch_keycenter=48", 60, 0, 261.6256},
        {"generator without key tracking", "sample=*triangle pitch_keytrack=0 pitch_keycenter=72", 50, 0, 523.2511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // At 44.1 kHz this tone has 100 frames a period. Read one file frame per output frame at
        // 48 kHz it would sound 480 Hz, so 441 Hz proves that the file's rate is taken into
        // account.
        writeWav(rig.dir / "sine44.wav", {sine(441.0, 44100, 88200)}, WavSpec{44100});
        WavSpec root;
        // With the root at key 57, key 69 lies twelve semitones above it and doubles the 441 Hz to
        // 882.
        root.rootKey = 57;
        writeWav(rig.dir / "root57.wav", {sine(441.0, 48000, 96000)}, root);
        // The case's opcodes follow the default sample, so a case that names its own sample
        // replaces sine.wav.
        ASSERT_TRUE(rig.load("<region> sample=sine.wav " + c.opcodes + "\n"));
        // The bend is sent before the note, so these cases check the pitch a voice starts with;
        // BendMovesSoundingVoices checks a change during the note.
        rig.synth.pitchWheel(0, c.bend);
        rig.synth.noteOn(0, c.key, 127);
        Stereo out = rig.play(24000);
        // The tolerance of 0.2 % is about 3.5 cents, far less than the semitone that separates the
        // closest cases.
        EXPECT_NEAR(frequency(out.left, 48000, 1000, 24000), c.expectedHz, c.expectedHz * 0.002);
    }
}

TEST(Playback, BendMovesSoundingVoices)
{
    // The wheel moves after the voice has sounded for 4800 frames, so the new pitch must reach a
    // running voice. With bend_up=1200 a full bend doubles 441 Hz to 882, measured from 500 frames
    // after the move.
    Rig rig;
    ASSERT_TRUE(rig.load("<region> sample=sine.wav bend_up=1200\n"));
    rig.synth.noteOn(0, 60, 127);
    rig.play(4800);
    rig.synth.pitchWheel(0, 8192);
    Stereo out = rig.play(24000);
    EXPECT_NEAR(frequency(out.left, 48000, 500, 24000), 882.0, 2.0);
}

TEST(Playback, OnsetIsEventDelayPlusRegionDelayClampedIntoTheBlock)
{
    struct Case {
        const char* name;
        int eventDelay;
        const char* regionDelay;
        long expectedOnset;
    };
    // Delays in seconds count 48000 frames each: 100 + 0.01 * 48000 = 580, and 200 + 0.02 * 48000
    // = 1160, which falls in a later block. An event delay is instead held within the block it is
    // sent for, so 300 becomes 255.
    const Case cases[] = {
        {"at once", 0, "0", 0},
        {"event delay", 100, "0", 100},
        {"event and region delay", 100, "0.01", 580},
        {"region delay across blocks", 200, "0.02", 1160},
        {"negative delay counts as 0", -5, "0", 0},
        {"delay past the block is its last frame", 300, "0", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.load(std::string("<region> sample=dc.wav delay=") + c.regionDelay + "\n"));
        rig.synth.noteOn(c.eventDelay, 60, 127);
        // The block size of 256 is part of the test: the last case's onset at 255 depends on it.
        Stereo out = rig.play(4096, 256);
        EXPECT_EQ(onset(out.left), c.expectedOnset);
    }
}

TEST(Playback, BlockLargerThanSamplesPerBlockRendersLikeSmallBlocks)
{
    // Two synths get the same note and the same settings. One renders 1000 frames in a single
    // call, far above its setting of 64, and the other goes in calls of 64; the two outputs must
    // agree.
    Rig a, b;
    const std::string sfz = "<region> sample=sine.wav ampeg_attack=0.003 ampeg_release=0.01\n";
    ASSERT_TRUE(a.load(sfz));
    ASSERT_TRUE(b.load(sfz));
    a.synth.setSamplesPerBlock(64);
    b.synth.setSamplesPerBlock(64);
    a.synth.noteOn(10, 64, 100);
    a.synth.noteOff(700, 64, 0);
    Stereo big = a.play(1000, 1000);

    b.synth.noteOn(10, 64, 100);
    // Event delays count from the start of the next render call. After 640 frames, which are ten
    // whole blocks, the note-off due at frame 700 is therefore sent with a delay of 60.
    Stereo small = b.play(640, 64);
    b.synth.noteOff(60, 64, 0);
    Stereo rest = b.play(360, 64);
    small.left.insert(small.left.end(), rest.left.begin(), rest.left.end());
    ASSERT_EQ(big.left.size(), small.left.size());
    for (size_t i = 0; i < big.left.size(); ++i)
        ASSERT_NEAR(big.left[i], small.left[i], 1e-6f) << "frame " << i;
}

namespace {

// Level of the envelope over time: the output divided by the level without an envelope.
std::vector<float> envelopeOf(Rig& rig, const std::string& opcodes, int velocity, size_t noteOffAt, size_t frames)
{
    // A failed load gives an empty result, which the caller's size check catches. noteOffAt must
    // not exceed frames, because the unsigned difference below would wrap round.
    if (!rig.load("<region> sample=dc.wav " + opcodes + "\n"))
        return {};
    rig.synth.noteOn(0, 60, velocity);
    Stereo first = rig.play(noteOffAt);
    rig.synth.noteOff(0, 60, 0);
    Stereo second = rig.play(frames - noteOffAt);
    std::vector<float> level = first.left;
    level.insert(level.end(), second.left.begin(), second.left.end());
    // The default velocity curve is the square of velocity / 127, so at 127 the unit is the plain
    // DC level. A velocity of 0 would make it zero and the division meaningless.
    const float unit = kDefaultDcLevel * std::pow(static_cast<float>(velocity) / 127.0f, 2.0f);
    for (float& v : level)
        v /= unit;
    return level;
}

} // namespace

// Plays a constant sample, so the output divided by its steady level is the envelope itself, and
// compares it with the expected level at chosen frames.
TEST(Envelope, StagesHaveTheirShapesAndTimes)
{
    struct Point {
        size_t frame;
        float level;
    };
    struct Case {
        const char* name;
        std::string opcodes;
        int velocity;
        size_t noteOffAt;
        std::vector<Point> points;
    };
    const float tol = 0.01f;
    // Times turn into frames at 48 kHz: an attack of 0.1 s is 4800 frames, so frame 1200 stands at
    // 0.25. Decay and release follow exp(-9t/T): 0.01 s into a decay of 0.3 s gives exp(-0.3),
    // about 0.74. At velocity 127 the vel2 amounts count in full, so 0 + 0.2 s gives a 9600-frame
    // attack and 20 + 50 a sustain of 70 %.
    const Case cases[] = {
        {"linear attack", "ampeg_attack=0.1", 127, 20000, {{0, 0.0f}, {1200, 0.25f}, {2400, 0.5f}, {3600, 0.75f}, {6000, 1.0f}}},
        // The attack rises at the rate of a full attack from the start level, so it ends sooner.
        {"attack from a start level", "ampeg_start=50 ampeg_attack=0.1", 127, 20000, {{0, 0.5f}, {1200, 0.75f}, {2500, 1.0f}}},
        {"start level through the delay", "ampeg_delay=0.02 ampeg_start=30 ampeg_attack=0.01", 127, 20000,
         {{500, 0.3f}, {960 + 240, 0.8f}, {1400, 1.0f}}},
        {"envelope delay", "ampeg_delay=0.02 ampeg_attack=0.01", 127, 20000, {{959, 0.0f}, {960 + 240, 0.5f}, {2000, 1.0f}}},
        {"hold then decay in dB to the sustain level", "ampeg_hold=0.05 ampeg_decay=0.3 ampeg_sustain=50", 127, 20000,
         {{2300, 1.0f}, {2400 + 480, std::exp(-9.0f * 0.01f / 0.3f)}, {2400 + 4800, 0.5f}, {19000, 0.5f}}},
        {"release linear in dB", "ampeg_release=0.5", 127, 4800,
         {{4700, 1.0f}, {4800 + 2400, std::exp(-9.0f * 0.05f / 0.5f)}, {4800 + 4800, std::exp(-9.0f * 0.1f / 0.5f)}, {4800 + 28800, 0.0f}}},
        {"velocity lengthens the attack", "ampeg_vel2attack=0.2", 127, 20000, {{4800, 0.5f}, {9600, 1.0f}}},
        {"velocity raises the sustain", "ampeg_sustain=20 ampeg_vel2sustain=50", 127, 20000, {{4800, 0.7f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<float> level = envelopeOf(rig, c.opcodes, c.velocity, c.noteOffAt, 40000);
        // Must stop the case on a mismatch, because the points index into this vector and it is
        // empty when the load failed.
        ASSERT_EQ(level.size(), 40000u);
        // The tolerance is 0.01 up to a level of 0.5 and 2 % of the level above that.
        for (const Point& p : c.points)
            EXPECT_NEAR(level[p.frame], p.level, std::max(tol, p.level * 0.02f)) << "frame " << p.frame;
    }
}

TEST(Envelope, ReleaseEndsTheVoiceNearMinus80Decibels)
{
    // On the curve exp(-9t/T), -80 dB is a factor of 0.0001 and is reached at t = 9.21 / 9 * T.
    // For a release of 0.5 s that is about 0.512 s, between the two checks.
    Rig rig;
    ASSERT_TRUE(rig.load("<region> sample=dc.wav ampeg_release=0.5\n"));
    rig.synth.noteOn(0, 60, 127);
    rig.play(4800);
    rig.synth.noteOff(0, 60, 0);
    rig.play(24000 * 0.8); // 0.4 s: about -56 dB, still sounding
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 1);
    rig.play(24000 * 0.5); // 0.65 s: past -80 dB
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 0);
}

// A note-off during a delay (the envelope's or the region's) leaves the voice unreleased to the
// end of the render call and stops it there: it sounds only when its delay ends inside that call.
TEST(Envelope, NoteOffDuringTheDelayStopsTheVoiceAtTheEndOfTheRenderCall)
{
    struct Case {
        const char* name;
        std::string opcodes; // delays of 240 or 480 frames
        size_t block;
        long firstSounding, lastSounding; // -1: silent
        float lastLevel;                  // envelope level at the last frame that sounds
    };
    // A delay of 0.005 s is 240 frames, so a 256-frame call lets frames 240 to 255 sound and a
    // 1024-frame call 240 to 1023. In the third case the attack has then made 784 of its 4800
    // steps. A delay of 0.01 s is 480 frames, which the first 256-frame call never reaches, so
    // nothing sounds.
    const Case cases[] = {
        {"envelope delay ends in the call", "ampeg_delay=0.005 ampeg_release=1", 256, 240, 255, 1.0f},
        {"region delay ends in the call", "delay=0.005 ampeg_release=1", 1024, 240, 1023, 1.0f},
        {"the attack goes on to the call's end", "ampeg_delay=0.005 ampeg_attack=0.1 ampeg_release=1", 1024, 240, 1023,
         784.0f / 4800.0f},
        {"delay ends in a later call", "ampeg_delay=0.01 ampeg_release=1", 256, -1, -1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.load("<region> sample=dc.wav " + c.opcodes + "\n"));
        rig.synth.noteOn(0, 60, 127);
        // Frame 100 lies inside the shortest delay, 240 frames, and in the same render call as the
        // note-on.
        rig.synth.noteOff(100, 60, 0);
        Stereo out = rig.play(8192, c.block);
        long last = -1;
        for (size_t i = 0; i < out.left.size(); ++i)
            if (out.left[i] != 0.0f)
                last = static_cast<long>(i);
        // A threshold of 0 makes the first non-zero frame the onset, to match the search for the
        // last one above.
        EXPECT_EQ(onset(out.left, 0.0f), c.firstSounding);
        EXPECT_EQ(last, c.lastSounding);
        EXPECT_EQ(rig.synth.getNumActiveVoices(), 0);
        // A silent case has -1 here, which would turn into a huge index once cast to size_t.
        if (c.lastSounding >= 0) {
            EXPECT_NEAR(out.left[static_cast<size_t>(c.lastSounding)] / kDefaultDcLevel, c.lastLevel, 0.01f);
        }
    }
}

TEST(Loops, SeamlessLoopHasNoStepAtTheSeam)
{
    // 1000 frames of a 100-frame-period sine; the file's loop 200..699 holds exactly 5 periods.
    struct Case {
        const char* name;
        std::string opcodes;
    };
    const Case cases[] = {{"at the recorded pitch", ""}, {"between frames", "tune=37"}, {"octave up", "transpose=12"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        WavSpec spec;
        spec.loopStart = 200;
        // The loop end is the last frame played, not the one after it: 200 to 699 is 500 frames.
        spec.loopEnd = 699;
        writeWav(rig.dir / "loop.wav", {sine(480.0, 48000, 1000)}, spec);
        ASSERT_TRUE(rig.load("<region> sample=loop.wav volume_oncc7=0 " + c.opcodes + "\n"));
        rig.synth.noteOn(0, 60, 127);
        // 24000 output frames from a 1000-frame file cross the seam dozens of times, so a click
        // there cannot be missed.
        Stereo out = rig.play(24000);
        EXPECT_EQ(rig.synth.getNumActiveVoices(), 1) << "a file loop means loop_continuous";
        const double f = frequency(out.left, 48000, 100, 24000);
        // The limit on the step is built from the measured frequency and peak, so it does not
        // depend on gain or transposition. At 480 Hz the steepest step of a sine is 2 * pi * 480 /
        // 48000, about 0.063 of its peak.
        const double amplitude = peak(out.left);
        float maxStep = 0;
        for (size_t i = 1; i < out.left.size(); ++i)
            maxStep = std::max(maxStep, std::fabs(out.left[i] - out.left[i - 1]));
        // The largest step of a pure sine of this frequency and amplitude, with a little margin.
        EXPECT_LT(maxStep, 1.03 * 2.0 * kPi * f / 48000.0 * amplitude);
        // A steady sine has an RMS of peak / sqrt(2). Half of that near the end shows that the
        // loop is still sounding, since silence would pass the step check too.
        EXPECT_GT(rms(out.left, 20000, 24000), 0.5 * amplitude / std::sqrt(2.0));
    }
}

// The taps around the loop seam wrap alike whichever block the first wrap falls in, so the
// output of a looped voice does not depend on the block size (loop of 9.5 periods: the seam
// matters to the interpolation).
TEST(Loops, LoopedOutputDoesNotDependOnTheBlockSize)
{
    // The same note is rendered once in calls of a single frame and once in calls of 256, with and
    // without oversampling. The wraps then fall at quite different places within a call.
    for (int factor : {1, 4}) {
        SCOPED_TRACE("oversampling " + std::to_string(factor));
        Stereo outputs[2];
        const size_t blocks[2] = {1, 256};
        for (int b = 0; b < 2; ++b) {
            Rig rig;
            rig.synth.setOversamplingFactor(factor);
            WavSpec spec;
            spec.loopStart = 100;
            // Frames 100 to 1049 are 950 frames, or 9.5 periods of 100, so the wave jumps by half
            // a period at the seam and a wrongly wrapped tap changes the output.
            spec.loopEnd = 1049;
            writeWav(rig.dir / "loop.wav", {sine(480.0, 48000, 2000)}, spec);
            ASSERT_TRUE(rig.load("<region> sample=loop.wav tune=37\n"));
            rig.synth.noteOn(0, 60, 127);
            outputs[b] = rig.play(4800, blocks[b]);
        }
        const std::vector<float>& single = outputs[0].left;
        const std::vector<float>& blocked = outputs[1].left;
        // std::mismatch reads as much of the second range as the first one has, so the lengths
        // must agree first.
        ASSERT_EQ(single.size(), blocked.size());
        // Compares for exact equality, without a tolerance: the block size may not change even the
        // last bit.
        const auto differs = std::mismatch(single.begin(), single.end(), blocked.begin());
        EXPECT_EQ(differs.first, single.end()) << "first difference at frame " << (differs.first - single.begin());
    }
}

// Tells the loop modes apart by whether the voice is still active, first long after the 4800-frame
// sample would have ended and then shortly after the note-off.
TEST(Loops, LoopModesDecideWhenTheSampleStops)
{
    struct Case {
        const char* name;
        std::string opcodes;
        bool soundingAfterFileEnd; // note held for 2 s; file of 0.1 s
        bool soundingAfterRelease; // then note-off, with a 5 s release
    };
    const Case cases[] = {
        {"no loop ends with the sample", "", false, false},
        {"loop_mode from opcodes with its own points", "loop_mode=loop_continuous loop_start=100 loop_end=2000", true, true},
        {"loop_sustain plays out after release", "loop_mode=loop_sustain", true, false},
        {"file loop overridden by no_loop", "sample=short_loop.wav loop_mode=no_loop", false, false},
        {"file loop continues through release", "sample=short_loop.wav", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        WavSpec spec;
        spec.loopStart = 100;
        spec.loopEnd = 4000;
        writeWav(rig.dir / "short_loop.wav", {constant(0.5f, 4800)}, spec);
        // The case's opcodes come last, so a case can replace short.wav with the file that carries
        // its own loop points.
        ASSERT_TRUE(rig.load("<region> sample=short.wav ampeg_release=5 " + c.opcodes + "\n"));
        rig.synth.noteOn(0, 60, 127);
        rig.play(96000);
        EXPECT_EQ(rig.synth.getNumActiveVoices() == 1, c.soundingAfterFileEnd);
        rig.synth.noteOff(0, 60, 0);
        // 9600 frames are 0.2 s, far less than the 5 s release. A voice that is gone by now has
        // run off the end of its sample, not faded out.
        rig.play(9600);
        EXPECT_EQ(rig.synth.getNumActiveVoices() == 1, c.soundingAfterRelease);
    }
}

TEST(Loops, OneShotIgnoresNoteOffAndOffsetEndBoundThePlayback)
{
    Rig rig;
    // Both limits leave 9600 frames: end=9599 includes frame 9599, and the offset of 86400 leaves
    // that many of the sample. The note-off at frame 10 must not shorten key 60, so both notes
    // still add up at frame 9599.
    ASSERT_TRUE(rig.load("<region> key=60 sample=dc.wav loop_mode=one_shot end=9599\n"
                         "<region> key=61 sample=dc.wav offset=86400\n"));
    rig.synth.noteOn(0, 60, 127);
    rig.synth.noteOff(10, 60, 0);
    rig.synth.noteOn(0, 61, 127);
    Stereo out = rig.play(20000);
    // key 61 plays 9600 frames from its offset, key 60 9600 frames from `end` - both stop at 9600
    EXPECT_NEAR(out.left[5000], 2 * kDefaultDcLevel, 1e-4);
    EXPECT_NEAR(out.left[9599], 2 * kDefaultDcLevel, 1e-4);
    EXPECT_EQ(peak(out.left, 9601), 0.0f);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 0);
}

namespace {

// Plays one short note and answers its level, as a multiple of the default DC level. Regions in
// these instruments use `amplitude` to tell which of them sounded.
float noteLevel(Rig& rig, int key, int velocity = 127)
{
    // Frame 100 is read once the level has settled, and the 2048 frames after the note-off let the
    // voice die away so that it does not add to the next reading. Synth state such as keyswitches
    // and sequence counters carries over between calls on one rig, which the tests below rely on.
    rig.synth.noteOn(0, key, velocity);
    Stereo out = rig.play(512);
    rig.synth.noteOff(0, key, 0);
    rig.play(2048);
    return out.left[100] / kDefaultDcLevel;
}

} // namespace

TEST(RegionSelection, KeyAndVelocityRangesPickTheRegion)
{
    Rig rig;
    // amp_veltrack=0 takes velocity out of the level. The amplitude alone then shows which region
    // sounded, whatever velocity picked it.
    ASSERT_TRUE(rig.load("<group> sample=dc.wav amp_veltrack=0 ampeg_release=0.001\n"
                         "<region> lokey=c4 hikey=e4 hivel=63 amplitude=10\n"
                         "<region> lokey=c4 hikey=e4 lovel=64 amplitude=20\n"
                         "<region> key=f4 amplitude=30\n"
                         "<region> lokey=66 hikey=67 lovel=20 hivel=40 amplitude=40\n"));
    struct Case {
        int key, velocity;
        float level;
    };
    // The cases sit on the edges of the ranges, where c4 is 60, e4 is 64 and f4 is 65. Velocity 63
    // takes the first region and 64 the second; on keys 66 and 67 the velocities 19 and 41 fall
    // just outside 20 to 40 and give silence.
    const Case cases[] = {{60, 1, 0.1f}, {64, 63, 0.1f}, {60, 64, 0.2f}, {62, 127, 0.2f}, {65, 5, 0.3f},
                          {66, 19, 0.0f}, {66, 20, 0.4f}, {67, 40, 0.4f}, {67, 41, 0.0f}, {59, 100, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " velocity " << c.velocity);
        EXPECT_NEAR(noteLevel(rig, c.key, c.velocity), c.level, 1e-3);
    }
}

TEST(RegionSelection, RoundRobinCyclesPerRegionSet)
{
    Rig rig;
    // The first region of the second group names no position and relies on the default of 1.
    ASSERT_TRUE(rig.load("<group> sample=dc.wav seq_length=3 key=60\n"
                         "<region> seq_position=1 amplitude=10\n"
                         "<region> seq_position=2 amplitude=20\n"
                         "<region> seq_position=3 amplitude=30\n"
                         "<group> sample=dc.wav key=62 seq_length=2\n"
                         "<region> amplitude=40\n<region> seq_position=2 amplitude=50\n"));
    // Five notes take positions 1, 2, 3, 1, 2. After the two notes on key 62, key 60 must go on
    // with position 3, which the last line checks.
    const float expected[] = {0.1f, 0.2f, 0.3f, 0.1f, 0.2f};
    for (float e : expected)
        EXPECT_NEAR(noteLevel(rig, 60), e, 1e-3);
    EXPECT_NEAR(noteLevel(rig, 62), 0.4f, 1e-3); // the other key's counter is its own
    EXPECT_NEAR(noteLevel(rig, 62), 0.5f, 1e-3);
    EXPECT_NEAR(noteLevel(rig, 60), 0.3f, 1e-3);
}

TEST(RegionSelection, RandomLayersShareOneDrawPerNote)
{
    Rig rig;
    // The three ranges meet at 0.25 and 0.5 without gap or overlap, so one shared draw always
    // falls in exactly one of them.
    ASSERT_TRUE(rig.load("<group> sample=dc.wav key=60\n"
                         "<region> hirand=0.25 amplitude=10\n"
                         "<region> lorand=0.25 hirand=0.5 amplitude=20\n"
                         "<region> lorand=0.5 amplitude=40\n"));
    std::map<int, int> counts;
    // The rounded levels are 1, 2 and 4, so two layers at once would show as 3, 5 or 6 and no
    // layer as 0. Three distinct values therefore mean one layer a note.
    for (int i = 0; i < 400; ++i)
        ++counts[static_cast<int>(std::lround(noteLevel(rig, 60) * 10))];
    ASSERT_EQ(counts.size(), 3u) << "exactly one layer per note";
    // For 400 draws the standard deviation is about 8.7 at a chance of a quarter and 10 at a half.
    // The margins are more than four of these, so a fair generator hardly ever fails here.
    EXPECT_NEAR(counts[1], 100, 40);
    EXPECT_NEAR(counts[2], 100, 40);
    EXPECT_NEAR(counts[4], 200, 50);
}

TEST(RegionSelection, KeyswitchesTriggersAndControllerWindows)
{
    Rig rig;
    // The amplitudes 10 and 20 tell the two choices on each key apart. The calls below run in
    // order on one synth: the switch, the held key and CC1 keep their state from one check to the
    // next.
    ASSERT_TRUE(rig.load("<control> set_cc1=100\n"
                         "<group> sample=dc.wav ampeg_release=0.001 sw_lokey=24 sw_hikey=26\n"
                         "<region> key=60 sw_last=24 amplitude=10\n"
                         "<region> key=60 sw_last=25 sw_default=25 amplitude=20\n"
                         "<group> sample=dc.wav ampeg_release=0.001\n"
                         "<region> key=70 trigger=first amplitude=10\n"
                         "<region> key=70 trigger=legato amplitude=20\n"
                         "<region> key=72 hicc1=63 amplitude=10\n"
                         "<region> key=72 locc1=64 amplitude=20\n"));
    EXPECT_NEAR(noteLevel(rig, 60), 0.2f, 1e-3) << "sw_default";
    // The result is ignored because no region plays key 24; the note is struck just to move the
    // switch.
    noteLevel(rig, 24);
    EXPECT_NEAR(noteLevel(rig, 60), 0.1f, 1e-3);
    noteLevel(rig, 26);
    EXPECT_NEAR(noteLevel(rig, 60), 0.1f, 1e-3) << "a key of the range no region names leaves the switch";
    noteLevel(rig, 25);
    EXPECT_NEAR(noteLevel(rig, 60), 0.2f, 1e-3);

    // Depends on no other key being down, which holds because noteLevel lets go of its key before
    // it returns.
    EXPECT_NEAR(noteLevel(rig, 70), 0.1f, 1e-3) << "first";
    rig.synth.noteOn(0, 40, 127); // a held note (no region) makes the next one legato
    EXPECT_NEAR(noteLevel(rig, 70), 0.2f, 1e-3) << "legato";
    rig.synth.noteOff(0, 40, 0);

    EXPECT_NEAR(noteLevel(rig, 72), 0.2f, 1e-3) << "set_cc1=100";
    // 10 leaves the window from 64 up and enters the one up to 63, so the other region answers.
    rig.synth.cc(0, 1, 10);
    EXPECT_NEAR(noteLevel(rig, 72), 0.1f, 1e-3);
    rig.synth.cc(0, 121, 0);
    EXPECT_NEAR(noteLevel(rig, 72), 0.2f, 1e-3) << "CC121 restores set_cc1";
}

TEST(Pedal, SustainHoldsNoteOffsAndReleaseTriggersUntilLifted)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> key=60 sample=dc.wav ampeg_release=0.01 amplitude=10\n"
                         "<region> key=60 sample=short.wav trigger=release amplitude=20\n"));
    // The pedal goes down while the key is held, and the note-off follows in a later call, so it
    // has to be kept until the pedal comes up.
    rig.synth.noteOn(0, 60, 127);
    rig.synth.cc(10, 64, 127);
    rig.play(1024);
    rig.synth.noteOff(0, 60, 0);
    Stereo held = rig.play(4800);
    // 0.1 is the held region alone. Had the release region started at the note-off, the sum would
    // be 0.3.
    EXPECT_NEAR(held.left[4000] / kDefaultDcLevel, 0.1f, 1e-3) << "still sounding, no release region yet";
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 1);

    rig.synth.cc(0, 64, 0);
    Stereo lifted = rig.play(4800);
    // By frame 2400 the first region's release of 480 frames is long over, so the level is that of
    // the release region, whose 4800-frame sample is still running.
    EXPECT_NEAR(lifted.left[2400] / kDefaultDcLevel, 0.2f, 1e-3) << "release region alone";
    rig.play(4800);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 0) << "release region plays one-shot to its end";

    // Without the pedal the release region starts at the note-off.
    rig.synth.noteOn(0, 60, 127);
    rig.play(1024);
    rig.synth.noteOff(0, 60, 0);
    EXPECT_NEAR(rig.play(2400).left[1200] / kDefaultDcLevel, 0.2f, 1e-3);
}

TEST(Pedal, ReleaseRegionsPlayOneShotWhateverTheirLoopMode)
{
    // Nothing ever releases a voice started by a note-off: a looping one would sound for good.
    for (const char* mode : {"", "loop_mode=no_loop", "loop_mode=loop_continuous", "loop_mode=loop_sustain"}) {
        // Each trigger is tried with each loop mode. The loop points are set in all cases, so a
        // mode that was obeyed would keep the voice going.
        for (const char* trigger : {"release", "release_key"}) {
            SCOPED_TRACE(std::string(trigger) + " " + mode);
            Rig rig;
            // rt_dead=on is needed because this is the one region on the key: at the note-off no
            // attack voice is sounding, and without it the release region might not play.
            ASSERT_TRUE(rig.load(std::string("<region> key=60 sample=short.wav loop_start=100 loop_end=4000 rt_dead=on trigger=") +
                                 trigger + " " + mode + "\n"));
            rig.synth.noteOn(0, 60, 127);
            rig.play(256);
            rig.synth.noteOff(0, 60, 0);
            EXPECT_GT(peak(rig.play(2400).left), 0.0f);
            rig.play(9600); // twice the sample's length
            EXPECT_EQ(rig.synth.getNumActiveVoices(), 0);
        }
    }
}

TEST(Pedal, ReleaseRegionLosesLevelWithTimeHeld)
{
    Rig rig;
    // rt_decay is in dB per second held. Half a second at 20 gives -10 dB, a factor of 10^-0.5 or
    // about 0.316.
    ASSERT_TRUE(rig.load("<region> key=60 sample=short.wav trigger=release rt_dead=on rt_decay=20\n"));
    rig.synth.noteOn(0, 60, 127);
    rig.play(24000); // held 0.5 s: -10 dB
    rig.synth.noteOff(0, 60, 0);
    EXPECT_NEAR(rig.play(1024).left[100] / kDefaultDcLevel, std::pow(10.0f, -0.5f), 2e-3);
}

TEST(Controllers, AllSoundOffAllNotesOffAndVolumeLinks)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> key=60 sample=dc.wav ampeg_release=0.01\n"
                         "<region> key=62 sample=dc.wav loop_mode=one_shot ampeg_release=0.01\n"));
    rig.synth.noteOn(0, 60, 127);
    rig.synth.cc(100, 120, 0);
    Stereo cut = rig.play(256);
    // The controller arrives at frame 100 of the block, so frame 99 still sounds and frame 100 is
    // already silent.
    EXPECT_GT(cut.left[99], 0.1f);
    EXPECT_EQ(peak(cut.left, 100), 0.0f) << "CC120 silences at its frame";

    rig.synth.noteOn(0, 60, 127);
    rig.synth.noteOn(0, 62, 127);
    rig.play(256);
    rig.synth.cc(0, 123, 0);
    // The release of 0.01 s takes 480 frames, so 1200 are enough for both voices to end.
    rig.play(1200);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 0) << "CC123 releases every note, one-shots too";

    // The CC7 and CC11 links are the level's controllers on x^2, gliding 10 ms behind them as the
    // explicit forms with a 10 ms smoothcc do.
    auto play = [](Rig& r) {
        r.synth.noteOn(0, 60, 127);
        r.synth.cc(1000, 7, 127);
        r.synth.cc(2000, 11, 64);
        // Rendered as one call of 4096 frames, because the controller delays of 1000 and 2000
        // would be pulled back into the block if it were shorter.
        return r.play(4096, 4096);
    };
    Stereo out = play(rig);
    Rig explicitForms;
    ASSERT_TRUE(explicitForms.load("<region> key=60 sample=dc.wav amplitude_oncc7=100 amplitude_curvecc7=4 "
                                   "amplitude_smoothcc7=10 amplitude_oncc11=100 amplitude_curvecc11=4 amplitude_smoothcc11=10\n"));
    const Stereo expected = play(explicitForms);
    // The frames lie before the first controller change, at 1000, inside the glide after it, and
    // after the second change at 2000.
    for (int frame : {511, 999, 1300, 2200, 2600})
        EXPECT_NEAR(out.left[frame], expected.left[frame], 2e-3) << frame;
    // CC11 at 64 brings the gain from 1 to (64 / 127)^2, about 0.254, so the level starts near 3.9
    // times its target. After 200 frames it must already be below 1.5 times.
    EXPECT_LT(out.left[2200], 0.5f * 0.4286f * std::pow(64.0f / 127.0f, 2.0f) * 1.5f) << "gliding down";
    EXPECT_NEAR(out.left[4000], 0.5f * 0.4286f * std::pow(64.0f / 127.0f, 2.0f), 1e-4) << "CC11 on x^2";
    rig.synth.cc(0, 121, 0);
    EXPECT_NEAR(rig.play(1024).left[1000], kDefaultDcLevel, 1e-4) << "CC121 restores the initial values";
}

TEST(Voices, StealingTakesOldestReleasedThenOldestWithAShortFade)
{
    Rig rig;
    // With two voices a third note has to take one. The voice count tells which one went, because
    // the notes are given releases or note-offs that make the possible survivors behave
    // differently.
    rig.synth.setNumVoices(2);
    // Keys below 60 fade over 1 s and the others over 0.01 s. A surviving key 50 would therefore
    // still be counted after 2048 frames, while 61 would be gone.
    ASSERT_TRUE(rig.load("<group> sample=dc.wav ampeg_attack=0.005\n"
                         "<region> lokey=0 hikey=59 ampeg_release=1\n"
                         "<region> lokey=60 hikey=127 ampeg_release=0.01\n"));
    // Oldest released first: 50 (releasing slowly) goes, 61 stays.
    rig.synth.noteOn(0, 50, 127);
    rig.synth.noteOn(0, 61, 127);
    rig.play(2048);
    rig.synth.noteOff(0, 50, 0);
    rig.synth.noteOn(0, 62, 127);
    rig.play(1024);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 2);
    rig.synth.noteOff(0, 61, 0);
    // Had 61 been taken instead, 50 would still be releasing beside 62 and the count would be 2.
    rig.play(2048);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 1) << "61 ended, so 50 was the one stolen";
    rig.synth.noteOff(0, 62, 0);
    rig.play(2048);

    // Then the oldest: 63 goes and 64, 65 remain; the stolen voice fades (a fast release) instead
    // of stopping.
    rig.synth.noteOn(0, 63, 127);
    rig.play(1024);
    rig.synth.noteOn(0, 64, 127);
    Stereo before = rig.play(1024);
    rig.synth.noteOn(0, 65, 127);
    Stereo during = rig.play(1024);
    // Cutting one of two equal voices dead would step by half the level. The limit is a twentieth,
    // and the new note's attack of 240 frames stays well below it.
    float maxStep = 0;
    for (size_t i = 1; i < during.left.size(); ++i)
        maxStep = std::max(maxStep, std::fabs(during.left[i] - during.left[i - 1]));
    EXPECT_LT(maxStep, before.left[1000] / 20.0f) << "no click when the voice is stolen";
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 2);
    // Only 64 and 65 get a note-off. If 63 had survived, nothing would release it and it would
    // still be counted at the end.
    rig.synth.noteOff(0, 64, 0);
    rig.synth.noteOff(0, 65, 0);
    rig.play(4096);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 0) << "63 was stolen";
}

TEST(Voices, FullEventQueueDropsAndCounts)
{
    // A bare synth with no instrument is enough, as the queue takes events regardless. Nothing is
    // rendered while they are sent, so the last 10 find it full.
    plinth::engine::Synth synth;
    const int extra = 10;
    for (int i = 0; i < plinth::engine::Synth::kEventCapacity + extra; ++i)
        synth.cc(0, 1, i % 128);
    EXPECT_EQ(synth.droppedEvents(), static_cast<uint64_t>(extra));
    // Rendering empties the queue, so the next event fits. The drop count is a running total and
    // stays at 10.
    render(synth, 256);
    synth.cc(0, 1, 5);
    EXPECT_EQ(synth.droppedEvents(), static_cast<uint64_t>(extra));
}

TEST(Playback, InterpolationBetweenFramesIsCubic)
{
    // A 3 kHz sine read 37 cents sharp: linear interpolation errs by about 2 % of the peak,
    // 4-point Hermite by far less.
    Rig rig;
    // 3 kHz at 48 kHz has just 16 frames a period, coarse enough for the two interpolations to
    // differ clearly.
    writeWav(rig.dir / "high.wav", {sine(3000.0, 48000, 48000)});
    ASSERT_TRUE(rig.load("<region> sample=high.wav tune=37\n"));
    rig.synth.noteOn(0, 60, 127);
    Stereo out = rig.play(8000);
    // The phase advance per output frame: 37 cents is a ratio of about 1.0216, which times 2 * pi
    // * 3000 / 48000 makes about 0.401 radians.
    const double step = std::pow(2.0, 37.0 / 1200.0) * 2.0 * kPi * 3000.0 / 48000.0;
    double num = 0, den = 0;
    std::vector<double> ideal(out.left.size());
    for (size_t n = 0; n < ideal.size(); ++n) {
        ideal[n] = std::sin(step * static_cast<double>(n));
        num += out.left[n] * ideal[n];
        den += ideal[n] * ideal[n];
    }
    // The least-squares fit of the output to the ideal sine. It takes the playback level out of
    // the comparison, so the error left is one of shape.
    const double gain = num / den;
    double worst = 0;
    // Skips the first frames, where the interpolation reaches before the start of the sample.
    for (size_t n = 10; n < ideal.size(); ++n)
        worst = std::max(worst, std::fabs(out.left[n] - gain * ideal[n]));
    EXPECT_LT(worst / gain, 0.004);
}

TEST(Playback, ExtremePitchNeitherStallsNorLeaksNonFiniteOutput)
{
    struct Case {
        const char* name;
        const char* opcodes;
        bool loops;
    };
    // Key 127 is 127 keys above the centre. At 1000000 cents a key the ratio is 2 to the power of
    // about 105833, which overflows a double to infinity. At 1200 cents a key it is 2^127, finite
    // but far beyond the 2^63 limit of int64.
    const Case cases[] = {
        {"infinite step, no loop", "pitch_keytrack=1000000", false},
        {"infinite step, looping", "pitch_keytrack=1000000 loop_mode=loop_continuous", true},
        {"step past the int64 range, no loop", "pitch_keytrack=1200", false},
        {"step past the int64 range, looping", "pitch_keytrack=1200 loop_mode=loop_continuous", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.load(std::string("<region> sample=sine.wav pitch_keycenter=0 ") + c.opcodes + "\n"));
        rig.synth.noteOn(0, 127, 127);
        // A stalled reader never returns: give up on the whole run rather than hang.
        auto rendered = std::async(std::launch::async, [&rig] { return rig.play(1024); });
        if (rendered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "renderBlock did not return";
            // Leaves without running destructors: that of a future from std::async would wait for
            // the stalled thread.
            std::_Exit(1);
        }
        const Stereo out = rendered.get();
        EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
        // Without a loop the first step already passes the end of the sample and ends the voice. A
        // looping voice has no end to pass and stays active while its key is held.
        EXPECT_EQ(rig.synth.getNumActiveVoices(), c.loops ? 1 : 0);
    }
}

TEST(Playback, GeneratorsStartAtZeroWithTheReferenceShapeAndLevel)
{
    // Key 24 plays a period of 1468 frames: the value a quarter and three quarters in shows the
    // shape; every one starts at 0 and saw and square sit at 0.8155.
    struct Case {
        const char* name;
        float start, quarter, threeQuarters;  // relative to a full-scale sine's peak
    };
    // The saw rises through its period from -0.8155 to 0.8155 and jumps back at the start, so a
    // quarter and three quarters in it stands at half of that, first negative, then positive. The
    // sine begins downwards and the triangle upwards.
    const Case cases[] = {
        {"*sine", 0.0f, -1.0f, 1.0f},
        {"*triangle", 0.0f, 1.0f, -1.0f},
        {"*saw", 0.0f, -0.8155f * 0.5f, 0.8155f * 0.5f},
        {"*square", 0.0f, 0.8155f, -0.8155f}, // band-limited: the edge passes 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.load(std::string("<region> sample=") + c.name + " volume_oncc7=0\n"));
        rig.synth.noteOn(0, 24, 127);
        Stereo out = rig.play(2000);
        const float full = 0.4286f;  // the default global volume alone
        // Key 24 sounds at 32.7032 Hz, which gives about 1467.75 frames. The cast drops the
        // fraction, so frames 366 and 1100 are read.
        const double period = 48000.0 / 32.703195662574829;
        EXPECT_NEAR(out.left[0], c.start * full, 0.01f * full);
        EXPECT_NEAR(out.left[static_cast<size_t>(period / 4)], c.quarter * full, 0.02f * full);
        EXPECT_NEAR(out.left[static_cast<size_t>(period * 3 / 4)], c.threeQuarters * full, 0.02f * full);
    }
}

// A generator has no end: in every loop mode, and as a release region, it sounds until its
// envelope ends it (its table is far shorter than the 0.2 s waited here).
TEST(Playback, GeneratorsPlayUntilTheirEnvelopeEnds)
{
    for (const char* mode : {"loop_mode=no_loop", "loop_mode=one_shot", "trigger=release rt_dead=on"}) {
        SCOPED_TRACE(mode);
        Rig rig;
        // A sustain of 0 lets the decay end the voice by itself, so even the case whose key stays
        // down must finish.
        ASSERT_TRUE(rig.load(std::string("<region> sample=*sine ampeg_decay=0.5 ampeg_sustain=0 ") + mode + "\n"));
        // The no_loop case keeps its key down. one_shot gets a note-off that it has to ignore, and
        // the release region needs one to start at all.
        const bool held = std::string(mode) == "loop_mode=no_loop";
        rig.synth.noteOn(0, 60, 127);
        rig.play(256);
        if (!held)
            rig.synth.noteOff(0, 60, 0);
        // Looks at the last 1600 of 9600 frames. A voice that had stopped after its table would be
        // silent there.
        EXPECT_GT(peak(rig.play(9600).left, 8000), 0.01f);
        // One more second takes the voice well past the end of its 0.5 s decay.
        rig.play(48000);
        EXPECT_EQ(rig.synth.getNumActiveVoices(), 0);
    }
}

TEST(Playback, HighNotesOfSawAndSquareCarryNoHarmonicsAboveHalfTheRate)
{
    // Key 100 (2637 Hz): a saw's partials above 24 kHz would fold back between the harmonics.
    // Energy in the band between the fundamental and the second harmonic shows any fold-back.
    for (const char* name : {"*saw", "*square"}) {
        SCOPED_TRACE(name);
        Rig rig;
        ASSERT_TRUE(rig.load(std::string("<region> sample=") + name + "\n"));
        rig.synth.noteOn(0, 100, 127);
        Stereo out = rig.play(9600);
        const double f0 = 261.6255653005986 * std::pow(2.0, 40.0 / 12.0);
        double inBand = 0, total = 0;
        // Starts after the attack and leaves 8400 frames to analyse.
        const size_t from = 1200, to = 9600;
        // Sweeps from about 3164 to 4747 Hz. The 20 Hz step is narrower than the window's main
        // lobe of about 23 Hz, so a folded partial cannot slip between two probes.
        for (double f = f0 * 1.2; f < f0 * 1.8; f += 20.0) {
            // One term of a Fourier transform at frequency f: the sums against cosine and sine,
            // joined by hypot so that the phase does not matter.
            double re = 0, im = 0;
            for (size_t i = from; i < to; ++i) {
                // A Hann window over the analysed frames. It keeps the strong harmonics at f0 and
                // 2 * f0, more than 500 Hz away from the band, from leaking into it.
                const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i - from) / static_cast<double>(to - from));
                re += w * out.left[i] * std::cos(2.0 * kPi * f * static_cast<double>(i) / 48000.0);
                im += w * out.left[i] * std::sin(2.0 * kPi * f * static_cast<double>(i) / 48000.0);
            }
            inBand = std::max(inBand, std::hypot(re, im));
        }
        for (size_t i = from; i < to; ++i) total += out.left[i] * out.left[i];
        // By the Cauchy-Schwarz inequality no windowed sum above can exceed this value, which
        // makes it a fair yardstick for the whole signal. The limit of 1e-3 is 60 dB below it.
        const double fundamental = std::sqrt(total) * std::sqrt(static_cast<double>(to - from));
        EXPECT_LT(inBand, 1e-3 * fundamental) << inBand / fundamental;
    }
}

// Cubic interpolation reproduces a straight line exactly, so a sample whose value is its frame
// number (scaled) plays back its own read position: every output frame tells where the reader was.
TEST(Playback, ReadPositionFollowsThePitchOverLongStretchesAndLoops)
{
    constexpr int kFrames = 120000;
    std::vector<float> ramp(kFrames), falling(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        ramp[static_cast<size_t>(i)] = static_cast<float>(i) / 1024.0f;
        // The right channel has twice the slope and the opposite sign, so a channel read from the
        // wrong place or swapped would show.
        falling[static_cast<size_t>(i)] = -2.0f * static_cast<float>(i) / 1024.0f;
    }
    struct Case {
        const char* name;
        std::string opcodes;
        double step;     // frames of the sample per output frame
        int loopStart;   // -1: no loop
        int loopEnd;
    };
    // The second case steps by just under 1, so the position creeps away from the whole frames. In
    // the last, 8 frames a step through a loop of 1000 meet the seam every 125 output frames,
    // hundreds of times in the run.
    const Case cases[] = {
        {"between frames", "tune=37", std::pow(2.0, 37.0 / 1200.0), -1, 0},
        {"a hair below the recorded pitch", "tune=-0.0000001", std::pow(2.0, -0.0000001 / 1200.0), -1, 0},
        {"two octaves down", "transpose=-24", 0.25, -1, 0},
        {"a fifth up, looping", "transpose=7 loop_mode=loop_continuous loop_start=1000 loop_end=30999",
         std::pow(2.0, 7.0 / 12.0), 1000, 30999},
        {"three octaves up past many seams", "transpose=36 loop_mode=loop_continuous loop_start=5000 loop_end=5999",
         8.0, 5000, 5999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        writeWav(rig.dir / "ramp.wav", {ramp, falling});
        ASSERT_TRUE(rig.load("<region> sample=ramp.wav pitch_keycenter=60 volume_oncc7=0 " + c.opcodes + "\n"));
        rig.synth.noteOn(0, 60, 127);
        const Stereo out = rig.play(90000, 250);
        // Taken at frame 100, before any case reaches its loop end: at the largest step that is
        // position 800. Later outputs divided by this gain give positions in sample frames.
        const double gain = out.left[100] / (100.0 * c.step); // output per frame of position
        ASSERT_GT(gain, 1e-4);
        int checked = 0;
        for (size_t n = 1; n < out.left.size(); ++n) {
            double expected = static_cast<double>(n) * c.step;
            if (expected < 1) // the tap before the first frame is silence
                continue;
            if (c.loopStart >= 0) {
                // Both loop points belong to the loop, hence the + 1. With step 8, output frame
                // 800 has come to 6400, which folds to 5000 + fmod(1400, 1000) = 5400.
                const double length = c.loopEnd - c.loopStart + 1;
                if (expected >= c.loopEnd + 1)
                    expected = c.loopStart + std::fmod(expected - c.loopStart, length);
                // Taps that straddle the seam wrap, so the line breaks there; the loop's last
                // millisecond (48 frames) fades into the frames before its start.
                if ((expected < c.loopStart + 1 && n * c.step > c.loopEnd) || expected > c.loopEnd - 49)
                    continue;
            }
            // The line holds while the taps lie inside the ramp, so the comparison ends just
            // before the last frames.
            if (c.loopStart < 0 && expected > kFrames - 3)
                break;
            // The fixed part allows 0.02 frames. The relative part grows with the position, as a
            // float's absolute precision gets coarser with its size. The right channel's doubled
            // slope doubles both.
            ASSERT_NEAR(out.left[n] / gain, expected, 0.02 + 1e-6 * expected) << "frame " << n;
            ASSERT_NEAR(out.right[n] / gain, -2.0 * expected, 0.04 + 2e-6 * expected) << "frame " << n;
            ++checked;
        }
        // Guards against a test that passes because the conditions above skipped nearly
        // everything.
        EXPECT_GT(checked, 20000);
    }
}

TEST(Loops, LoopEndFadesIntoTheFramesBeforeItsStart)
{
    // 0.5 before the loop start, 0 inside the loop: the frames before each wrap rise along a raised
    // cosine to 0.5 over the crossfade (at least 1 ms), which reads no further back than frame 0.
    struct Case {
        const char* name;
        std::string opcodes;
        int loopStart;
        int fade; // frames
    };
    // 0.01 s is 480 frames and 1 ms is 48. In the last case just 100 frames lie before the loop
    // start, so the fade is cut to 100.
    const Case cases[] = {
        {"1 ms by default", "", 4000, 48},
        {"loop_crossfade in seconds", "loop_crossfade=0.01", 4000, 480},
        {"no shorter than 1 ms", "loop_crossfade=0", 4000, 48},
        {"no longer than the frames before the start", "loop_crossfade=0.01", 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<float> step(8000, 0.0f);
        // The step sits exactly at the loop start, so anything heard near the loop's end has been
        // faded in from before that start.
        std::fill(step.begin(), step.begin() + c.loopStart, 0.5f);
        writeWav(rig.dir / "step.wav", {step});
        // Makes every loop 2000 frames long, since the end frame is included.
        const int loopEnd = c.loopStart + 1999;
        ASSERT_TRUE(rig.load("<region> sample=step.wav volume_oncc7=0 loop_mode=loop_continuous loop_start=" +
                             std::to_string(c.loopStart) + " loop_end=" + std::to_string(loopEnd) + " " + c.opcodes + "\n"));
        rig.synth.noteOn(0, 60, 127);
        // Long enough for two wraps, at loopEnd + 1 and 2000 frames later, so the second lap shows
        // that the fade repeats.
        const Stereo out = rig.play(static_cast<size_t>(loopEnd + 2100));
        const float full = 0.5f * 0.4286f;
        for (int lap = 0; lap < 2; ++lap) {
            // At the recorded pitch, output and sample frames run together until the first wrap.
            // With a start of 4000 the wraps fall at output frames 6000 and 8000.
            const auto wrap = static_cast<size_t>(loopEnd + 1 + lap * 2000); // output frame that reads the loop start
            EXPECT_LT(out.left[wrap - static_cast<size_t>(c.fade) - 2], 1e-6f) << "lap " << lap;
            // Half way through, a raised cosine has reached half its height, for short and long
            // fades alike.
            EXPECT_NEAR(out.left[wrap - static_cast<size_t>(c.fade) / 2], 0.5f * full, 0.03f * full) << "lap " << lap;
            EXPECT_NEAR(out.left[wrap - 1], full, 0.03f * full) << "lap " << lap;
            // Checked two frames after the wrap, once the interpolation no longer touches frames
            // from before the seam.
            EXPECT_LT(out.left[wrap + 2], 1e-6f) << "lap " << lap;
        }
    }
}
