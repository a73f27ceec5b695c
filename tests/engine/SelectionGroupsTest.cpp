// Which regions play beyond key and velocity (controllers, keyswitches held or previous, bend,
// release keys, embedded samples) and how voice groups limit and choke each other.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace enginetest;

namespace {

// Output below this level, -60 dB of full scale, counts as silence in the tests here.
constexpr float kHeard = 1e-3f;

// Base64 text of `bytes`, wrapped every 76 characters as files carry it.
std::string base64(const std::vector<uint8_t>& bytes)
{
    static const char* kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes become four symbols of 6 bits each. A missing byte counts as zero and its symbol
    // is replaced by '='. The single byte 0x4D gives the indices 19 and 16 and then two pads:
    // TQ==.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t b0 = bytes[i], b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0, b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        out += kSymbols[v >> 18 & 63];
        out += kSymbols[v >> 12 & 63];
        out += i + 1 < bytes.size() ? kSymbols[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kSymbols[v & 63] : '=';
        // A full line is 76 symbols plus its newline, 77 characters, so the remainder is 76 just
        // when a line is complete. As 76 is a multiple of 4, the end of a group always lands on
        // it.
        if (out.size() % 77 == 76) out += '\n';
    }
    return out;
}

} // namespace

// A controller, bend or pressure message starts a region when it moves the value to one inside
// the region's on_lo/on_hi window (in steps of 1/127, rounded down); such regions play their keys
// too. The note's own values (131-141) trigger nothing and read 0 in loccN windows.
TEST(RegionSelection, ControllerTriggeredRegions)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<group> sample=dc.wav loop_mode=one_shot\n"
                         "<region> on_locc20=64 on_hicc20=127 lokey=70 hikey=72\n"
                         "<region> on_locc128=22 on_hicc128=63 hikey=-1\n"
                         "<region> on_locc129=1 on_hicc129=127 hikey=-1\n"
                         "<region> key=40 on_locc131=1 on_hicc131=127\n"
                         "<region> key=41 locc133=1 hicc133=127\n"
                         "<region> key=42 locc131=0 hicc131=0 locc128=0 hicc128=21\n"));
    struct Step {
        const char* what;
        char kind; // c: CC 20, b: bend, p: pressure, n: note
        int value;
        int started;
    };
    const Step steps[] = {
        {"CC outside the window", 'c', 10, 0},
        {"CC into the window", 'c', 100, 1},
        {"the same value again", 'c', 100, 0},
        {"a new value inside", 'c', 120, 1},
        {"a key of the CC region", 'n', 71, 1},
        {"a key outside its range", 'n', 60, 0},
        {"bend 21.8 steps: below 22", 'b', 1408, 0},
        {"bend 63.5 steps: 63, inside", 'b', 4096, 1},
        {"a note's velocity window is no trigger: the key plays", 'n', 40, 1},
        {"key number window: 0 outside 1..127", 'n', 41, 0},
        {"velocity window reads 0, bend 63 outside 0..21", 'n', 42, 0},
        {"bend 21.8 steps: inside 0..21", 'b', 1408, 0},
        {"both windows hold", 'n', 42, 1},
        {"pressure into its window", 'p', 90, 1},
        {"pressure at the same value", 'p', 90, 0},
    };
    int voices = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        switch (st.kind) {
        case 'c': rig.synth.cc(0, 20, st.value); break;
        case 'b': rig.synth.pitchWheel(0, st.value); break;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        case 'p': rig.synth.aftertouch(0, st.value); break;
#pragma GCC diagnostic pop
        default: rig.synth.noteOn(0, st.value, 100); break;
        }
        rig.play(256);
        EXPECT_EQ(rig.synth.getNumActiveVoices() - voices, st.started);
        voices = rig.synth.getNumActiveVoices();
    }
}

