/*
 * Checks the command-line tool's two text parsers without running the program. The note-list tests
 * go from single note names to a whole list turned into timed MIDI messages; the option tests
 * cover defaults, both ways of giving a value, and argument lists that must be refused. Parsers
 * report failure through their return value and an error string, and both are checked.
 */
#include "NoteList.h"
#include "Options.h"

#include <gtest/gtest.h>

using namespace plinth::render;

TEST(NoteList, NoteNames)
{
    // A note is 12 * (octave + 1) plus its step in the octave, with c4 at 60: f#3 is 12 * 4 + 6 =
    // 54 and bb2 is 12 * 3 + 11 - 1 = 46. The range is 0 to 127, so g9 (120 + 7) is the last name
    // accepted and g#9 gives -1. Plain numbers follow the same range.
    const struct { const char* text; int note; } cases[] = {
        {"c4", 60}, {"C4", 60}, {"a4", 69}, {"f#3", 54}, {"bb2", 46}, {"Eb5", 75}, {"b3", 59},
        {"c-1", 0}, {"g9", 127}, {"0", 0}, {"127", 127}, {"g#9", -1}, {"128", -1}, {"-1", -1},
        {"h4", -1}, {"c", -1}, {"c4x", -1}, {"", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(parseNoteName(c.text), c.note) << c.text;
}

TEST(NoteList, BuildsTimeOrderedPairs)
{
    MidiSong song;
    std::string error;
    // The second c4 starts where the first ends: its note-off must come first.
    ASSERT_TRUE(parseNoteList("e4:0.5:1:64,c4:0:0.5,c4:0.5:0.25", song, error)) << error;
    // Three notes give six messages, an on and an off for each.
    ASSERT_EQ(song.messages.size(), 6u);
    // Three messages share 0.5 s: the note-off comes first, then the two note-ons in the order of
    // the text, e4 before c4. A note without a fourth field gets velocity 100. The e4 ends at 0.5
    // + 1 = 1.5 s, which is also the song's length.
    const struct { double t; uint8_t status, note, velocity; } expected[] = {
        {0.0, 0x90, 60, 100}, {0.5, 0x80, 60, 0}, {0.5, 0x90, 64, 64}, {0.5, 0x90, 60, 100}, {0.75, 0x80, 60, 0}, {1.5, 0x80, 64, 0}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(song.messages[i].seconds, expected[i].t);
        EXPECT_EQ(song.messages[i].bytes[0], expected[i].status);
        EXPECT_EQ(song.messages[i].bytes[1], expected[i].note);
        EXPECT_EQ(song.messages[i].bytes[2], expected[i].velocity);
    }
    EXPECT_DOUBLE_EQ(song.lengthSeconds, 1.5);

    // Each entry breaks the format in one place: missing or extra fields, an unknown name, a
    // negative start, a zero length, a velocity outside 1 to 127, a word or nan for a number, a
    // trailing comma. Velocity 0 is refused because MIDI reads a note-on with velocity 0 as a
    // note-off.
    for (const char* bad : {"", "c4", "c4:0", "c4:0:1:100:5", "x4:0:1", "c4:-1:1", "c4:0:0", "c4:0:1:0", "c4:0:1:128",
                            "c4:zero:1", "c4:0:1,", "c4:0:nan"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseNoteList(bad, song, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Options, CanonicalFormAndDefaults)
{
    Options o;
    std::string error;
    ASSERT_EQ(parseOptions({"piano.sfz", "--midi", "song.mid", "--out", "song.wav"}, o, error), ParseResult::Ok) << error;
    EXPECT_EQ(o.instrument, "piano.sfz");
    EXPECT_EQ(o.midiFile, "song.mid");
    EXPECT_EQ(o.output, "song.wav");
    EXPECT_EQ(o.format, SampleFormat::Float32);
    EXPECT_EQ(o.sampleRate, 48000);
    EXPECT_EQ(o.blockSize, 256);
    EXPECT_FALSE(o.voices);
    EXPECT_FALSE(o.oversampling);
    EXPECT_TRUE(o.plugin.empty());

    // Options may come before the instrument, and a value may follow "=" or stand as the next
    // argument.
    ASSERT_EQ(parseOptions({"--notes=c4:0:1", "p.sfz", "--out", "o.wav", "--format", "pcm24", "--rate=44100", "--block", "64",
                            "--voices", "8", "--oversampling", "2", "--tail", "0.5", "--plugin", "x.so"},
                           o, error),
              ParseResult::Ok)
        << error;
    EXPECT_EQ(*o.notes, "c4:0:1");
    EXPECT_EQ(o.format, SampleFormat::Pcm24);
    EXPECT_EQ(o.sampleRate, 44100);
    EXPECT_EQ(o.blockSize, 64);
    EXPECT_EQ(*o.voices, 8);
    EXPECT_EQ(*o.oversampling, 2);
    EXPECT_DOUBLE_EQ(o.maxTailSeconds, 0.5);
    EXPECT_EQ(o.plugin, "x.so");

    // --list and -h are complete on their own: neither needs an instrument, notes or an output.
    ASSERT_EQ(parseOptions({"--list"}, o, error), ParseResult::Ok);
    EXPECT_TRUE(o.list);
    ASSERT_EQ(parseOptions({"-h"}, o, error), ParseResult::Ok);
    EXPECT_TRUE(o.help);
}

TEST(Options, UsageErrors)
{
    // Apart from the case under test the arguments are plausible, so the failure comes from that
    // one thing: an unknown flag, a missing value, no note source or two of them, no instrument or
    // two, no output, or a value that is malformed, out of range or not a known format.
    const std::vector<std::vector<std::string>> cases = {
        {"p.sfz", "--midi", "s.mid", "--out", "o.wav", "--bogus"},
        {"p.sfz", "--midi", "s.mid", "--out"},
        {"p.sfz", "--out", "o.wav"},
        {"p.sfz", "--midi", "s.mid", "--notes", "c4:0:1", "--out", "o.wav"},
        {"--midi", "s.mid", "--out", "o.wav"},
        {"p.sfz", "--midi", "s.mid"},
        {"p.sfz", "q.sfz", "--midi", "s.mid", "--out", "o.wav"},
        {"p.sfz", "--midi", "s.mid", "--out", "o.wav", "--rate", "44.1k"},
        {"p.sfz", "--midi", "s.mid", "--out", "o.wav", "--rate", "100"},
        {"p.sfz", "--midi", "s.mid", "--out", "o.wav", "--block", "0"},
        {"p.sfz", "--midi", "s.mid", "--out", "o.wav", "--voices", "-3"},
        {"p.sfz", "--midi", "s.mid", "--out", "o.wav", "--format", "pcm16"},
        {"p.sfz", "--midi", "s.mid", "--out", "o.wav", "--tail", "forever"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        Options o;
        std::string error;
        EXPECT_EQ(parseOptions(args, o, error), ParseResult::Error);
        EXPECT_FALSE(error.empty());
        // The message must stay on one line, because the tool's error output is expected to be one
        // line per error.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}
