// The public sfz::Sfizz surface: defaults, settings, loading results, rendering contract.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace enginetest;

// Checks the public engine object from outside, through its getters and its rendered output. The
// assertions here fix at compile time that it can be moved without throwing but not copied. Most
// tests then load a one-region instrument, send events, render so that they take effect, and look
// at the voice count or the peak.
static_assert(!std::is_copy_constructible_v<sfz::Sfizz> && !std::is_copy_assignable_v<sfz::Sfizz>);
static_assert(std::is_nothrow_move_constructible_v<sfz::Sfizz> && std::is_nothrow_move_assignable_v<sfz::Sfizz>);

namespace {

// Writes one second of sine and an instrument that plays it on key 60, and keeps the path for
// loading. The tests declare it ahead of the synth, so the directory object is destroyed after the
// engine that loaded from it.
struct OneSineInstrument {
    TempDir dir;
    std::string sfz;
    OneSineInstrument(const std::string& extra = "")
    {
        writeWav(dir / "s.wav", {sine(441.0, 48000, 48000)});
        sfz = dir.write("i.sfz", "<region> sample=s.wav key=60 " + extra + "\n");
    }
};

} // namespace

TEST(EngineApi, StartsWithTheDocumentedDefaults)
{
    sfz::Sfizz synth;
    EXPECT_EQ(synth.getNumVoices(), 64);
    EXPECT_EQ(synth.getOversamplingFactor(), 1);
    EXPECT_EQ(synth.getNumRegions(), 0);
    EXPECT_EQ(synth.getNumActiveVoices(), 0);
}

TEST(EngineApi, RenderOverwritesBuffersAndSilenceWithoutInstrument)
{
    sfz::Sfizz synth;
    // The buffers start out non-zero, so a zero peak shows that the render wrote to them instead
    // of adding or leaving them alone.
    std::vector<float> l(300, 7.0f), r(300, -7.0f), l2(300, 3.0f), r2(300, 3.0f);
    float* buffers[4] = {l.data(), r.data(), l2.data(), r2.data()};
    synth.noteOn(0, 60, 100);
    // The last argument counts stereo pairs, so all four buffers are covered.
    synth.renderBlock(buffers, 300, 2);
    EXPECT_EQ(peak(l), 0.0f);
    EXPECT_EQ(peak(r), 0.0f);
    EXPECT_EQ(peak(l2), 0.0f);
    EXPECT_EQ(peak(r2), 0.0f);
}

TEST(EngineApi, OversamplingAcceptsOnlyPowersOfTwoUpToEight)
{
    struct Case {
        int factor;
        bool accepted;
        int after;
    };
    // The cases share one synth and depend on their order: 1 is the last accepted factor, so each
    // refused one must leave 1 in place.
    const Case cases[] = {{2, true, 2}, {4, true, 4}, {8, true, 8}, {1, true, 1}, {3, false, 1}, {0, false, 1}, {16, false, 1}, {-2, false, 1}};
    sfz::Sfizz synth;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        EXPECT_EQ(synth.setOversamplingFactor(c.factor), c.accepted);
        EXPECT_EQ(synth.getOversamplingFactor(), c.after);
    }
}

TEST(EngineApi, SetNumVoicesChangesPolyphonyAndIgnoresNonPositive)
{
    sfz::Sfizz synth;
    synth.setNumVoices(8);
    EXPECT_EQ(synth.getNumVoices(), 8);
    synth.setNumVoices(0);
    synth.setNumVoices(-3);
    EXPECT_EQ(synth.getNumVoices(), 8);
}

TEST(EngineApi, TheSameVoiceCountAgainKeepsSoundingNotes)
{
    OneSineInstrument inst;
    sfz::Sfizz synth;
    ASSERT_TRUE(synth.loadSfzFile(inst.sfz));
    synth.setNumVoices(8);
    synth.noteOn(0, 60, 127);
    // Rendering a block lets the note-on take effect, so there is a sounding voice to keep or
    // lose.
    render(synth, 512);
    synth.setNumVoices(8);
    EXPECT_EQ(synth.getNumActiveVoices(), 1);
    EXPECT_GT(peak(render(synth, 512).left), 0.0f);
    synth.setNumVoices(16); // a new pool: the notes of the old one stop
    EXPECT_EQ(synth.getNumActiveVoices(), 0);
}

TEST(EngineApi, LoadAnswersFalseAndLeavesSilenceWhenFileMissingOrEmpty)
{
    OneSineInstrument inst;
    sfz::Sfizz synth;
    ASSERT_TRUE(synth.loadSfzFile(inst.sfz));
    EXPECT_EQ(synth.getNumRegions(), 1);

    const std::string noRegions = inst.dir.write("empty.sfz", "// nothing here\n<group> volume=3\n");
    const std::string allMissing = inst.dir.write("missing.sfz", "<region> sample=nope.wav\n");
    // Four ways to fail: no such file, a file without regions, a file whose only sample is
    // missing, and a directory in place of a file.
    for (const std::string& path : {(inst.dir / "absent.sfz").string(), noRegions, allMissing, inst.dir.path().string()}) {
        SCOPED_TRACE(path);
        // Loading the good instrument again each time proves that the failed load itself removes
        // the region.
        ASSERT_TRUE(synth.loadSfzFile(inst.sfz));
        EXPECT_FALSE(synth.loadSfzFile(path));
        EXPECT_EQ(synth.getNumRegions(), 0);
        synth.noteOn(0, 60, 127);
        Stereo out = render(synth, 4800);
        EXPECT_EQ(peak(out.left), 0.0f);
    }
}