// sw_down plays while its key is held, sw_up while it is not, sw_previous after that key.
TEST(RegionSelection, HeldAndPreviousKeyswitches)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> sample=dc.wav key=60 sw_down=36\n"
                         "<region> sample=dc.wav key=62 sw_up=37\n"
                         "<region> sample=dc.wav key=64 sw_previous=38\n"));
    // Listens from frame 1024, then releases the key and lets it fade so that the next call starts
    // in silence. Each call also makes its key the previous note, which the sw_previous checks
    // below depend on, so their order matters.
    auto sounds = [&rig](int key) {
        rig.synth.noteOn(0, key, 127);
        const bool heard = peak(rig.play(2048).left, 1024) > kHeard;
        rig.synth.noteOff(0, key, 0);
        rig.play(4800);
        return heard;
    };
    EXPECT_FALSE(sounds(60));
    rig.synth.noteOn(0, 36, 127);
    EXPECT_TRUE(sounds(60)) << "36 held";
    rig.synth.noteOff(0, 36, 0);
    EXPECT_FALSE(sounds(60)) << "36 let go";

    EXPECT_TRUE(sounds(62));
    rig.synth.noteOn(0, 37, 127);
    EXPECT_FALSE(sounds(62)) << "37 held";
    rig.synth.noteOff(0, 37, 0);
    EXPECT_TRUE(sounds(62));

    EXPECT_FALSE(sounds(64)) << "previous note was 62";
    // Key 38 has no region; the call is made only to leave it as the previous note, and its result
    // is ignored.
    sounds(38);
    EXPECT_TRUE(sounds(64)) << "previous note was 38";
    EXPECT_FALSE(sounds(64)) << "previous note was 64 itself";
}

TEST(RegionSelection, PitchBendWindow)
{
    Rig rig;
    // The first window reaches from the lowest bend up to 0 and the second from 4000 to the top. A
    // bend of 2000 lies in the gap and starts nothing; 0 and 4000 show that the limits are
    // inclusive.
    ASSERT_TRUE(rig.load("<region> sample=dc.wav hibend=0\n<region> sample=sine.wav lobend=4000\n"));
    struct Case {
        int bend;
        bool dc, sine;
    };
    for (const Case& c : {Case{0, true, false}, Case{-8192, true, false}, Case{2000, false, false},
                          Case{4000, false, true}, Case{8192, false, true}}) {
        SCOPED_TRACE(c.bend);
        rig.synth.pitchWheel(0, c.bend);
        rig.synth.noteOn(0, 60, 127);
        rig.play(512);
        const int voices = rig.synth.getNumActiveVoices();
        EXPECT_EQ(voices, int(c.dc) + int(c.sine));
        // Clears the voices of this case, so the next count starts from zero.
        rig.synth.allSoundOff();
    }
}

// trigger=release_key fires at the note-off even while the pedal holds the note; release waits.
TEST(RegionSelection, ReleaseKeyIgnoresThePedal)
{
    for (const char* trigger : {"release_key", "release"}) {
        SCOPED_TRACE(trigger);
        Rig rig;
        ASSERT_TRUE(rig.load(std::string("<region> sample=short.wav key=60 rt_dead=on trigger=") + trigger + "\n"));
        rig.synth.cc(0, 64, 127);
        rig.synth.noteOn(0, 60, 127);
        rig.play(1024);
        rig.synth.noteOff(0, 60, 0);
        const bool atNoteOff = peak(rig.play(2048).left) > kHeard;
        EXPECT_EQ(atNoteOff, std::string(trigger) == "release_key");
        rig.play(6000); // the 0.1 s sample has ended
        rig.synth.cc(0, 64, 0);
        const bool atPedalUp = peak(rig.play(2048).left) > kHeard;
        EXPECT_EQ(atPedalUp, std::string(trigger) == "release") << "release_key regions do not fire again";
    }
}

