// What the MIDI input has set so far: controllers, bend, pressure, pedal and held keys.
#pragma once

#include "Controllers.h"
#include "Instrument.h"

#include <array>
#include <bitset>
#include <cstdint>

namespace plinth::engine {

constexpr uint8_t kMaxPendingReleases = 16;

// Audio thread; a value owned by the synth.
struct MidiState {
    std::array<float, kNumControllers> cc = defaultControllers(); // normalised 0..1
    int pitchBend = 0;       // -8192..8192
    int channelPressure = 0; // 0..127
    bool sustainDown = false;
    std::bitset<128> keyDown;
    // Note-offs held back by the pedal, each a run of the key's release regions at pedal-up (at
    // most kMaxPendingReleases a key).
    std::array<uint8_t, 128> releasesPending{};
    std::array<int, 128> keyVelocity{};
    std::array<int, 128> keyOffVelocity{};
    std::array<uint64_t, 128> keyOnTime{}; // frame clock at the note-on
    int heldNotes = 0;                     // keys held before the latest note-on
    int lastSwitch = -1;
    int lastNote = -1, previousNote = -1; // the latest note-on key and the one before it
    NoteSources noteSources;              // controllers 131-141 of the note event being handled
};

} // namespace plinth::engine
