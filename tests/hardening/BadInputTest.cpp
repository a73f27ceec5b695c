// Bad instrument files and bad event data, at the engine's API and through the built
// plug-in file: each has a defined outcome (the instrument loads with its good regions,
// or the load answers false), no crash, no sample that is not a number, and the
// plug-in plays a good instrument afterwards.
#include "HardeningSupport.h"
#include "PluginLibrary.h"

#include <sfizz.hpp>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace plinth::hardening;
using plinth::host::EventList;
using plinth::host::RecordingHost;

// Maps note 60 to tone.wav. Most cases append it after their bad region, so the file still has one
// region that must load and sound. good.sfz consists of this line alone, which is why its region
// count is exactly 1.
const std::string kGoodRegion = "<region> sample=tone.wav key=60\n";

// Either is for files where both answers are acceptable; the engine test then skips its check of
// the return value but still runs every later check.
enum Load { No, Yes, Either }; // what loadSfzFile answers

struct BadFileCase {
    const char* name;
    std::map<std::string, std::string> files; // besides tone.wav and good.sfz
    Load loads;
    // Use -1 where dropping the bad region and keeping it are both fine, as in HeaderOnly, which
    // may end with one region or two.
    int regions;                              // regions kept; -1: any
    // False demands exact silence, a peak equal to 0.0f, not merely a quiet signal. Both BadFile
    // tests read this field.
    bool sounds;                              // note 60 is heard
};

// Test listings show the case's name, not its bytes.
void PrintTo(const BadFileCase& c, std::ostream* out) { *out << c.name; }

// Appends text to an empty string times over, so a count of zero or less gives an empty result.
// The gain case uses it with 16 to stack 16 identical regions on one key.
std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Builds the table that drives both BadFile tests. Each case must supply main.sfz, since that is
// the file the tests load; tone.wav and good.sfz come from the fixture and no case replaces them.
std::vector<BadFileCase> badFileCases()
{
    // Source for the cut files. In the plain 44-byte PCM WAV header, 30 bytes end inside the
    // format chunk, while 44 bytes keep the whole header and no frames.
    const std::string tone = wavBytes(4800);
    // The numbers sit past type limits: 4000000000 exceeds a signed 32-bit integer, 99999999999 an
    // unsigned one too, and 1e300 a float. In the gain case controllers 20 to 69 add 48 dB each,
    // 50 * 48 = 2400 dB, a factor of 10^120 if nothing limits it, against a largest float of about
    // 3.4e38. NotText passes its length explicitly because its first byte is NUL, where the plain
    // string constructor would stop.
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
        {"HugeAmplitudeTwice", {{"main.sfz", "<region> sample=tone.wav key=60 amplitude=3.4e38 volume=48\n<region> sample=tone.wav key=60 amplitude=3.4e38 volume=48\n"}}, Yes, 2, true},
        {"EveryGainTermAtItsTop", {{"main.sfz", "<control> set_cc20=127 set_cc21=127 set_cc22=127 set_cc23=127 set_cc24=127 set_cc25=127 set_cc26=127 set_cc27=127 set_cc28=127 set_cc29=127 set_cc30=127 set_cc31=127 set_cc32=127 set_cc33=127 set_cc34=127 set_cc35=127 set_cc36=127 set_cc37=127 set_cc38=127 set_cc39=127 set_cc40=127 set_cc41=127 set_cc42=127 set_cc43=127 set_cc44=127 set_cc45=127 set_cc46=127 set_cc47=127 set_cc48=127 set_cc49=127 set_cc50=127 set_cc51=127 set_cc52=127 set_cc53=127 set_cc54=127 set_cc55=127 set_cc56=127 set_cc57=127 set_cc58=127 set_cc59=127 set_cc60=127 set_cc61=127 set_cc62=127 set_cc63=127 set_cc64=127 set_cc65=127 set_cc66=127 set_cc67=127 set_cc68=127 set_cc69=127\n<global> global_volume=48 global_amplitude=1e9\n<master> master_volume=48 master_amplitude=1e9\n<group> group_volume=48 group_amplitude=1e9\n" + repeat("<region> sample=tone.wav key=60 volume=48 amplitude=100 amp_keytrack=12 amp_keycenter=0 amp_random=24 amp_velcurve_127=1 gain_oncc20=48 gain_oncc21=48 gain_oncc22=48 gain_oncc23=48 gain_oncc24=48 gain_oncc25=48 gain_oncc26=48 gain_oncc27=48 gain_oncc28=48 gain_oncc29=48 gain_oncc30=48 gain_oncc31=48 gain_oncc32=48 gain_oncc33=48 gain_oncc34=48 gain_oncc35=48 gain_oncc36=48 gain_oncc37=48 gain_oncc38=48 gain_oncc39=48 gain_oncc40=48 gain_oncc41=48 gain_oncc42=48 gain_oncc43=48 gain_oncc44=48 gain_oncc45=48 gain_oncc46=48 gain_oncc47=48 gain_oncc48=48 gain_oncc49=48 gain_oncc50=48 gain_oncc51=48 gain_oncc52=48 gain_oncc53=48 gain_oncc54=48 gain_oncc55=48 gain_oncc56=48 gain_oncc57=48 gain_oncc58=48 gain_oncc59=48 gain_oncc60=48 gain_oncc61=48 gain_oncc62=48 gain_oncc63=48 gain_oncc64=48 gain_oncc65=48 gain_oncc66=48 gain_oncc67=48 gain_oncc68=48 gain_oncc69=48 amplitude_oncc20=100 amplfo_freq=3 amplfo_depth=1e9 lfo1_freq=5 lfo1_volume=1e9\n", 16)}}, Yes, 16, true},
        {"FloatSamplesAtTheLargestFloat", {{"big.wav", floatWavBytes(FLT_MAX, 4800)}, {"main.sfz", "<region> sample=big.wav key=60 volume=48\n<region> sample=big.wav key=60 volume=48 fil_type=lpf_2p cutoff=500 resonance=40\n"}}, Yes, 2, true},
        {"DoubleSamplesBeyondTheLargestFloat", {{"big.wav", floatWavBytes(1e300, 4800, 64)}, {"main.sfz", "<region> sample=big.wav key=60\n"}}, Yes, 1, true},
        {"LongSampleName", {{"main.sfz", "<region> sample=" + std::string(10000, 'n') + ".wav key=60\n" + kGoodRegion}}, Yes, 1, true},
    };
}

