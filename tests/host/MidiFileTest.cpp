#include "MidiFile.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using plinth::render::MidiSong;
using plinth::render::parseMidiFile;

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& b, std::initializer_list<uint8_t> x) { b.insert(b.end(), x); }
void append(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
void be32(Bytes& b, uint32_t v) { append(b, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

Bytes header(uint16_t format, uint16_t tracks, uint16_t division)
{
    Bytes b{'M', 'T', 'h', 'd'};
    be32(b, 6);
    append(b, {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)});
    return b;
}

Bytes track(const Bytes& events)
{
    Bytes b{'M', 'T', 'r', 'k'};
    be32(b, uint32_t(events.size()));
    append(b, events);
    return b;
}

const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

Bytes tempo(uint32_t micros) { return {0xFF, 0x51, 0x03, uint8_t(micros >> 16), uint8_t(micros >> 8), uint8_t(micros)}; }

MidiSong parseOk(const Bytes& file)
{
    MidiSong song;
    std::string error;
    EXPECT_TRUE(parseMidiFile(file, song, error)) << error;
    return song;
}

} // namespace

// Format 0, 480 ticks per quarter: the default tempo (0.5 s per quarter) until a tempo
// change to 1 s per quarter at tick 480; running status carries the note-on status.
TEST(MidiFile, FormatZeroWithRunningStatusAndTempoChange)
{
    Bytes ev;
    append(ev, {0x00, 0x90, 60, 100});          // t=0: note on (status given)
    append(ev, {0x83, 0x60, 64, 90});           // +480 ticks, running status: note on 64
    append(ev, {0x00});                         // tempo change at tick 480
    append(ev, tempo(1000000));
    append(ev, {0x83, 0x60, 60, 0});            // +480 ticks, still running status (across a meta event)
    append(ev, {0x00, 0xC1, 5});                // program change: one data byte
    append(ev, {0x81, 0x70, 0xE2, 0x00, 0x40}); // +240 ticks: pitch bend
    append(ev, kEndOfTrack);
    Bytes file = header(0, 1, 480);
    append(file, track(ev));

    const MidiSong song = parseOk(file);
    ASSERT_EQ(song.messages.size(), 5u);
    const struct { double seconds; std::vector<uint8_t> bytes; } expected[] = {
        {0.0, {0x90, 60, 100}}, {0.5, {0x90, 64, 90}}, {1.5, {0x90, 60, 0}}, {1.5, {0xC1, 5}}, {2.0, {0xE2, 0x00, 0x40}}};
    for (size_t i = 0; i < song.messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(song.messages[i].seconds, expected[i].seconds, 1e-9);
        ASSERT_EQ(song.messages[i].size, expected[i].bytes.size());
        for (size_t k = 0; k < expected[i].bytes.size(); ++k)
            EXPECT_EQ(song.messages[i].bytes[k], expected[i].bytes[k]);
    }
    EXPECT_NEAR(song.lengthSeconds, 2.0, 1e-9);
}

// Format 1: the tempo map lives in track 1 and times the notes of the other tracks;
// events at equal times keep track order.
TEST(MidiFile, FormatOneMergesTracksUnderOneTempoMap)
{
    Bytes conductor;
    append(conductor, {0x00});
    append(conductor, tempo(250000));      // 0.25 s per quarter from the start
    append(conductor, {0x60});             // tick 96
    append(conductor, tempo(1000000));     // 1 s per quarter
    append(conductor, kEndOfTrack);
    Bytes a, b;
    append(a, {0x60, 0x91, 62, 80, 0x60, 0x81, 62, 0}); // ticks 96 and 192, channel 2
    append(a, kEndOfTrack);
    append(b, {0x00, 0x90, 48, 70, 0x60, 0x90, 50, 70}); // ticks 0 and 96, channel 1
    append(b, {0x83, 0x00, 0x80, 48, 0});                  // tick 480
    append(b, kEndOfTrack);
    Bytes file = header(1, 3, 96);
    append(file, track(conductor));
    append(file, track(a));
    append(file, track(b));

    const MidiSong song = parseOk(file);
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(song.trackCount, 3);
    ASSERT_EQ(song.messages.size(), 5u);
    const struct { double seconds; uint8_t status, note; } expected[] = {
        {0.0, 0x90, 48}, {0.25, 0x91, 62}, {0.25, 0x90, 50}, {1.25, 0x81, 62}, {4.25, 0x80, 48}};
    for (size_t i = 0; i < song.messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(song.messages[i].seconds, expected[i].seconds, 1e-9);
        EXPECT_EQ(song.messages[i].bytes[0], expected[i].status);
        EXPECT_EQ(song.messages[i].bytes[1], expected[i].note);
    }
}

// Ties between tracks keep track order however many tracks the file has: here a note-off in
// the first track and a note-on of the same key in the 257th, at the same tick.
TEST(MidiFile, TiesKeepTrackOrderPastTrack256)
{
    constexpr uint16_t kTracks = 257;
    Bytes first;
    append(first, {0x00, 0x90, 60, 100, 0x0A, 0x80, 60, 0}); // ticks 0 and 10
    append(first, kEndOfTrack);
    Bytes last;
    append(last, {0x0A, 0x90, 60, 90}); // tick 10
    append(last, kEndOfTrack);
    Bytes file = header(1, kTracks, 96);
    append(file, track(first));
    for (int t = 1; t < kTracks - 1; ++t)
        append(file, track(kEndOfTrack));
    append(file, track(last));

    const MidiSong song = parseOk(file);
    ASSERT_EQ(song.messages.size(), 3u);
    EXPECT_EQ(song.messages[1].bytes[0], 0x80);
    EXPECT_EQ(song.messages[2].bytes[0], 0x90);
    EXPECT_EQ(song.messages[2].bytes[2], 90);
}

// What a reader must pass over: system exclusive data, other meta events, chunks of
// unknown type, and anything after the end-of-track event. SMPTE division times ticks
// without a tempo map.
TEST(MidiFile, SkipsNonChannelDataAndHonoursSmpteDivision)
{
    Bytes ev;
    append(ev, {0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7});        // sysex
    append(ev, {0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'}); // track name
    append(ev, {0x00});
    append(ev, tempo(100000));                                // ignored under SMPTE timing
    append(ev, {0x64, 0x90, 60, 100});                        // tick 100
    append(ev, {0x64, 0xFF, 0x2F, 0x00});                     // end of track at tick 200
    append(ev, {0x00, 0x90, 61, 100});                        // after the end: not part of the track
    Bytes file = header(0, 1, uint16_t((uint8_t(-25) << 8) | 40)); // 25 fps, 40 ticks per frame
    Bytes junk{'X', 'f', 'o', 'o'};
    be32(junk, 3);
    append(junk, {1, 2, 3});
    append(file, junk);
    append(file, track(ev));

    const MidiSong song = parseOk(file);
    ASSERT_EQ(song.messages.size(), 1u);
    EXPECT_NEAR(song.messages[0].seconds, 0.1, 1e-9);
    EXPECT_NEAR(song.lengthSeconds, 0.2, 1e-9);
}

TEST(MidiFile, RejectsDamagedOrForeignFiles)
{
    const auto withTrack = [](const Bytes& events, uint16_t tracks = 1) {
        Bytes f = header(0, tracks, 96);
        append(f, track(events));
        return f;
    };
    Bytes shortChunk = header(0, 1, 96);
    append(shortChunk, {'M', 'T', 'r', 'k', 0, 0, 0, 50, 0x00, 0x90, 60, 100});
    Bytes shortHeader{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0};
    Bytes longHeaderLength = header(0, 1, 96);
    longHeaderLength[7] = 200;

    const struct { const char* name; Bytes file; } cases[] = {
        {"a RIFF file", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0}},
        {"empty", {}},
        {"short header", shortHeader},
        {"header length beyond the file", longHeaderLength},
        {"format 2", header(2, 1, 96)},
        {"no tracks", header(1, 0, 96)},
        {"zero division", header(0, 1, 0)},
        {"fewer tracks than announced", withTrack(kEndOfTrack, 2)},
        {"track chunk beyond the file", shortChunk},
        {"data byte without status", withTrack({0x00, 60, 100})},
        {"delta time of five bytes", withTrack({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100})},
        {"truncated note", withTrack({0x00, 0x90, 60})},
        {"status byte inside a message", withTrack({0x00, 0x90, 0x90, 100})},
        {"tempo of the wrong length", withTrack({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})},
        {"meta length beyond the track", withTrack({0x00, 0xFF, 0x01, 0x10, 'a'})},
        {"system message in a track", withTrack({0x00, 0xF8})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MidiSong song;
        std::string error;
        EXPECT_FALSE(parseMidiFile(c.file, song, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}
