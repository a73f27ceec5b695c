// Bad instrument files and bad event data, at the engine's API and through the built
// plug-in file: each has a defined outcome (the instrument loads with its good regions,
// or the load answers false), no crash, no sample that is not a number, and the
// plug-in plays a good instrument afterwards.
#include "HardeningSupport.h"
#include "PluginLibrary.h"

#include <sfizz.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace plinth::hardening;
using plinth::host::EventList;
using plinth::host::RecordingHost;

const std::string kGoodRegion = "<region> sample=tone.wav key=60\n";

enum Load { No, Yes, Either }; // what loadSfzFile answers

struct BadFileCase {
    const char* name;
    std::map<std::string, std::string> files; // besides tone.wav and good.sfz
    Load loads;
    int regions;                              // regions kept; -1: any
    bool sounds;                              // note 60 is heard
};

// Test listings show the case's name, not its bytes.
void PrintTo(const BadFileCase& c, std::ostream* out) { *out << c.name; }

std::vector<BadFileCase> badFileCases()
{
    const std::string tone = wavBytes(4800);
    return {
        {"MissingSamplesOnly", {{"main.sfz", "<region> sample=nothere.wav\n<region> sample=gone/x.wav key=60\n"}}, No, 0, false},
        {"MissingBesideGood", {{"main.sfz", "<region> sample=nothere.wav key=60\n" + kGoodRegion}}, Yes, 1, true},
        {"TruncatedHeader", {{"cut.wav", tone.substr(0, 30)}, {"main.sfz", "<region> sample=cut.wav key=60\n" + kGoodRegion}}, Yes, 1, true},
        {"HeaderOnly", {{"cut.wav", tone.substr(0, 44)}, {"main.sfz", "<region> sample=cut.wav key=60\n" + kGoodRegion}}, Yes, -1, true},
        {"DataSizeBeyondFile", {{"lie.wav", wavBytes(4800, 1, 48000, 0x7FFFFFFF)}, {"main.sfz", "<region> sample=lie.wav key=60\n" + kGoodRegion}}, Yes, -1, true},
        {"RiffSizeTooSmall", {{"lie.wav", wavBytes(4800, 1, 48000, -1, 4)}, {"main.sfz", "<region> sample=lie.wav key=60\n" + kGoodRegion}}, Yes, -1, true},
        {"ZeroChannels", {{"odd.wav", wavBytes(100, 0)}, {"main.sfz", "<region> sample=odd.wav key=60\n" + kGoodRegion}}, Yes, 1, true},
        {"ZeroRate", {{"odd.wav", wavBytes(100, 1, 0)}, {"main.sfz", "<region> sample=odd.wav key=60\n" + kGoodRegion}}, Yes, -1, true},
        {"ZeroFrames", {{"empty.wav", wavBytes(0)}, {"main.sfz", "<region> sample=empty.wav key=60\n" + kGoodRegion}}, Yes, -1, true},
        {"ZeroFramesOnly", {{"empty.wav", wavBytes(0)}, {"main.sfz", "<region> sample=empty.wav key=60\n"}}, Either, -1, false},
        {"IncludesItself", {{"main.sfz", "#include \"main.sfz\"\n" + kGoodRegion}}, Yes, 1, true},
        {"IncludeCycle", {{"main.sfz", "#include \"a.sfz\"\n" + kGoodRegion}, {"a.sfz", "#include \"main.sfz\"\n"}}, Yes, 1, true},
        {"NotText", {{"main.sfz", std::string("\0\xff\xfe<\x01region>\0sample=\n", 20)}}, No, 0, false},
        {"NegativeKeyRange", {{"main.sfz", "<region> sample=tone.wav lokey=-5 hikey=-1\n" + kGoodRegion}}, Yes, -1, true},
        {"InvertedKeyRange", {{"main.sfz", "<region> sample=tone.wav lokey=100 hikey=20\n" + kGoodRegion}}, Yes, -1, true},
        {"HugeLoopPoints", {{"main.sfz", "<region> sample=tone.wav key=60 loop_mode=loop_continuous loop_start=4000000000 loop_end=99999999999\n"}}, Yes, 1, true},
        {"InvertedLoop", {{"main.sfz", "<region> sample=tone.wav key=60 loop_mode=loop_continuous loop_start=4000 loop_end=-3\n"}}, Yes, 1, true},
        {"HugeOffsetNegativeEnd", {{"main.sfz", "<region> sample=tone.wav key=60 offset=99999999999 end=-1\n" + kGoodRegion}}, Yes, -1, true},
        {"NanVolume", {{"main.sfz", "<region> sample=tone.wav key=60 volume=nan\n" + kGoodRegion}}, Yes, -1, true},
        {"InfinitePanAndWidth", {{"main.sfz", "<region> sample=tone.wav key=60 pan=inf width=-inf\n" + kGoodRegion}}, Yes, -1, true},
        {"HugePitch", {{"main.sfz", "<region> sample=tone.wav key=60 tune=1e38 transpose=-99999 pitch_keycenter=-1e30\n" + kGoodRegion}}, Yes, -1, true},
        {"HugeEnvelopeAndFilter", {{"main.sfz", "<region> sample=tone.wav key=60 ampeg_attack=-1 ampeg_release=1e38 ampeg_sustain=nan cutoff=1e30 resonance=1e9 fil_type=lpf_2p\n" + kGoodRegion}}, Yes, -1, true},
        {"LongSampleName", {{"main.sfz", "<region> sample=" + std::string(10000, 'n') + ".wav key=60\n" + kGoodRegion}}, Yes, 1, true},
    };
}