// The test framework builds a new fixture for each test and case, so every run has its own folder
// and no case sees another's files.
class BadFile : public ::testing::TestWithParam<BadFileCase> {
protected:
    void SetUp() override
    {
        // These two files are written for every case, so the recovery check at the end of each
        // test does not depend on what the case supplies.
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
    // Must match the buffer length and the frame count given to renderBlock below.
    engine.setSamplesPerBlock(256);
    const bool loaded = engine.loadSfzFile((dir.path() / "main.sfz").string());
    // Compares against Yes so that No expects false; the answer alone is not enough, as the region
    // count and the sound are checked separately.
    if (c.loads != Either) {
        EXPECT_EQ(loaded, c.loads == Yes);
    }
    if (c.regions >= 0) {
        EXPECT_EQ(engine.getNumRegions(), c.regions);
    }

    // One buffer per channel, passed to the engine as an array of two pointers; the vectors must
    // outlive the render loop and keep their size.
    std::vector<float> left(256), right(256);
    float* buffers[2] = {left.data(), right.data()};
    float p = 0.0f;
    bool finite = true;
    engine.noteOn(0, 60, 127);
    // Eight blocks of 256 are 2048 frames, about 43 ms at 48000 Hz, which is less than the 4800
    // frames of tone.wav. The peak is kept over all blocks, so a sound that starts late still
    // counts.
    for (int block = 0; block < 8; ++block) {
        engine.renderBlock(buffers, 256);
        bool f1 = true, f2 = true;
        // The finite flags are needed beside the peak: comparisons with NaN are false, so std::max
        // would keep p and let a NaN pass unnoticed. One bad block leaves finite false for the
        // rest of the loop.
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
    // A count of 1 also shows that the second load replaced the regions of the first instead of
    // adding to them.
    EXPECT_EQ(engine.getNumRegions(), 1);
}

TEST_P(BadFile, PluginPlaysWhatItCanAndRecovers)
{
    const BadFileCase& c = GetParam();
    std::string error;
    // Declared before the host and the plug-in instance, so it is destroyed last and the plug-in's
    // code is still loaded while the instance is torn down.
    auto library = plinth::host::PluginLibrary::load(PLINTH_PLUGIN_FILE, error);
    ASSERT_TRUE(library) << error;
    RecordingHost host;
    host.recording = false;
    Instance plugin(library->factory(), host);
    ASSERT_TRUE(plugin.valid());

    // Starts at -1 so that a throwing loadAndPlay fails the sound check too, whichever branch
    // runs: -1 is neither above 0.01 nor equal to 0.
    float p = -1.0f;
    EXPECT_NO_THROW(p = plugin.loadAndPlay(widePath(dir.path() / "main.sfz")));
    bool finite = true;
    // Called for the flag only; the peak itself is already in p.
    peak(plugin.left, &finite);
    EXPECT_TRUE(finite);
    if (c.sounds) {
        EXPECT_GT(p, 0.01f);
    } else {
        EXPECT_EQ(p, 0.0f);
    }
    // Uses the same instance on purpose: recovery must work without creating the plug-in again.
    EXPECT_GT(plugin.loadAndPlay(widePath(dir.path() / "good.sfz")), 0.01f);
}

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Hardening, BadFile, ::testing::ValuesIn(badFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds the library and host as members, so they outlive the plug-in instance that each test
// creates as a local.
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
    // Proves that the instance plays before the bad name arrives, so a failure afterwards points
    // to that name.
    ASSERT_GT(plugin.loadAndPlay(widePath(dir.path() / "good.sfz")), 0.01f);
    const std::wstring longName = widePath(dir.path()) + L"/" + std::wstring(10000, L'x') + L".sfz";
    EXPECT_NO_THROW(plugin.loadAndPlay(longName));
    EXPECT_GT(plugin.loadAndPlay(widePath(dir.path() / "good.sfz")), 0.01f);

    // Here no host shortens the name, so the engine itself receives all 10000 characters and must
    // answer false.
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
    // Six types times seven pins give 42 process calls, each with two external and two inline
    // events. Every type meets every pin, including pairs that make no sense, pin -1 and type 99.
    for (int32_t type : {orvo::QZ_EVENT_MIDI, orvo::QZ_EVENT_PIN_SET, orvo::QZ_EVENT_PIN_STREAMING_START,
                         orvo::QZ_EVENT_PIN_STREAMING_STOP, orvo::QZ_EVENT_GRAPH_START, 99}) {
        // Pin 1, the text pin, is left out of the external events and appears only in the inline
        // loop below.
        for (int32_t pin : {0, 2, 3, 4, 5, 6, -1}) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", pin " << pin);
            EventList events;
            orvo::QzEvent e{};
            e.eventType = type;
            e.pinIndex = pin;
            e.dataSize = INT_MAX;
            // The bytes form a note-on for MIDI. Read as a little-endian 32-bit integer by a pin
            // they give 100 * 65536 + 60 * 256 + 144 = 6569104.
            events.raw(e, {0x90, 60, 100, 0, 0, 0, 0, 0});
            // A negative size covers the other end: it passes a check that only looks for an upper
            // limit, and turns into 2147483648 when converted to unsigned 32 bits.
            e.dataSize = INT_MIN;
            events.raw(e, {0x90, 61, 100, 0, 0, 0, 0, 0});
            // Inline data claiming more than their 8 bytes, for the text pin too.
            for (int32_t inlinePin : {pin, 1}) {
                // Zero-initialised, so the inline bytes after the three set below are 0.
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
    // Checks the peak from playUntilHeard, not the value returned by the loadAndPlay call before
    // it.
    EXPECT_GT(plugin.playUntilHeard(60), 0.01f);
}

} // namespace
