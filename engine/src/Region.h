// One region of an instrument: its sample, the conditions that start it and how it plays.
#pragma once

#include "EnvelopeParams.h"
#include "RegionFx.h"
#include "SampleData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plinth::engine {

enum class LoopMode { Unset, NoLoop, OneShot, LoopContinuous, LoopSustain };
// ReleaseKey: at the note-off itself, whatever the sustain pedal does.
enum class Trigger { Attack, Release, First, Legato, ReleaseKey };

struct CcCondition {
    int cc = 0;
    int lo = 0;
    int hi = 127;
};

// Built on the control thread at load, then read-only while the instrument plays.
struct Region {
    // Sample as written (default_path included) and, after load, its decoded data.
    std::string sample;
    std::shared_ptr<const SampleData> data;

    // Conditions
    int lokey = 0, hikey = 127;
    int lovel = 1, hivel = 127;
    std::vector<CcCondition> ccConditions;
    float lorand = 0, hirand = 1;
    int seqLength = 1, seqPosition = 1;
    int swLast = -1, swDefault = -1;
    Trigger trigger = Trigger::Attack;
    bool disabled = false; // end=0 or end=-1

    // Pitch
    int pitchKeycenter = 60;
    bool keycenterFromSample = false;
    float pitchKeytrack = 100;
    int transpose = 0;
    float tune = 0;
    float bendUp = 200, bendDown = -200;
    float bendSmooth = 0; // ms of glide toward each new bend
    float bendStep = 1;   // cents; the bend moves in whole steps of it when above 1
    float rootCents = 0; // a tone generator sounds its key centre's pitch: cents above key 60, set by finalize

    // Playback, in frames of the sample
    int64_t offset = 0;
    int64_t end = -1; // inclusive; -1 until set
    bool endSet = false;
    float delay = 0; // seconds
    LoopMode loopMode = LoopMode::Unset;
    bool endless = false; // a generator: its table repeats whatever the loop mode, set by finalize
    int64_t loopStart = -1, loopEnd = -1; // -1: from the file, or the whole sample
    float loopCrossfade = 0.001f;         // seconds (at least 1 ms) of the loop's end faded into the frames before its start
    int64_t loopCrossfadeFrames = 0;      // the same in frames of the sample, set by finalize

    // Amplitude
    float volume = 0, amplitude = 100, pan = 0, width = 100, position = 0;
    float ampVeltrack = 100;
    float rtDecay = 0;
    bool rtDead = false; // a release region plays even when no note-on voice it answers to still sounds
    EnvelopeParams ampeg;

    // Filter, modulation, voice groups and the further conditions
    RegionFx fx;

    // Applies one opcode; false when the opcode is not one this engine knows.
    bool applyOpcode(const std::string& name, const std::string& value);
    // After the sample is known: settles the loop mode, the loop and end points, the root key.
    void finalize();

    bool isGenerator() const { return !sample.empty() && sample[0] == '*'; }
};

// The controller number an opcode name refers to (`locc64`, `volume_oncc7`, `amplitude_cc11`),
// or -1 when the opcode names none.
int controllerOfOpcode(const std::string& name);

} // namespace plinth::engine