TEST(EngineApi, LoadReplacesInstrumentAndStopsItsVoices)
{
    OneSineInstrument inst;
    sfz::Sfizz synth;
    ASSERT_TRUE(synth.loadSfzFile(inst.sfz));
    synth.noteOn(0, 60, 127);
    render(synth, 512);
    EXPECT_EQ(synth.getNumActiveVoices(), 1);
    // Neither new region answers key 60, so a sound on that key after the load could only come
    // from the old instrument.
    ASSERT_TRUE(synth.loadSfzFile(inst.dir.write("two.sfz", "<region> sample=s.wav key=61\n<region> sample=*sine key=62\n")));
    EXPECT_EQ(synth.getNumRegions(), 2);
    EXPECT_EQ(synth.getNumActiveVoices(), 0);
    synth.noteOn(0, 60, 127);
    EXPECT_EQ(peak(render(synth, 1024).left), 0.0f);
}

TEST(EngineApi, EventsSentBeforeALoadDoNotReachTheNewInstrument)
{
    // A note-off meant for the old instrument would start the new one's release region.
    OneSineInstrument inst;
    sfz::Sfizz synth;
    ASSERT_TRUE(synth.loadSfzFile(inst.sfz));
    synth.noteOn(0, 60, 127);
    render(synth, 512);
    // No render follows these two events, so they are still pending at the load. The new regions
    // would answer both of them, on keys 60 and 62.
    synth.noteOff(0, 60, 0);
    synth.noteOn(0, 62, 127);
    ASSERT_TRUE(synth.loadSfzFile(inst.dir.write("rel.sfz", "<region> sample=s.wav key=60 trigger=release\n"
                                                            "<region> sample=s.wav key=62\n")));
    EXPECT_EQ(peak(render(synth, 1024).left), 0.0f);
    EXPECT_EQ(synth.getNumActiveVoices(), 0);
}

TEST(EngineApi, VelocityZeroNoteOnActsAsNoteOff)
{
    OneSineInstrument inst("ampeg_release=0.01");
    sfz::Sfizz synth;
    ASSERT_TRUE(synth.loadSfzFile(inst.sfz));
    synth.noteOn(0, 60, 100);
    render(synth, 1024);
    synth.noteOn(0, 60, 0);
    // The 0.01 s release lasts 480 frames at 48 kHz, so the voice has ended well within this
    // block.
    Stereo out = render(synth, 4800);
    EXPECT_EQ(synth.getNumActiveVoices(), 0);
    EXPECT_EQ(peak(out.left, 2400), 0.0f);
}

TEST(EngineApi, AnAbsurdReleaseTimeStillDecays)
{
    // The loop is needed because the sample lasts one second and the test renders 1.2 s; without
    // it the sound would end by itself and the level would say nothing about the release.
    OneSineInstrument inst("loop_mode=loop_continuous ampeg_release=1000000");
    sfz::Sfizz synth;
    ASSERT_TRUE(synth.loadSfzFile(inst.sfz));
    synth.noteOn(0, 60, 127);
    const float held = peak(render(synth, 4800).left);
    synth.noteOff(0, 60, 0);
    // One second is a hundredth of a 100 s release, enough to lose over 5 % of the level. Over a
    // million seconds the change would be too small to measure.
    render(synth, 48000);
    EXPECT_LT(peak(render(synth, 4800).left), 0.95f * held) << "the release is held to 100 s";
}

TEST(EngineApi, MovedFromObjectIsInertAndMovedToPlays)
{
    OneSineInstrument inst;
    sfz::Sfizz a;
    ASSERT_TRUE(a.loadSfzFile(inst.sfz));
    sfz::Sfizz b(std::move(a));
    EXPECT_EQ(b.getNumRegions(), 1);
    EXPECT_EQ(a.getNumRegions(), 0); // NOLINT(bugprone-use-after-move): the moved-from state is under test
    a.noteOn(0, 60, 100);
    // Filled with ones, so the moved-from object must still clear the buffers it is given, not
    // merely return.
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    float* buffers[2] = {l.data(), r.data()};
    a.renderBlock(buffers, 64);
    EXPECT_EQ(peak(l), 0.0f);
    b.noteOn(0, 60, 127);
    EXPECT_GT(peak(render(b, 2048).left), 0.1f);
}

TEST(EngineApi, TimeCallsAreAcceptedAnywhere)
{
    OneSineInstrument inst;
    sfz::Sfizz synth;
    ASSERT_TRUE(synth.loadSfzFile(inst.sfz));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    synth.tempo(0, 0.5f);
    synth.aftertouch(3, 90);
#pragma GCC diagnostic pop
    // The delays of these calls jump back and forth, 3, 0, 5 and 0, and the note that follows must
    // still sound.
    synth.timeSignature(0, 7, 8);
    synth.timePosition(5, 12, 1.5);
    synth.playbackState(0, 1);
    synth.noteOn(0, 60, 127);
    EXPECT_GT(peak(render(synth, 1024).left), 0.1f);
}
