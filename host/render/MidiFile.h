// Standard MIDI File reader: formats 0 and 1, running status, tempo changes, metrical
// and SMPTE time division. Produces the channel messages of all tracks merged in time
// order, timed in seconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace plinth::render {

// One channel voice message (status 0x80..0xEF) and when it plays.
struct MidiMessage {
    double seconds = 0.0;
    uint8_t bytes[3] = {0, 0, 0};
    uint8_t size = 0; // 2 or 3
};

// A song in playing order. Host thread; plain value.
struct MidiSong {
    int format = 0;
    int trackCount = 0;
    std::vector<MidiMessage> messages; // sorted by time; ties keep track order, then file order
    double lengthSeconds = 0.0;        // time of the last event of any kind, end of track included
};

// Parses an SMF image. On failure answers false with a one-line reason in `error`.
bool parseMidiFile(std::span<const uint8_t> data, MidiSong& song, std::string& error);

// Reads and parses a file; `error` names the problem (unreadable, not an SMF, damaged).
bool readMidiFile(const std::filesystem::path& file, MidiSong& song, std::string& error);

} // namespace plinth::render
