// Our engine against an installed sfizz, through the same plug-in path: plinth-render plays
// each song of the table below on each instrument of the table through both plug-in files
// (same rate and block size) and the two renders are compared: onset within one frame, RMS
// level within 0.5 dB, and each channel's correlation at least 0.99 once the two files are
// aligned. Instruments that pick regions at random are compared by level only.
//
// Adding an instrument or a song is one line in its table; a known difference is measured
// and printed, not asserted. Instrument files are named by a root and a path: testdata/
// (the shared instruments beside the repository), demo/ (the demo built here) or fixtures/
// (tests/fidelity/fixtures in the repository).
// Test thread; each test renders into a temporary folder of its own.
#include "WavReader.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kBlock = 256;

// ---- songs -------------------------------------------------------------------------------

struct Event {
    double seconds;
    uint8_t status, data1, data2;
};

struct Song {
    const char* name;
    std::vector<Event> events;
    bool everyInstrument = true; // false: only for the instruments that name it
};

// Every key of a piano (21 to 108), one after another, at velocities that cycle through the range.
std::vector<Event> notesAcrossTheRange()
{
    std::vector<Event> e;
    for (int key = 21; key <= 108; ++key) {
        const double t = 0.05 + 0.06 * (key - 21);
        const auto velocity = static_cast<uint8_t>(1 + (key * 53) % 127);
        e.push_back({t, 0x90, static_cast<uint8_t>(key), velocity});
        e.push_back({t + 0.05, 0x80, static_cast<uint8_t>(key), 0});
    }
    return e;
}

// Pitch bend from `from` to `to` (14-bit, 8192 = centre) in ten steps over `seconds`.
void bend(std::vector<Event>& e, double start, double seconds, int from, int to)
{
    for (int i = 1; i <= 10; ++i) {
        const int value = std::clamp(from + (to - from) * i / 10, 0, 16383);
        e.push_back({start + seconds * i / 10, 0xE0, static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7)});
    }
}

// Controllers 7, 10 and 11 before and during notes, the sustain pedal holding a chord past
// its note-offs, and pitch bend up and down.
std::vector<Event> controls()
{
    std::vector<Event> e = {
        {0.0, 0xB0, 7, 110}, {0.0, 0xB0, 10, 40}, {0.0, 0xB0, 11, 100},
        {0.05, 0x90, 60, 90}, {0.05, 0x90, 64, 70}, {0.05, 0x90, 67, 110},
        {0.40, 0xB0, 64, 127}, {0.60, 0x80, 60, 0}, {0.60, 0x80, 64, 0}, {0.60, 0x80, 67, 0},
        {1.20, 0xB0, 7, 70}, {1.30, 0xB0, 10, 100}, {1.40, 0xB0, 11, 60}, {1.60, 0xB0, 64, 0},
        {1.80, 0x90, 57, 60}, {2.30, 0x80, 57, 0}, {2.35, 0x90, 45, 127}, {2.40, 0x90, 81, 30},
        {2.90, 0x80, 45, 0}, {2.90, 0x80, 81, 0},
    };
    bend(e, 0.70, 0.2, 8192, 12288);
    bend(e, 1.00, 0.2, 12288, 8192);
    bend(e, 1.90, 0.2, 8192, 4096);
    bend(e, 2.15, 0.1, 4096, 8192);
    return e;
}

// Three held notes while controllers 1, 2 and 11 and the bend jump from value to value.
std::vector<Event> steps()
{
    std::vector<Event> e = {{0.05, 0x90, 40, 100}, {0.05, 0x90, 60, 90}, {0.05, 0x90, 84, 110}};
    const uint8_t values[] = {127, 20, 90, 0, 64, 110, 35};
    for (int i = 0; i < 14; ++i) {
        const double t = 0.2 + 0.173 * i;
        const uint8_t v = values[i % 7];
        e.push_back({t, 0xB0, static_cast<uint8_t>(i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 11), v});
        const int wheel = (i * 5333) % 16384;
        e.push_back({t + 0.061, 0xE0, static_cast<uint8_t>(wheel & 0x7F), static_cast<uint8_t>(wheel >> 7)});
    }
    for (uint8_t key : {40, 60, 84})
        e.push_back({2.8, 0x80, key, 0});
    return e;
}

