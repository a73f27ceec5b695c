// The shared real instruments and test files made by others: they load, play, and show what
// their names and contents say. Skipped where the shared folder is absent.
#include "EngineTestSupport.h"

#include "Synth.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace enginetest;
using plinth::engine::LoopMode;
using plinth::engine::Region;
using plinth::engine::Synth;

namespace {

// An empty path stands for an absent folder. The decision to skip is left to REQUIRE_SHARED_DATA,
// which has to run in the test body itself.
fs::path dataOrSkip()
{
    return sharedTestData();
}

// This has to be a macro: GTEST_SKIP returns from the function it is expanded in, so inside a
// helper it would leave only the helper and the test would go on with an empty path. It also
// declares var in the test's own scope, so it must come before the first use of the path.
#define REQUIRE_SHARED_DATA(var)                                                                                      \
    const fs::path var = dataOrSkip();                                                                                \
    if (var.empty())                                                                                                  \
        GTEST_SKIP() << "no shared test data at " PLINTH_SHARED_TESTDATA;

// Plays every key that some region answers, at two velocities, and answers the output.
Stereo playAllKeys(Synth& synth)
{
    // A set, because regions overlap in layers and round robins: a key shared by several regions
    // is still played once per velocity, and the keys come in rising order.
    std::set<int> keys;
    // The range is cut to the MIDI keys 0..127, so lokey -1 with hikey 2 adds 0, 1 and 2, while a
    // region whose hikey is -1 adds no key.
    for (const Region& r : synth.currentInstrument()->regions)
        for (int k = std::max(0, r.lokey); k <= r.hikey && k <= 127; ++k)
            keys.insert(k);
    Stereo all;
    // Two velocities, so that regions limited to the louder or the softer part of the range get a
    // chance to sound.
    for (int velocity : {64, 127})
        for (int key : keys) {
            synth.noteOn(0, key, velocity);
            Stereo out = render(synth, 2048);
            synth.noteOff(0, key, 0);
            Stereo tail = render(synth, 512);
            all.left.insert(all.left.end(), out.left.begin(), out.left.end());
            all.left.insert(all.left.end(), tail.left.begin(), tail.left.end());
            all.right.insert(all.right.end(), out.right.begin(), out.right.end());
        }
    return all;
}

} // namespace

TEST(SharedTestData, EveryInstrumentLoadsAndPlaysFiniteSound)
{
    REQUIRE_SHARED_DATA(root);
    // A fragment meant only to be included from its parent folder cannot load on its own.
    const std::set<std::string> notStandalone = {"included_subdir.sfz"};
    // Files that make no sound within the test's few seconds on purpose: region delays of 36 s and more.
    const std::set<std::string> silent = {"basic_hierarchy.sfz", "basic_hierarchy_antislash.sfz"};
    // Counts the files that had to load and did. Without the minimum checked after the loop, an
    // empty or half-copied folder would pass.
    int loaded = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".sfz")
            continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(entry.path().string());
        // A fresh synth for each file keeps controllers, voices and round robin counters of one
        // instrument out of the next.
        Synth synth;
        const bool ok = synth.loadSfzFile(entry.path().string());
        // Looked up by bare file name, in whatever folder it lies. The load must fail here, and
        // the file is left out of the count.
        if (notStandalone.count(name)) {
            EXPECT_FALSE(ok);
            continue;
        }
        // Fatal on purpose: playAllKeys reads the current instrument, so the first file that does
        // not load ends the whole test.
        ASSERT_TRUE(ok);
        ++loaded;
        Stereo out = playAllKeys(synth);
        EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
        // Files listed as silent skip only the loudness check; their output must still be finite.
        // The peaks of both sides are added so that a sound panned fully to one side passes.
        if (!silent.count(name)) {
            EXPECT_GT(peak(out.left) + peak(out.right), 1e-3f);
        }
    }
    EXPECT_GE(loaded, 45);
}

