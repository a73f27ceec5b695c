// Short note lists given on the command line, as an alternative to a MIDI file:
//   NOTE:START:LENGTH[:VELOCITY][,NOTE:START:LENGTH[:VELOCITY]...]
// NOTE is a name (c4 = 60, f#3, Bb2, c-1 = 0) or a MIDI note number 0..127; START and
// LENGTH are seconds (LENGTH > 0); VELOCITY is 1..127, default 100. All on channel 1.
#pragma once

#include "MidiFile.h"

#include <string>

namespace plinth::render {

// Parses a note name or number; answers -1 when it is neither or lies outside 0..127.
int parseNoteName(const std::string& text);

// Builds a song of note-on/note-off pairs. On failure answers false with `error` naming
// the bad item.
bool parseNoteList(const std::string& text, MidiSong& song, std::string& error);

} // namespace plinth::render