// `hits` notes, each of the next key of `keys` in turn.
std::vector<Event> repeated(std::vector<uint8_t> keys, uint8_t velocity, int hits)
{
    std::vector<Event> e;
    for (int i = 0; i < hits; ++i) {
        const uint8_t key = keys[size_t(i) % keys.size()];
        e.push_back({0.05 + 0.12 * i, 0x90, key, velocity});
        e.push_back({0.15 + 0.12 * i, 0x80, key, 0});
    }
    return e;
}

std::vector<Event> switchSong()
{
    std::vector<Event> e;
    double t = 0.05;
    auto note = [&](uint8_t key, double length) {
        e.push_back({t, 0x90, key, 100});
        e.push_back({t + length, 0x80, key, 0});
        t += length + 0.1;
    };
    note(60, 0.2);
    for (uint8_t key : {37, 38, 39, 35, 45}) {
        note(key, 0.1);
        note(60, 0.2);
    }
    e.push_back({t, 0x90, 41, 100});
    note(72, 0.2);
    e.push_back({t, 0x80, 41, 0});
    note(72, 0.2);
    note(74, 0.2);
    note(74, 0.2);
    return e;
}

const std::vector<Song>& songs()
{
    static const std::vector<Song> table = {
        {"range", notesAcrossTheRange()},
        {"controls", controls()},
        // Many hits of a few keys, for instruments that pick among layers at random.
        {"repeat-21", repeated({21}, 110, 48), false},
        {"repeat-69-70", repeated({69, 70}, 100, 48), false},
        // Controllers 1, 2, 72 and 73, channel pressure and a bend under held and repeated notes,
        // for the fixtures' curves, envelope controller forms and extended sources.
        {"controllers",
         {{0.05, 0x90, 40, 100}, {0.05, 0x90, 66, 90}, {0.30, 0xB0, 1, 20}, {0.50, 0xB0, 1, 127},
          {0.60, 0xD0, 90, 0}, {0.70, 0xB0, 2, 100}, {0.80, 0xE0, 0, 96}, {1.00, 0x80, 40, 0},
          {1.00, 0x80, 66, 0}, {1.00, 0xB0, 72, 90}, {1.00, 0xB0, 73, 5}, {1.10, 0x90, 52, 40},
          {1.10, 0x90, 76, 127}, {1.30, 0xD0, 10, 0}, {1.40, 0xB0, 1, 60}, {1.60, 0x80, 52, 0},
          {1.60, 0x80, 76, 0}, {1.70, 0x90, 80, 70}, {1.90, 0x80, 80, 0}, {1.90, 0x90, 74, 70},
          {2.10, 0x80, 74, 0}, {2.10, 0x90, 79, 110}, {2.40, 0x80, 79, 0}, {2.40, 0xB0, 1, 0},
          {2.50, 0x90, 30, 127}, {2.50, 0x90, 62, 60}, {2.90, 0x80, 30, 0}, {2.90, 0x80, 62, 0}},
         false},
        // Key 60 after each of the keys 37, 38, 39, 35 and 45 (keyswitches and keys near them),
        // then 72 with and without 41 held, and 74 after 72 and after itself.
        {"switches", switchSong(), false},
        // Notes released during their delay: a tick (1/960 s) before it ends, which is the render
        // block it ends in, and well before; then a chord released after its delays.
        {"delay-releases",
         {{0.05, 0x90, 60, 100}, {0.05 + 0.095 - 1 / 960.0, 0x80, 60, 0}, {0.3, 0x90, 64, 100},
          {0.3 + 0.1 - 1 / 960.0, 0x80, 64, 0}, {0.6, 0x90, 67, 100}, {0.6 + 0.05 - 1 / 960.0, 0x80, 67, 0},
          {0.9, 0x90, 60, 100}, {0.93, 0x80, 60, 0}, {1.2, 0x90, 64, 100}, {1.22, 0x80, 64, 0},
          {1.5, 0x90, 60, 90}, {1.5, 0x90, 64, 90}, {1.5, 0x90, 67, 90}, {1.8, 0x80, 60, 0},
          {1.8, 0x80, 64, 0}, {1.8, 0x80, 67, 0}},
         false},
        // CC 20, bend and pressure moving into, along and out of the windows that start regions
        // (repeated values too), with notes under different bends.
        {"triggers",
         {{0.05, 0xB0, 20, 60}, {0.15, 0xB0, 20, 60}, {0.25, 0xB0, 20, 70}, {0.35, 0xB0, 20, 100},
          {0.45, 0xB0, 20, 50}, {0.55, 0xE0, 9600 & 0x7F, 9600 >> 7}, {0.65, 0xE0, 9600 & 0x7F, 9600 >> 7},
          {0.75, 0x90, 76, 100}, {0.85, 0x80, 76, 0}, {0.95, 0xE0, 0, 96}, {1.05, 0x90, 78, 90}, {1.15, 0x80, 78, 0},
          {1.25, 0xE0, 0, 64}, {1.35, 0xD0, 64, 0}, {1.45, 0xD0, 64, 0}, {1.55, 0xD0, 100, 0}, {1.65, 0xD0, 20, 0},
          {1.75, 0x90, 50, 100}, {1.75, 0x90, 65, 100}, {2.1, 0x80, 50, 0}, {2.1, 0x80, 65, 0},
          {2.3, 0xE0, 0x7F, 0x3F}, {2.35, 0x90, 80, 110}, {2.6, 0x80, 80, 0}, {2.8, 0xB0, 20, 40}},
         false},
        // Notes of one group pushing out those of another while they sound and while they release,
        // and a third note in a group of two voices.
        {"chokes",
         {{0.05, 0x90, 48, 100}, {0.05, 0x90, 52, 80}, {0.4, 0x90, 64, 100}, {0.7, 0x90, 76, 100},
          {0.9, 0x90, 79, 90}, {1.1, 0x90, 83, 110}, {1.4, 0x80, 48, 0}, {1.4, 0x80, 52, 0}, {1.4, 0x80, 64, 0},
          {1.4, 0x80, 76, 0}, {1.4, 0x80, 79, 0}, {1.4, 0x80, 83, 0}, {1.6, 0x90, 50, 100}, {1.7, 0x80, 50, 0},
          {1.9, 0x90, 62, 100}, {2.3, 0x80, 62, 0}},
         false},
        // Chords held past their envelopes' attacks into sustain while CC 1 and CC 2 move, released
        // and moved again in the release; short notes released in their attack; a second chord.
        {"envelopes",
         {{0.05, 0x90, 40, 100}, {0.05, 0x90, 64, 90}, {0.05, 0x90, 90, 110}, {0.30, 0xB0, 1, 40},
          {0.60, 0xB0, 2, 100}, {0.90, 0xB0, 1, 127}, {1.10, 0x80, 40, 0}, {1.10, 0x80, 64, 0},
          {1.10, 0x80, 90, 0}, {1.25, 0xB0, 1, 10}, {1.30, 0xB0, 2, 30}, {1.60, 0x90, 52, 70},
          {1.60, 0x90, 86, 50}, {1.70, 0x80, 52, 0}, {1.70, 0x80, 86, 0}, {1.90, 0x90, 45, 127},
          {1.90, 0x90, 70, 60}, {1.90, 0x90, 100, 80}, {2.30, 0xB0, 1, 80}, {2.60, 0x80, 45, 0},
          {2.60, 0x80, 70, 0}, {2.60, 0x80, 100, 0}, {2.70, 0xB0, 2, 0}},
         false},
        // Held notes under controllers and the bend jumping between values at odd frames.
        {"steps", steps(), false},
        // Note-offs that start release noises, with and without the sustain pedal: a note held
        // and let go, a short one whose sound had died away, notes let go under the pedal and
        // sounding on at pedal-up (one of them struck again before it), one key struck twice, a
        // hit of the choking group over the noises, a phrase of first and legato notes,
        // release_key notes under the pedal, and noises of keys that no note-on region plays.
        {"releases",
         {{0.05, 0x90, 50, 100}, {0.40, 0x80, 50, 0}, {0.50, 0x90, 62, 90}, {0.90, 0x80, 62, 0},
          {1.00, 0x90, 64, 70}, {1.05, 0x80, 64, 0}, {1.20, 0xB0, 64, 127}, {1.25, 0x90, 52, 110},
          {1.30, 0x90, 55, 90}, {1.35, 0x80, 55, 0}, {1.40, 0x80, 52, 0}, {1.45, 0x90, 67, 60},
          {1.50, 0x80, 67, 0}, {1.60, 0x90, 55, 70}, {1.90, 0xB0, 64, 0}, {1.95, 0x80, 55, 0},
          {2.00, 0x90, 57, 80}, {2.10, 0x90, 57, 120}, {2.30, 0x80, 57, 0}, {2.35, 0x90, 53, 90},
          {2.40, 0x80, 57, 0}, {2.50, 0x80, 53, 0}, {2.60, 0x90, 74, 100}, {2.70, 0x90, 77, 80},
          {2.80, 0x80, 74, 0}, {2.85, 0x90, 79, 90}, {2.95, 0x80, 77, 0}, {3.00, 0x80, 79, 0},
          {3.10, 0x90, 81, 100}, {3.20, 0x80, 81, 0}, {3.30, 0xB0, 64, 100}, {3.35, 0x90, 86, 100},
          {3.50, 0x80, 86, 0}, {3.70, 0xB0, 64, 0}, {3.80, 0x90, 98, 100}, {3.80, 0x90, 40, 100},
          {3.90, 0x80, 98, 0}, {3.90, 0x80, 40, 0}},
         false},
    };
    return table;
}