TEST(SharedTestData, HierarchyFilesGiveEachRegionItsLevels)
{
    REQUIRE_SHARED_DATA(root);
    // Both files must give the same eight regions, value for value.
    for (const char* file : {"basic_hierarchy.sfz", "basic_hierarchy_antislash.sfz"}) {
        SCOPED_TRACE(file);
        Synth synth;
        ASSERT_TRUE(synth.loadSfzFile((root / "sfizz-tests" / file).string()));
        const auto& r = synth.currentInstrument()->regions;
        // Fatal, because the loop below indexes regions 0 to 7.
        ASSERT_EQ(r.size(), 8u);
        // The three arrays run in step with the region index and show the nesting: four regions
        // share a pan, two share a delay, and each has its own key. Region 2, for example, must
        // have key 50, pan 30 and delay 56.
        const int keys[] = {60, 61, 50, 51, 40, 41, 30, 31};
        const float pans[] = {30, 30, 30, 30, -10, -10, -10, -10};
        const float delays[] = {67, 67, 56, 56, 47, 47, 36, 36};
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(r[i].lokey, keys[i]);
            EXPECT_EQ(r[i].hikey, keys[i]);
            EXPECT_FLOAT_EQ(r[i].width, 40);
            EXPECT_FLOAT_EQ(r[i].pan, pans[i]);
            EXPECT_FLOAT_EQ(r[i].delay, std::min(delays[i], 100.0f));
        }
        // Compares the pointers, not the samples: two regions naming the same file must share one
        // decoded copy.
        EXPECT_EQ(r[0].data, r[2].data) << "dummy.wav decoded once";
    }
}

TEST(SharedTestData, RegionCountsOfIncludesPathsAndDefines)
{
    REQUIRE_SHARED_DATA(root);
    // File names are relative to the sfizz-tests folder; regions is the exact number that must
    // remain after includes, defines and paths are resolved.
    struct Case {
        const char* file;
        size_t regions;
    };
    const Case cases[] = {
        {"Includes/root_local.sfz", 1},         {"Includes/root_loop.sfz", 2},
        {"Includes/root_recursive.sfz", 2},     {"Includes/root_subdir.sfz", 1},
        {"Includes/root_subdir_win.sfz", 1},    {"Includes/multiple_includes.sfz", 2},
        {"Includes/multiple_includes_with_comments.sfz", 2},
        {"dollar_include_main.sfz", 1},         {"default_path.sfz", 4},
        {"default_path_reset.sfz", 1},          {"default_path_generator.sfz", 1},
        {"case_insensitive.sfz", 4},            {"SpecificBugs/win_backslashes.sfz", 1},
        {"Regions/regions_one.sfz", 1},         {"Regions/regions_many.sfz", 3},
        {"Regions/regions_bad.sfz", 2},         {"defines.sfz", 4},
        {"groups_avl.sfz", 5},                  {"SpecificBugs/MeatBassPizz/Programs/pizz.sfz", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Synth synth;
        ASSERT_TRUE(synth.loadSfzFile((root / "sfizz-tests" / c.file).string()));
        EXPECT_EQ(synth.currentInstrument()->regions.size(), c.regions);
    }

    // This one synth loads several files in turn, and each load replaces the current instrument.
    // The references d and w are therefore read only before the load that follows them.
    Synth synth;
    ASSERT_TRUE(synth.loadSfzFile((root / "sfizz-tests/defines.sfz").string()));
    const auto& d = synth.currentInstrument()->regions;
    EXPECT_EQ(d[0].lokey, 36);
    EXPECT_EQ(d[1].lokey, 38);
    EXPECT_EQ(d[2].lokey, 42);
    EXPECT_FLOAT_EQ(d[3].volume, -12);
    EXPECT_EQ(d[3].sample, "*sine");

    ASSERT_TRUE(synth.loadSfzFile((root / "sfizz-tests/SpecificBugs/wrong-replacements.sfz").string()));
    const auto& w = synth.currentInstrument()->regions;
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].lokey, 57) << "$KeyCrash2Edge reads as $KeyCrash2 then \"Edge\", as in sfizz";
    EXPECT_EQ(w[1].lokey, 57);
    EXPECT_TRUE(synth.currentInstrument()->fileUsesCc10);

    ASSERT_TRUE(synth.loadSfzFile((root / "sfizz-tests/Regions/regions_opcodes.sfz").string()));
    // One region spans keys 2 to 14, so low and high key are checked apart; a single key value
    // could not tell them from each other.
    EXPECT_EQ(synth.currentInstrument()->regions[0].lokey, 2);
    EXPECT_EQ(synth.currentInstrument()->regions[0].hikey, 14);

    ASSERT_TRUE(synth.loadSfzFile((root / "sfizz-tests/set_cc.sfz").string()));
    // Controller values come back scaled to 0..1, so a file value of 122 reads as 122/127, about
    // 0.961. Number 142 lies beyond the 128 MIDI controllers and must be kept as well.
    EXPECT_FLOAT_EQ(synth.controllerValue(61), 122.0f / 127.0f);
    EXPECT_FLOAT_EQ(synth.controllerValue(142), 63.0f / 127.0f);
}