class BadFile : public ::testing::TestWithParam<BadFileCase> {
protected:
    void SetUp() override
    {
        dir.write("tone.wav", wavBytes(4800));
        dir.write("good.sfz", kGoodRegion);
        for (const auto& [name, bytes] : GetParam().files)
            dir.write(name, bytes);
    }
    TempDir dir;
};

TEST_P(BadFile, EngineAnswersItsDefinedOutcome)
{
    const BadFileCase& c = GetParam();
    sfz::Sfizz engine;
    engine.setSampleRate(48000.0f);
    engine.setSamplesPerBlock(256);
    const bool loaded = engine.loadSfzFile((dir.path() / "main.sfz").string());
    if (c.loads != Either) {
        EXPECT_EQ(loaded, c.loads == Yes);
    }
    if (c.regions >= 0) {
        EXPECT_EQ(engine.getNumRegions(), c.regions);
    }

    std::vector<float> left(256), right(256);
    float* buffers[2] = {left.data(), right.data()};
    float p = 0.0f;
    bool finite = true;
    engine.noteOn(0, 60, 127);
    for (int block = 0; block < 8; ++block) {
        engine.renderBlock(buffers, 256);
        bool f1 = true, f2 = true;
        p = std::max({p, peak(left, &f1), peak(right, &f2)});
        finite = finite && f1 && f2;
    }
    EXPECT_TRUE(finite) << "the engine rendered a sample that is not a number";
    if (c.sounds) {
        EXPECT_GT(p, 0.01f);
    } else {
        EXPECT_EQ(p, 0.0f);
    }
    // A good instrument loads into the same engine afterwards.
    EXPECT_TRUE(engine.loadSfzFile((dir.path() / "good.sfz").string()));
    EXPECT_EQ(engine.getNumRegions(), 1);
}