// A release region plays (without rt_dead) only while a voice started by a note-on sounds whose
// key and velocity lie in the release region's ranges, released or not, of any key: the
// note-off's own note or another.
TEST(RegionSelection, ReleaseRegionsNeedASoundingNoteOnVoiceUnlessRtDead)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> sample=dc.wav lokey=62 hikey=64 ampeg_release=0.5\n"
                         "<region> sample=short.wav key=66\n"
                         "<region> sample=short.wav lokey=58 hikey=62 lovel=80 trigger=release\n"
                         "<region> sample=short.wav lokey=66 hikey=67 trigger=release\n"
                         "<region> sample=short.wav key=68 trigger=release rt_dead=on\n"));
    struct Case {
        const char* name;
        int otherKey, otherVelocity; // a note held (or, if `otherReleased`, let go) before; -1: none
        bool otherReleased;
        int key, heldFrames;
        bool plays;
    };
    const Case cases[] = {
        {"no voice answers", -1, 0, false, 60, 480, false},
        {"its own voice", -1, 0, false, 62, 480, true},
        {"its own voice has ended", -1, 0, false, 66, 9600, false},
        {"rt_dead plays it anyway", -1, 0, false, 68, 480, true},
        {"another key in its range", 62, 100, false, 60, 480, true},
        {"another key in its range, released", 62, 100, true, 60, 480, true},
        {"another key outside its range", 64, 100, false, 60, 480, false},
        {"another key outside its velocities", 62, 50, false, 60, 480, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.synth.allSoundOff();
        if (c.otherKey >= 0) {
            rig.synth.noteOn(0, c.otherKey, c.otherVelocity);
            if (c.otherReleased) {
                rig.play(256);
                rig.synth.noteOff(0, c.otherKey, 0);
                rig.play(9600); // its own release noise has ended, its voice still releases
            }
        }
        rig.synth.noteOn(0, c.key, 100);
        rig.play(static_cast<size_t>(c.heldFrames));
        const int before = rig.synth.getNumActiveVoices();
        rig.synth.noteOff(0, c.key, 0);
        rig.play(256);
        EXPECT_EQ(rig.synth.getNumActiveVoices() > before, c.plays);
        if (c.otherKey >= 0)
            rig.synth.noteOff(0, c.otherKey, 0);
    }
}

// Each note-off starts the release regions, that of a key already up too; under the pedal each
// one waits for pedal-up, that of a key struck again too.
TEST(RegionSelection, EveryNoteOffStartsTheReleaseRegions)
{
    for (const bool pedal : {false, true}) {
        SCOPED_TRACE(pedal ? "under the pedal" : "no pedal");
        Rig rig;
        ASSERT_TRUE(rig.load("<region> sample=dc.wav key=60 ampeg_release=1\n"
                             "<region> sample=short.wav key=60 trigger=release\n"));
        rig.synth.cc(0, 64, pedal ? 127 : 0);
        rig.synth.noteOn(0, 60, 100);
        rig.synth.noteOn(0, 60, 100);
        rig.play(256);
        rig.synth.noteOff(0, 60, 0);
        rig.synth.noteOff(0, 60, 0);
        rig.play(256);
        EXPECT_EQ(rig.synth.getNumActiveVoices(), pedal ? 2 : 4);
        rig.synth.cc(0, 64, 0);
        rig.play(256);
        EXPECT_EQ(rig.synth.getNumActiveVoices(), 4) << "two notes and two release noises";
    }
    // A key struck again under the pedal: its first note-off's release noise starts at pedal-up.
    Rig rig;
    ASSERT_TRUE(rig.load("<region> sample=dc.wav key=60 ampeg_release=1\n"
                         "<region> sample=short.wav key=60 trigger=release\n"));
    rig.synth.cc(0, 64, 127);
    rig.synth.noteOn(0, 60, 100);
    rig.play(256);
    rig.synth.noteOff(0, 60, 0);
    rig.synth.noteOn(0, 60, 100);
    rig.play(256);
    rig.synth.cc(0, 64, 0);
    rig.play(256);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 3) << "two notes and one release noise";
}

// Samples carried inside the SFZ file as base64, in both spellings used by files.
TEST(RegionSelection, EmbeddedSamplesPlay)
{
    const std::string data = base64(wavBytes({constant(0.5f, 4800)}));
    for (const std::string& form : {"base64data=" + data, "encoding=base64 data=" + data}) {
        Rig rig;
        ASSERT_TRUE(rig.load("<region> sample=inside.wav\n<sample> name=inside.wav " + form + "\n"));
        rig.synth.noteOn(0, 60, 127);
        const Stereo out = rig.play(9600);
        EXPECT_NEAR(peak(out.left), kDefaultDcLevel, 1e-3f);
        EXPECT_LT(peak(out.left, 4900), kHeard) << "the embedded sample is 0.1 s long";
    }
    Rig rig;
    EXPECT_FALSE(rig.load("<region> sample=inside.wav\n<sample> name=inside.wav base64data=@@@@\n"))
        << "undecodable data leaves the region without a sample";
}