TEST(SharedTestData, LoopedRegionsAndRootKeysFromFiles)
{
    REQUIRE_SHARED_DATA(root);
    Synth synth;
    ASSERT_TRUE(synth.loadSfzFile((root / "sfizz-tests/looped_regions.sfz").string()));
    const auto& r = synth.currentInstrument()->regions;
    ASSERT_EQ(r.size(), 3u);
    // hasLoop belongs to the decoded sample, loopMode to the region: region 0 has both, while
    // region 1 must end up without looping.
    EXPECT_TRUE(r[0].data->hasLoop);
    EXPECT_EQ(r[0].loopMode, LoopMode::LoopContinuous);
    EXPECT_EQ(r[1].loopMode, LoopMode::NoLoop);
    EXPECT_EQ(r[2].loopStart, 4);
    EXPECT_EQ(r[2].loopEnd, 124);

    ASSERT_TRUE(synth.loadSfzFile((root / "sfizz-tests/sample_keycenter_embedded.sfz").string()));
    const auto& k = synth.currentInstrument()->regions;
    // Checked in two stages: with at least two regions the first two root keys are still compared,
    // and only then does the full count of six guard indexes 2 to 5.
    ASSERT_GE(k.size(), 2u);
    EXPECT_EQ(k[0].pitchKeycenter, 38);
    EXPECT_EQ(k[1].pitchKeycenter, 62);
    ASSERT_EQ(k.size(), 6u) << "the FLAC copies play too";
    EXPECT_EQ(k[2].pitchKeycenter, 38) << "root key of a FLAC file's riff block";
    EXPECT_EQ(k[3].pitchKeycenter, 62);
    EXPECT_EQ(k[4].pitchKeycenter, 10);
    EXPECT_EQ(k[5].pitchKeycenter, 10);
}

TEST(SharedTestData, RandomLayersOfThePizzicatoBass)
{
    REQUIRE_SHARED_DATA(root);
    Synth synth;
    ASSERT_TRUE(synth.loadSfzFile((root / "sfizz-tests/SpecificBugs/MeatBassPizz/Programs/pizz.sfz").string()));
    // Keyed by region address, which works because the instrument is not loaded again while the
    // map is in use.
    std::map<const Region*, int> seen;
    for (int i = 0; i < 200; ++i) {
        synth.noteOn(0, 21, 110);
        render(synth, 64);
        auto active = synth.activeRegions();
        ASSERT_EQ(active.size(), 1u);
        ++seen[active[0]];
        // Controller 120 is MIDI's All Sound Off. The short render after it lets the voice end, so
        // that the next hit finds exactly one active region.
        synth.cc(0, 120, 0);
        render(synth, 64);
    }
    EXPECT_EQ(seen.size(), 4u);
    // If the four layers were equally likely, 200 hits would give about 50 each; the bound of 20
    // leaves wide room for chance but catches a layer that is hardly ever picked.
    for (auto [region, count] : seen)
        EXPECT_GT(count, 20);
    // The order matters: the first note is refused while controller 107 is still untouched, so by
    // its velocity alone, and the second has full velocity, so only the controller can refuse it.
    synth.noteOn(0, 21, 96); // below lovel=97
    synth.cc(0, 107, 14);    // and above hicc107=13
    synth.noteOn(0, 22, 127);
    render(synth, 64);
    EXPECT_TRUE(synth.activeRegions().empty());
}

