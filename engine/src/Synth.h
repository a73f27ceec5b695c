// The engine behind sfz::Sfizz: ties the loaded instrument, the MIDI state, the event queue and
// the voice pool together, and mixes the voices.
#pragma once

#include "ControllerRamps.h"
#include "DefaultLinks.h"
#include "EventQueue.h"
#include "Instrument.h"
#include "MidiState.h"
#include "Random.h"
#include "SincInterpolator.h"
#include "Voice.h"
#include "VoicePool.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plinth::engine {

// Control-thread calls (load, settings) and audio-thread calls (events, render) never overlap;
// the caller keeps them apart. Owns the instrument, the voice pool and the event queue.
class Synth {
public:
    static constexpr float kDefaultSampleRate = 48000.0f;
    static constexpr int kDefaultBlockSize = 1024;
    static constexpr int kMaxBlockSize = 65536;
    static constexpr int kEventCapacity = static_cast<int>(EventQueue::kCapacity);
    // Level applied to every region, in dB, matching the reference engine's default.
    static constexpr float kGlobalVolumeDb = -7.36f;

    Synth();

    // [control thread]
    bool loadSfzFile(const std::string& path);
    void setSampleRate(float rate) noexcept;
    void setSamplesPerBlock(int frames) noexcept;
    void setNumVoices(int count) noexcept;
    bool setOversamplingFactor(int factor) noexcept;

    int numRegions() const noexcept { return instrument ? static_cast<int>(instrument->regions.size()) : 0; }
    int numVoices() const noexcept { return voices.polyphony(); }
    int numActiveVoices() const noexcept { return voices.numActive(); }
    int oversamplingFactor() const noexcept { return oversampling; }
    float sampleRate() const noexcept { return rate; }
    int samplesPerBlock() const noexcept { return maxBlock; }

    // [audio thread] Queued, taking effect `delay` frames into the next render.
    void noteOn(int delay, int key, int velocity) noexcept { events.push({delay, EventType::NoteOn, key, velocity}); }
    void noteOff(int delay, int key, int velocity) noexcept { events.push({delay, EventType::NoteOff, key, velocity}); }
    void cc(int delay, int number, int value) noexcept { events.push({delay, EventType::Cc, number, value}); }
    void aftertouch(int delay, int value) noexcept { events.push({delay, EventType::Aftertouch, value, 0}); }
    void pitchWheel(int delay, int value) noexcept { events.push({delay, EventType::PitchWheel, value, 0}); }
    // [audio thread] Stored only.
    void tempo(int delay, float secondsPerBeat) noexcept;
    void timeSignature(int delay, int beatsPerBar, int beatUnit) noexcept;
    void timePosition(int delay, int bar, double barBeat) noexcept;
    void playbackState(int delay, int state) noexcept;

    void renderBlock(float** buffers, size_t frames, int numOutputs) noexcept;
    void allSoundOff() noexcept;

    // Views for tests and tools.
    const Instrument* currentInstrument() const noexcept { return instrument.get(); }
    uint64_t droppedEvents() const noexcept { return events.dropped(); }
    float storedTempo() const noexcept { return secondsPerBeat; }
    int storedPlaybackState() const noexcept { return playing; }
    float controllerValue(int number) const noexcept { return midi.cc[static_cast<size_t>(number)]; }
    // Regions of the sounding voices, oldest first (allocates: not for the audio thread).
    std::vector<const Region*> activeRegions() const { return voices.activeRegions(); }

private:
    void handle(const Event& e) noexcept;
    void handleNoteOn(int key, int velocity) noexcept;
    void handleNoteOff(int key, int velocity) noexcept;
    void handleCc(int number, float value) noexcept;
    enum class Cause { NoteOn, NoteOff, KeyUp }; // NoteOff waits for the pedal; KeyUp does not
    void startRegions(int key, int velocity, Cause cause) noexcept;
    // After controller `number` (a CC, 128 bend or 129 pressure) was set: starts the regions
    // its new value triggers.
    void controllerMoved(int number, float previous) noexcept;
    // The conditions on controllers, keyswitches and bend that hold whatever started the region.
    bool stateAllows(const Region& r) const noexcept;
    // `velocityGain` false: the velocity moves its tracking targets but not the level.
    void startVoice(const Region& region, int key, int velocity, float extraGainDb, bool velocityGain = true,
                    bool byNoteOn = false) noexcept;
    // Whether a voice started by a note-on whose key and velocity lie in the release region's
    // ranges still sounds (released or not): without rt_dead a release region plays only then.
    bool noteOnVoiceSounds(const Region& release) const noexcept;
    void releaseHeldByPedal() noexcept;
    // Renders frames [from, to) of a block of `frames`, the controllers gliding toward their next events.
    void renderGliding(float* left, float* right, int from, int to, int frames) noexcept;
    bool glides(int cc, int from, int to) const noexcept; // controller `cc` glides somewhere in frames [from, to)
    bool voicesFollowGlides() const noexcept;          // some sounding voice reads controllers as they glide
    // `glides`: the bend's glide, where the frames start in the block, whether they end it.
    void renderSpan(float* left, float* right, int frames, const MixParams& glides) noexcept;
    MixParams mixParams() const noexcept;
    void resetControllers() noexcept;

    std::unique_ptr<const Instrument> instrument;
    std::vector<int> sequenceCounters; // per region: where its seq_length round stands

    float rate = kDefaultSampleRate;
    int maxBlock = kDefaultBlockSize;
    int oversampling = 1;
    // Sinc kernels built for oversampling 2, 4 and 8 (kept once built, so voices may keep using
    // theirs); `sinc` is the one new voices read with, null for Hermite.
    std::array<std::unique_ptr<SincInterpolator>, 3> sincTables;
    const SincInterpolator* sinc = nullptr;
    Random random; // the one source of chance: lorand/hirand and the *_random opcodes

    VoicePool voices;
    EventQueue events;
    std::vector<float> scratchLeft, scratchRight, scratchEnvelope;
    MidiState midi;
    // What the voices' modulation reads: the controllers of `midi`, those that glide toward an
    // event of the block at their value of the moment.
    std::array<float, kNumControllers> modCc = defaultControllers();
    ControllerRamps ramps;
    DefaultLinks links; // the CC7, CC10 and CC11 links as they glide
    uint64_t frameClock = 0;
    int pedalCc = 64;       // sustain_cc
    float pedalLo = 0.5f / 127.0f; // sustain_lo: the pedal is down at or above it

    // Time information
    float secondsPerBeat = 0.5f;
    int beatsPerBar = 4, beatUnit = 4, bar = 0, playing = 0;
    double barBeat = 0;
};

} // namespace plinth::engine