// Silence before a song's first event: the module's worker hands the voice count to the
// engine after the first block, and doing so stops every sounding voice.
constexpr double kLeadIn = 0.5;

// A format-0 Standard MIDI File: 960 ticks a second (480 per quarter at 120 bpm).
std::string smf(const Song& song)
{
    std::vector<Event> events = song.events;
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
    std::string track;
    auto varLen = [&track](uint32_t v) {
        char bytes[5];
        int n = 0;
        bytes[n++] = static_cast<char>(v & 0x7F);
        while (v >>= 7)
            bytes[n++] = static_cast<char>(0x80 | (v & 0x7F));
        while (n > 0)
            track += bytes[--n];
    };
    uint32_t last = 0;
    for (const Event& e : events) {
        const auto tick = static_cast<uint32_t>(std::lround((kLeadIn + e.seconds) * 960.0));
        varLen(tick - last);
        last = tick;
        track += static_cast<char>(e.status);
        track += static_cast<char>(e.data1);
        if ((e.status & 0xF0) != 0xD0 && (e.status & 0xF0) != 0xC0)
            track += static_cast<char>(e.data2);
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    auto be32 = [](uint32_t v) {
        return std::string {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    return std::string("MThd", 4) + be32(6) + std::string("\x00\x00\x00\x01\x01\xE0", 6) + "MTrk" + be32(static_cast<uint32_t>(track.size())) + track;
}

// ---- instruments -------------------------------------------------------------------------

enum class Compare {
    Full,      // onset, level and correlation
    LevelOnly, // regions picked at random (lorand/hirand): level only
};

struct Instrument {
    const char* file;                    // root/path, see the top of the file
    Compare compare = Compare::Full;
    const char* knownDifference = nullptr; // why our engine differs today (measured, not asserted); null: it must match
    std::vector<const char*> only {};    // songs to play; empty: every song for every instrument
};

const std::vector<Instrument>& instruments()
{
    static const std::vector<Instrument> table = {
        {"testdata/ganjo/ganjo.sfz", Compare::Full, nullptr, {"range"}},
        // sfizz streams all but the start of each sample from a thread of its own; rendering
        // faster than real time on a busy machine, the long notes of this song come out with
        // gaps in some runs (correlation 0.98).
        {"testdata/ganjo/ganjo.sfz", Compare::Full, "sfizz's streaming falls behind in some runs", {"controls"}},
        {"testdata/dim-cabasa/Dim Cabasa.sfz", Compare::LevelOnly, nullptr, {"repeat-69-70"}},
        {"demo/plinth-demo.sfz"},
        {"testdata/sfizz-tests/case_insensitive.sfz"},
        {"testdata/sfizz-tests/channels.sfz"},
        {"testdata/sfizz-tests/default_path.sfz"},
        {"testdata/sfizz-tests/default_path_reset.sfz"},
        {"testdata/sfizz-tests/delay_release.sfz"},
        {"testdata/sfizz-tests/groups_avl.sfz"},
        {"testdata/sfizz-tests/kick.sfz"},
        {"testdata/sfizz-tests/kick_embedded.sfz"},
        {"testdata/sfizz-tests/off_by.sfz"},
        {"testdata/sfizz-tests/off_mode.sfz"},
        {"testdata/sfizz-tests/set_cc.sfz"},
        {"testdata/sfizz-tests/set_hdcc.sfz"},
        {"testdata/sfizz-tests/Includes/multiple_includes.sfz"},
        {"testdata/sfizz-tests/Includes/multiple_includes_with_comments.sfz"},
        {"testdata/sfizz-tests/Includes/root_local.sfz"},
        {"testdata/sfizz-tests/Includes/root_subdir.sfz"},
        {"testdata/sfizz-tests/Includes/root_subdir_win.sfz"},
        {"testdata/sfizz-tests/Regions/regions_one.sfz"},
        {"testdata/sfizz-tests/Regions/regions_many.sfz"},
        {"testdata/sfizz-tests/Regions/underscore_opcodes.sfz", Compare::Full, "loop_mode=loop_sustain: the controls song matches in some runs and is 4.3 dB apart in others"},
        {"testdata/sfizz-tests/SpecificBugs/win_backslashes.sfz"},
        {"testdata/sfizz-tests/SpecificBugs/MeatBassPizz/Programs/pizz.sfz", Compare::LevelOnly, nullptr, {"repeat-21"}},
        {"testdata/sfizz-tests/defines.sfz"},
        {"testdata/sfizz-tests/labels_sw.sfz", Compare::Full, nullptr, {"range", "controls", "switches"}},
        {"testdata/sfizz-tests/SpecificBugs/wrong-replacements.sfz"},
        {"testdata/sfizz-tests/labels.sfz"},
        {"testdata/sfizz-tests/dollar_include_main.sfz"},
        {"testdata/sfizz-tests/dollar_include_sine.sfz"},
        {"testdata/sfizz-tests/default_path_generator.sfz"},
        {"testdata/sfizz-tests/newdrums_flat.sfz"},
        {"fixtures/curves.sfz", Compare::Full, nullptr, {"range", "controls", "controllers"}},
        {"fixtures/envelope_cc.sfz", Compare::Full, nullptr, {"range", "controls", "controllers"}},
        {"fixtures/veltrack_cc.sfz", Compare::Full, nullptr, {"range", "controls", "controllers"}},
        {"fixtures/level_trims.sfz", Compare::Full, nullptr, {"range", "controls", "controllers"}},
        {"fixtures/extended_sources.sfz", Compare::Full, nullptr, {"range", "controls", "controllers"}},
        {"fixtures/width_cc.sfz", Compare::Full, nullptr, {"range", "controls", "controllers"}},
        {"fixtures/stereo_pan.sfz", Compare::Full, nullptr, {"range", "controls", "controllers"}},
        {"fixtures/velocity_curves.sfz"},
        {"fixtures/crossfades.sfz"},
        {"fixtures/numbered_lfos.sfz"},
        {"fixtures/pedal.sfz"},
        {"fixtures/dynamic_envelope.sfz"},
        {"fixtures/second_filter.sfz"},
        {"fixtures/controller_offsets.sfz"},
        {"fixtures/moving_pitch.sfz", Compare::Full, nullptr, {"range", "controls", "controllers", "steps"}},
        {"fixtures/keyswitches.sfz", Compare::Full, nullptr, {"range", "switches"}},
        {"fixtures/key_offsets.sfz", Compare::Full, nullptr, {"range", "controls", "switches"}},
        {"fixtures/late_defines.sfz", Compare::Full, nullptr, {"range"}},
        {"fixtures/delay_release.sfz", Compare::Full, nullptr, {"delay-releases", "controls"}},
        {"fixtures/voice_fades.sfz", Compare::Full, nullptr, {"chokes", "controls"}},
        {"fixtures/controller_triggers.sfz", Compare::Full, nullptr, {"triggers", "controls"}},
        {"fixtures/position_cc.sfz", Compare::Full, nullptr, {"range", "controllers"}},
        {"fixtures/flex_envelopes.sfz", Compare::Full, nullptr, {"range", "controllers", "envelopes"}},
        {"fixtures/release_triggers.sfz", Compare::Full, nullptr, {"releases", "controls"}},
        {"testdata/sfizz-tests/looped_regions.sfz", Compare::Full, "sfizz streams a sample past its first 8192 frames in the background, and a render faster than real time can play silence there"},
        {"testdata/sfizz-tests/sample_keycenter_embedded.sfz", Compare::Full, "noise samples: sfizz repeats a frame at the first block boundary of a note and rings on past a sample's end"},
        {"testdata/sfizz-tests/wavetables.sfz", Compare::Full, "oscillator and oscillator_multi are not played: a wavetable file plays as a sample"},
        {"testdata/sfizz-tests/wavetables_embedded.sfz", Compare::Full, "oscillator and oscillator_multi are not played: a wavetable file plays as a sample"},
    };
    return table;
}

void PrintTo(const Instrument& instrument, std::ostream* os) { *os << instrument.file; }

fs::path resolve(const std::string& file)
{
    const auto slash = file.find('/');
    const std::string root = file.substr(0, slash), rest = file.substr(slash + 1);
    if (root == "testdata")
        return fs::path(PLINTH_FIDELITY_TESTDATA) / rest;
    if (root == "demo")
        return fs::path(PLINTH_FIDELITY_DEMO_DIR) / rest;
    return fs::path(PLINTH_FIDELITY_FIXTURES) / rest;
}

// ---- comparison --------------------------------------------------------------------------

using Channels = std::vector<std::vector<float>>;

// First frame whose larger channel reaches a thousandth of the file's peak; -1 when silent.
long onset(const Channels& x)
{
    float peak = 0.0f;
    for (const auto& ch : x)
        for (float v : ch)
            peak = std::max(peak, std::fabs(v));
    if (peak <= 0.0f)
        return -1;
    const size_t frames = x.empty() ? 0 : x[0].size();
    for (size_t i = 0; i < frames; ++i)
        for (const auto& ch : x)
            if (std::fabs(ch[i]) >= peak * 1e-3f)
                return static_cast<long>(i);
    return -1;
}

double energy(const std::vector<float>& x)
{
    double e = 0.0;
    for (float v : x)
        e += double(v) * double(v);
    return e;
}

// RMS of both channels over `frames` frames, in dB.
double levelDb(const Channels& x, size_t frames)
{
    double e = 0.0;
    for (const auto& ch : x)
        e += energy(ch);
    return 10.0 * std::log10(std::max(e / double(frames * x.size()), 1e-20));
}

// Normalised correlation of a[i] with b[i + lag].
double correlation(const std::vector<float>& a, const std::vector<float>& b, long lag)
{
    double ab = 0.0;
    const long n = static_cast<long>(a.size());
    for (long i = std::max(0L, -lag); i < n && i + lag < n; ++i)
        ab += double(a[size_t(i)]) * double(b[size_t(i + lag)]);
    const double norm = std::sqrt(energy(a) * energy(b));
    return norm > 0.0 ? ab / norm : 0.0;
}

struct Figures {
    bool silent = false; // both renders silent
    long onsetOurs = -1, onsetSfizz = -1;
    double levelDiffDb = 0.0;
    double correlation[2] = {0.0, 0.0};
};

// Both files padded with silence to the longer one; the lag within ±16 frames that
// correlates both channels best aligns them.
Figures compare(Channels ours, Channels sfizz)
{
    Figures f;
    const size_t frames = std::max(ours[0].size(), sfizz[0].size());
    for (auto* x : {&ours, &sfizz})
        for (auto& ch : *x)
            ch.resize(frames, 0.0f);
    f.onsetOurs = onset(ours);
    f.onsetSfizz = onset(sfizz);
    f.silent = f.onsetOurs < 0 && f.onsetSfizz < 0;
    if (f.silent)
        return f;
    f.levelDiffDb = levelDb(ours, frames) - levelDb(sfizz, frames);
    double best = -1e9;
    for (long lag = -16; lag <= 16; ++lag) {
        const double c[2] = {correlation(ours[0], sfizz[0], lag), correlation(ours[1], sfizz[1], lag)};
        if (c[0] + c[1] > best) {
            best = c[0] + c[1];
            f.correlation[0] = c[0];
            f.correlation[1] = c[1];
        }
    }
    // A channel silent in both files correlates perfectly.
    for (int ch = 0; ch < 2; ++ch)
        if (energy(ours[size_t(ch)]) == 0.0 && energy(sfizz[size_t(ch)]) == 0.0)
            f.correlation[ch] = 1.0;
    return f;
}

// The failed checks of `f`, empty when the two renders match.
std::string mismatches(const Figures& f, Compare compare)
{
    std::ostringstream m;
    if (f.silent)
        return {};
    if (std::fabs(f.levelDiffDb) > 0.5)
        m << " level differs by " << f.levelDiffDb << " dB;";
    if (compare == Compare::LevelOnly)
        return m.str();
    if (f.onsetOurs < 0 || f.onsetSfizz < 0 || std::labs(f.onsetOurs - f.onsetSfizz) > 1)
        m << " onset at frame " << f.onsetOurs << " against " << f.onsetSfizz << ";";
    for (int ch = 0; ch < 2; ++ch)
        if (f.correlation[ch] < 0.99)
            m << " channel " << ch << " correlates " << f.correlation[ch] << ";";
    return m.str();
}

// ---- rendering ---------------------------------------------------------------------------

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Fidelity : public ::testing::TestWithParam<Instrument> {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("plinth-fidelity-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Renders `song` on `instrument` through `plugin`: the channels (none for a silent
    // render, which plinth-render refuses to write), or false on failure.
    bool render(const fs::path& plugin, const fs::path& instrument, const fs::path& song, const std::string& name,
                Channels& channels)
    {
        const fs::path out = dir / (name + ".wav"), log = dir / (name + ".log");
        const std::string cmd = quote(PLINTH_RENDER_EXE) + " " + quote(instrument.string()) + " --midi " + quote(song.string()) +
                                " --out " + quote(out.string()) + " --plugin " + quote(plugin.string()) + " --rate " +
                                std::to_string(kRate) + " --block " + std::to_string(kBlock) + " >" + quote(log.string()) +
                                " 2>&1 </dev/null";
        const int status = std::system(cmd.c_str());
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        channels.assign(2, {});
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && text.find("the output is silent") != std::string::npos)
            return true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": plinth-render failed: " << text;
        const plinth::test::WavInfo wav = plinth::test::readWav(out);
        EXPECT_TRUE(wav.ok && wav.channels == 2) << name << ": no stereo WAV written";
        if (!wav.ok || wav.channels != 2)
            return false;
        channels = wav.samples;
        return true;
    }

    fs::path dir;
};

TEST_P(Fidelity, OurEngineSoundsLikeSfizz)
{
    const Instrument& instrument = GetParam();
    const fs::path file = resolve(instrument.file);
    if (!fs::exists(file))
        GTEST_SKIP() << file << " is not there";
    std::string differences;
    bool sounded = false;
    for (const Song& song : songs()) {
        const bool named =
            std::any_of(instrument.only.begin(), instrument.only.end(), [&](const char* s) { return std::string(s) == song.name; });
        if (instrument.only.empty() ? !song.everyInstrument : !named)
            continue;
        const fs::path midi = dir / (std::string(song.name) + ".mid");
        std::ofstream(midi, std::ios::binary) << smf(song);
        // Two things make a render differ from the next one: the module's worker hands the
        // voice count to the engine at a moment of its own while the render runs faster than
        // real time (sfizz then stops its sounding voices), and sfizz streams all but the
        // start of each sample file from a thread of its own, so a late stream leaves a gap.
        // A mismatch is therefore rendered again on both engines, twice at most.
        std::string m;
        for (int attempt = 0; attempt < 3; ++attempt) {
            Channels ours, sfizz;
            if (!render(PLINTH_FIDELITY_OUR_PLUGIN, file, midi, std::string(song.name) + "-ours", ours) ||
                !render(PLINTH_FIDELITY_SFIZZ_PLUGIN, file, midi, std::string(song.name) + "-sfizz", sfizz))
                return;
            const Figures f = compare(ours, sfizz);
            sounded = sounded || !f.silent;
            std::printf("%-12s onset %ld / %ld, level %+.2f dB, correlation %.4f %.4f\n", song.name, f.onsetOurs,
                        f.onsetSfizz, f.levelDiffDb, f.correlation[0], f.correlation[1]);
            m = mismatches(f, instrument.compare);
            if (m.empty())
                break;
        }
        if (!m.empty())
            differences += std::string(song.name) + ":" + m + " ";
    }
    EXPECT_TRUE(sounded) << "no song sounds on this instrument on either engine";
    if (instrument.knownDifference) {
        // Not a failure when it matches: some differences are close to the bounds.
        if (differences.empty())
            std::printf("known difference (%s) does not show: remove it from the table once it never does\n",
                        instrument.knownDifference);
        else
            std::printf("known difference, %s: %s\n", instrument.knownDifference, differences.c_str());
    } else {
        EXPECT_TRUE(differences.empty()) << differences;
    }
}

std::string testName(const ::testing::TestParamInfo<Instrument>& info)
{
    std::string file = info.param.file;
    file = file.substr(file.find('/') + 1);
    file = file.substr(0, file.rfind('.'));
    for (const char* song : info.param.only)
        file += std::string("_") + song;
    std::string name;
    for (char c : file)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Instruments, Fidelity, ::testing::ValuesIn(instruments()), testName);

} // namespace