#if PLINTH_ENGINE_HAVE_SNDFILE && !defined(_WIN32)
// An embedded sample in an encoding the built-in reader does not read goes to the general decoder
// from memory: with no usable temporary folder at all, it still loads and plays.
TEST(RegionSelection, EmbeddedSamplesDecodeWithoutATemporaryFile)
{
    std::vector<uint8_t> mulaw = wavBytes({constant(0.5f, 4800)}, WavSpec{48000, WavFormat::Pcm8});
    mulaw[20] = 7; // the same bytes read as mu-law
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    Rig rig;
    ::setenv("TMPDIR", (rig.dir / "no-such-folder").c_str(), 1);
    const bool loaded = rig.load("<region> sample=inside.wav\n<sample> name=inside.wav base64data=" + base64(mulaw) + "\n");
    if (saved)
        ::setenv("TMPDIR", savedValue.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_TRUE(loaded);
    rig.synth.noteOn(0, 60, 127);
    EXPECT_GT(peak(rig.play(1024).left), 0.01f);
}
#endif

TEST(RegionSelection, SharedEmbeddedKickMatchesItsFile)
{
    const fs::path dir = sharedTestData();
    if (dir.empty())
        GTEST_SKIP() << "no shared test data on this machine";
    sfz::Sfizz embedded, plain;
    ASSERT_TRUE(embedded.loadSfzFile((dir / "sfizz-tests" / "kick_embedded.sfz").string()));
    ASSERT_TRUE(plain.loadSfzFile((dir / "sfizz-tests" / "kick.sfz").string()));
    embedded.noteOn(0, 60, 100);
    plain.noteOn(0, 60, 100);
    const Stereo a = render(embedded, 24000), b = render(plain, 24000);
    // Guards the equality below, which two silent renders would also satisfy. That comparison is
    // exact, so decoding the embedded data must give the very samples of the plain file.
    EXPECT_GT(peak(a.left), 0.01f);
    EXPECT_EQ(a.left, b.left);
}

// A closed hi-hat (group 1) chokes an open one (off_by=1), in each off mode.
TEST(VoiceGroups, ChokeStopsTheOpenHat)
{
    struct Case {
        const char* mode;
        size_t silentAfter;  // frames after the closed hit by which the open hat is gone
        size_t stillAt;      // frames after the hit at which the open hat still sounds (0: none)
    };
    const Case cases[] = {
        {"off_mode=fast", 480, 0},
        {"off_mode=normal", 48000, 4800},
        {"off_mode=time off_time=0.2", 12000, 1920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Rig rig;
        ASSERT_TRUE(rig.load("<region> key=42 group=1 sample=short.wav amplitude=0.1\n"
                             "<region> key=46 group=2 off_by=1 sample=sine.wav ampeg_release=0.5 " +
                             std::string(c.mode) + "\n"));
        rig.synth.noteOn(0, 46, 127);
        const float open = peak(rig.play(4800).left);
        ASSERT_GT(open, 0.05f);
        rig.synth.noteOn(0, 42, 127);
        const Stereo out = rig.play(60000);
        EXPECT_LT(peak(out.left, c.silentAfter), 2e-3f);
        if (c.stillAt)
            EXPECT_GT(peak(out.left, c.stillAt - 480, c.stillAt), 0.01f);
        else
            EXPECT_EQ(rig.synth.getNumActiveVoices(), 0);
    }
}

// However a voice is pushed out, it falls as a release of its own time from the level it has
// reached: -39 dB (e^-4.5) half way through, as every release falls about 78 dB over its time.
TEST(VoiceGroups, ChokedAndStolenVoicesFallAsAFastRelease)
{
    struct Case {
        const char* name;
        std::string sfz; // key 60 holds dc.wav; key 62 pushes it out
        int voices;
        size_t halfway;  // frames
    };
    const std::string held = "<region> key=60 sample=dc.wav ampeg_release=5 ";
    const Case cases[] = {
        {"choke, off_mode=fast", held + "group=1 off_by=2\n<region> key=62 group=2 sample=*silence\n", 64, 144},
        {"choke, off_mode=time",
         held + "group=1 off_by=2 off_mode=time off_time=0.2 off_shape=2\n<region> key=62 group=2 sample=*silence\n", 64,
         4800},
        {"group polyphony", "<group> group=1 polyphony=1\n" + held + "\n<region> key=62 sample=*silence\n", 64, 144},
        {"stolen", held + "\n<region> key=62 sample=*silence\n", 1, 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.synth.setNumVoices(c.voices);
        ASSERT_TRUE(rig.load(c.sfz));
        rig.synth.noteOn(0, 60, 127);
        const float level = rig.play(512).left.back();
        rig.synth.noteOn(0, 62, 127);
        const Stereo out = rig.play(2 * c.halfway + 512);
        EXPECT_NEAR(out.left[c.halfway] / level, std::exp(-4.5f), 0.002f);
        EXPECT_LT(peak(out.left, 2 * c.halfway), level * 2e-4f) << "gone after its release time";
    }
}

// Regions of one group started by the same note do not choke each other; the next note does.
TEST(VoiceGroups, SelfChokeSparesVoicesOfTheSameNote)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<group> group=3 off_by=3 key=65\n<region> sample=dc.wav\n<region> sample=sine.wav\n"
                         "<group> group=4 key=66\n<region> sample=dc.wav\n"));
    rig.synth.noteOn(0, 65, 127);
    rig.play(256);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 2);
    rig.synth.noteOn(0, 66, 127);
    rig.play(256);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 3) << "another group chokes nothing";
    // Two new voices replace the old pair and key 66 goes on: 2 + 1 = 3. With no choke there would
    // be 5, and if voices of one note choked each other, 2.
    rig.synth.noteOn(0, 65, 127);
    rig.play(4800);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 3) << "the second hit replaced the first pair";
}