TEST_P(BadFile, PluginPlaysWhatItCanAndRecovers)
{
    const BadFileCase& c = GetParam();
    std::string error;
    auto library = plinth::host::PluginLibrary::load(PLINTH_PLUGIN_FILE, error);
    ASSERT_TRUE(library) << error;
    RecordingHost host;
    host.recording = false;
    Instance plugin(library->factory(), host);
    ASSERT_TRUE(plugin.valid());

    float p = -1.0f;
    EXPECT_NO_THROW(p = plugin.loadAndPlay(widePath(dir.path() / "main.sfz")));
    bool finite = true;
    peak(plugin.left, &finite);
    EXPECT_TRUE(finite);
    if (c.sounds) {
        EXPECT_GT(p, 0.01f);
    } else {
        EXPECT_EQ(p, 0.0f);
    }
    EXPECT_GT(plugin.loadAndPlay(widePath(dir.path() / "good.sfz")), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Hardening, BadFile, ::testing::ValuesIn(badFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class BadEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("tone.wav", wavBytes(4800));
        dir.write("good.sfz", kGoodRegion);
        std::string error;
        library = plinth::host::PluginLibrary::load(PLINTH_PLUGIN_FILE, error);
        ASSERT_TRUE(library) << error;
        host.recording = false;
    }
    TempDir dir;
    std::unique_ptr<plinth::host::PluginLibrary> library;
    RecordingHost host;
};

// A name far longer than the host's 500-character answer: the host truncates it, the
// load fails, and the next good name plays.
TEST_F(BadEvents, FileNameOfTenThousandCharacters)
{
    Instance plugin(library->factory(), host);
    ASSERT_TRUE(plugin.valid());
    ASSERT_GT(plugin.loadAndPlay(widePath(dir.path() / "good.sfz")), 0.01f);
    const std::wstring longName = widePath(dir.path()) + L"/" + std::wstring(10000, L'x') + L".sfz";
    EXPECT_NO_THROW(plugin.loadAndPlay(longName));
    EXPECT_GT(plugin.loadAndPlay(widePath(dir.path() / "good.sfz")), 0.01f);

    sfz::Sfizz engine;
    EXPECT_FALSE(engine.loadSfzFile((dir.path() / std::string(10000, 'x')).string()));
}

// Events whose dataSize claims 2^31-1 bytes while 8 are there, externally or inline: the
// pins and the MIDI decoder read at most what their value needs (a text pin believes an
// external size, so it gets none), so nothing past the 8 bytes is touched.
TEST_F(BadEvents, HugeDataSizeWithSmallBuffer)
{
    Instance plugin(library->factory(), host);
    ASSERT_TRUE(plugin.valid());
    ASSERT_GT(plugin.loadAndPlay(widePath(dir.path() / "good.sfz")), 0.01f);
    for (int32_t type : {orvo::QZ_EVENT_MIDI, orvo::QZ_EVENT_PIN_SET, orvo::QZ_EVENT_PIN_STREAMING_START,
                         orvo::QZ_EVENT_PIN_STREAMING_STOP, orvo::QZ_EVENT_GRAPH_START, 99}) {
        for (int32_t pin : {0, 2, 3, 4, 5, 6, -1}) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", pin " << pin);
            EventList events;
            orvo::QzEvent e{};
            e.eventType = type;
            e.pinIndex = pin;
            e.dataSize = INT_MAX;
            events.raw(e, {0x90, 60, 100, 0, 0, 0, 0, 0});
            e.dataSize = INT_MIN;
            events.raw(e, {0x90, 61, 100, 0, 0, 0, 0, 0});
            // Inline data claiming more than their 8 bytes, for the text pin too.
            for (int32_t inlinePin : {pin, 1}) {
                orvo::QzEvent in{};
                in.eventType = type;
                in.pinIndex = inlinePin;
                in.dataSize = INT_MAX;
                in.inlineData[0] = 0x90;
                in.inlineData[1] = 62;
                in.inlineData[2] = 100;
                events.raw(in);
            }
            EXPECT_NO_THROW(plugin.process(events));
        }
    }
    // The text pin took two characters from its inline data, a name that loads nothing,
    // and the integer pins' odd values reached the worker.
    plugin.loadAndPlay(widePath(dir.path() / "good.sfz"), 1);
    EXPECT_GT(plugin.playUntilHeard(60), 0.01f);
}

} // namespace
