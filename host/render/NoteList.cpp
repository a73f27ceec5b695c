/*
 * Builds a MidiSong from a short text list, so that typed notes take the same form as a parsed
 * MIDI file. parseNoteList splits the text at commas and each item at colons, checks the fields,
 * and emits a note-on and a note-off per item. The messages are sorted by time only at the end, so
 * items may be given in any order and may overlap.
 */
#include "NoteList.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace plinth::render {
namespace {

// The whole string must be a number: "12x", " 12" and "+12" are refused. `out` may be changed even
// when the answer is false.
bool parseInt(const std::string& s, int& out)
{
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

bool parseSeconds(const std::string& s, double& out)
{
    // from_chars for double is not in every standard library we build with; strtod is.
    if (s.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // strtod stops at the first character it can't use, so the end check refuses "1s"; isfinite
    // refuses "inf" and "nan", which strtod accepts.
    return end == s.c_str() + s.size() && std::isfinite(out);
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    // getline gives no empty last part, so it is added here. That way "c4:0:1," is reported as a
    // bad item instead of passing unnoticed.
    if (!s.empty() && s.back() == sep)
        parts.emplace_back();
    return parts;
}

} // namespace

// Plain numbers are tried first. For a name, "bb2" is b (11) lowered to 10, plus (2 + 1) * 12,
// giving 46; "f#3" is 5 + 1 + 48 = 54.
int parseNoteName(const std::string& text)
{
    int number = 0;
    if (parseInt(text, number))
        return number >= 0 && number <= 127 ? number : -1;
    if (text.size() < 2)
        return -1;
    static const int kSemitone[] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    const char letter = char(std::tolower(static_cast<unsigned char>(text[0])));
    if (letter < 'a' || letter > 'g')
        return -1;
    int note = kSemitone[letter - 'a'];
    size_t i = 1;
    if (text[i] == '#')
        ++note, ++i;
    else if (text[i] == 'b' && i + 1 < text.size())
        --note, ++i;
    int octave = 0;
    if (!parseInt(text.substr(i), octave) || octave < -1 || octave > 9)
        return -1;
    note += (octave + 1) * 12;
    // Names at the edges can still fall outside the range: "g9" is 127, but "g#9" is 128 and
    // "cb-1" is -1.
    return note >= 0 && note <= 127 ? note : -1;
}

bool parseNoteList(const std::string& text, MidiSong& song, std::string& error)
{
    song = MidiSong{};
    const auto items = split(text, ',');
    if (items.empty())
        return error = "empty note list", false;
    for (const std::string& item : items) {
        const auto fields = split(item, ':');
        const auto bad = [&](const std::string& why) {
            error = "bad note '" + item + "': " + why + " (expected NOTE:START:LENGTH[:VELOCITY])";
            return false;
        };
        if (fields.size() < 3 || fields.size() > 4)
            return bad("wrong number of fields");
        const int note = parseNoteName(fields[0]);
        if (note < 0)
            return bad("unknown note name");
        double start = 0, length = 0;
        if (!parseSeconds(fields[1], start) || start < 0)
            return bad("start must be seconds >= 0");
        // Zero is refused because the note-off would then sort ahead of its own note-on.
        if (!parseSeconds(fields[2], length) || length <= 0)
            return bad("length must be seconds > 0");
        int velocity = 100;
        if (fields.size() == 4 && (!parseInt(fields[3], velocity) || velocity < 1 || velocity > 127))
            return bad("velocity must be 1..127");
        MidiMessage on{start, {0x90, uint8_t(note), uint8_t(velocity)}, 3};
        MidiMessage off{start + length, {0x80, uint8_t(note), 0}, 3};
        song.messages.push_back(on);
        song.messages.push_back(off);
    }
    // Time order; at equal times a note-off goes first so that a repeated note restarts.
    std::stable_sort(song.messages.begin(), song.messages.end(), [](const MidiMessage& a, const MidiMessage& b) {
        if (a.seconds != b.seconds)
            return a.seconds < b.seconds;
        return (a.bytes[0] & 0xF0) == 0x80 && (b.bytes[0] & 0xF0) != 0x80;
    });
    song.trackCount = 1;
    // At least one item was parsed by now, so back() is valid.
    song.lengthSeconds = song.messages.back().seconds;
    return true;
}

} // namespace plinth::render