// Voices started by a note-off are not choked: a new hit of group 1 stops the voice of group 3
// that names it, not the release noise of group 2 that names it too.
TEST(VoiceGroups, ReleaseNoisesAreNotChoked)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> sample=dc.wav key=60 group=1\n"
                         "<region> sample=dc.wav key=60 trigger=release group=2 off_by=1\n"
                         "<region> sample=dc.wav key=62 group=3 off_by=1\n"));
    rig.synth.noteOn(0, 60, 127);
    rig.play(256);
    rig.synth.noteOff(0, 60, 0);
    rig.synth.noteOn(0, 62, 127);
    rig.play(480);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 2) << "the 62 and the release noise";
    rig.synth.noteOn(0, 60, 127);
    rig.play(480);
    EXPECT_EQ(rig.synth.getNumActiveVoices(), 2) << "the new 60 and the release noise";
}

TEST(VoiceGroups, PolyphonyLimitsPerGroupAndNote)
{
    struct Case {
        const char* name;
        std::string sfz;
        std::vector<std::pair<int, int>> notes; // key, velocity
        int expectedVoices;
    };
    // In the second case group 1 keeps one of its two notes and group 2 both, giving 3. With
    // note_polyphony=1 the three hits on key 60 leave one voice and key 61 adds another. Velocity
    // decides whether a repeat replaces: 100 after 50 leaves one voice, 50 after 100 leaves both.
    const Case cases[] = {
        {"group polyphony 2", "<group> group=1 polyphony=2 <region> sample=dc.wav", {{60, 100}, {61, 100}, {62, 100}, {63, 100}}, 2},
        {"the cap is per group",
         "<group> group=1 polyphony=1 <region> sample=dc.wav hikey=64\n<group> group=2 <region> sample=dc.wav lokey=65",
         {{60, 100}, {61, 100}, {65, 100}, {66, 100}}, 3},
        {"note polyphony 1", "<region> sample=dc.wav note_polyphony=1", {{60, 100}, {60, 100}, {60, 100}, {61, 100}}, 2},
        {"a quieter note does not mask a louder one", "<region> sample=dc.wav note_polyphony=1", {{60, 100}, {60, 50}}, 2},
        {"a louder note masks a quieter one", "<region> sample=dc.wav note_polyphony=1", {{60, 50}, {60, 100}}, 1},
        {"no limit", "<region> sample=dc.wav", {{60, 100}, {60, 100}, {61, 100}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.load(c.sfz + "\n"));
        for (auto [key, velocity] : c.notes) {
            rig.synth.noteOn(0, key, velocity);
            // Rendering after each note puts the notes in separate blocks, so each one meets
            // voices that are already sounding.
            rig.play(256);
        }
        rig.play(4800); // let stolen voices fade out
        EXPECT_EQ(rig.synth.getNumActiveVoices(), c.expectedVoices);
    }
}