TEST(SharedTestData, CabasaRoundRobinAndRandomPickOneRegionPerHit)
{
    REQUIRE_SHARED_DATA(root);
    Synth synth;
    ASSERT_TRUE(synth.loadSfzFile((root / "dim-cabasa/Dim Cabasa.sfz").string()));
    const auto& regions = synth.currentInstrument()->regions;
    ASSERT_EQ(regions.size(), 250u);
    std::set<int> keys;
    for (const Region& r : regions) {
        keys.insert(r.lokey);
        EXPECT_EQ(r.loopMode, LoopMode::OneShot);
        EXPECT_EQ(r.seqLength, 5);
    }
    EXPECT_EQ(keys, (std::set<int>{69, 70}));
    EXPECT_EQ(regions[0].sample, "Dim Cabasa Samples/bw_rr1_01.flac");

    // Collects addresses, so two layers count as different even if they have the same key and
    // round robin position.
    std::set<const Region*> distinct;
    for (int hit = 0; hit < 20; ++hit) {
        synth.noteOn(0, 69, 100);
        Stereo out = render(synth, 9600);
        auto active = synth.activeRegions();
        ASSERT_EQ(active.size(), 1u) << "hit " << hit;
        // Positions count from 1: hits 0 to 4 expect 1 to 5, and hit 5 expects 1 again. Silencing
        // the voice after each hit must not reset this counter.
        EXPECT_EQ(active[0]->seqPosition, hit % 5 + 1) << "round robin over the five groups";
        EXPECT_GT(peak(out.left), 1e-4f);
        distinct.insert(active[0]);
        synth.cc(0, 120, 0);
    }
    // Each of the five positions is hit four times, so at most 20 different regions can appear; 15
    // allows five random repeats.
    EXPECT_GE(distinct.size(), 15u) << "random layers inside each group";
}

TEST(SharedTestData, BanjoPathsWithBlanksAndSharpsAndItsRoundRobin)
{
    REQUIRE_SHARED_DATA(root);
    Synth synth;
    ASSERT_TRUE(synth.loadSfzFile((root / "ganjo/ganjo.sfz").string()));
    const auto& regions = synth.currentInstrument()->regions;
    ASSERT_EQ(regions.size(), 58u);
    EXPECT_TRUE(synth.currentInstrument()->missingSamples.empty());
    // The bounds start at the wrong ends of the range so that the first region replaces both.
    int lo = 127, hi = 0;
    for (const Region& r : regions) {
        lo = std::min(lo, r.lokey);
        hi = std::max(hi, r.hikey);
        EXPECT_EQ(r.data->channels(), 2);
        EXPECT_EQ(r.data->sampleRate(), 44100.0);
    }
    EXPECT_EQ(lo, 38);
    EXPECT_EQ(hi, 72);
    // The sample name keeps its backslash, blanks and sharp sign as plain text: "#" must not start
    // a directive here, nor a blank end the value.
    EXPECT_EQ(regions[0].sample, "Common\\Banjo_Common - D#3.wav");

    std::vector<std::string> samples;
    for (int hit = 0; hit < 4; ++hit) {
        synth.noteOn(0, 42, 100);
        Stereo out = render(synth, 2048);
        EXPECT_GT(peak(out.left), 1e-3f);
        auto active = synth.activeRegions();
        ASSERT_EQ(active.size(), 1u);
        samples.push_back(active[0]->sample);
        synth.cc(0, 120, 0);
    }
    // Two samples take turns on key 42, so hits 0 and 2 must agree, and so must hits 1 and 3.
    EXPECT_EQ(samples, (std::vector<std::string>{"Common\\Banjo_Common - F#3.wav", "Common\\Banjo_Common - F#3_2.wav",
                                                 "Common\\Banjo_Common - F#3.wav", "Common\\Banjo_Common - F#3_2.wav"}));
}
