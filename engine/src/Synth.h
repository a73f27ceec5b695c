// The engine behind sfz::Sfizz: instrument, MIDI state, event queue, voice pool and mixing.
#pragma once

#include "OpcodeValues.h"
#include "Random.h"
#include "Region.h"
#include "SincInterpolator.h"
#include "Voice.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plinth::engine {

// An instrument as loaded: regions with their samples. Control thread builds it; read-only after.
struct Instrument {
    std::vector<Region> regions;
    std::map<std::filesystem::path, std::shared_ptr<const SampleData>> samples; // decoded once
    std::array<float, kNumControllers> initialCc{};
    bool fileUsesCc7 = false, fileUsesCc10 = false, fileUsesCc11 = false;
    std::bitset<128> switchKeys;
    int defaultSwitch = -1;
    int keyShift = 0; // note_offset + 12 * octave_offset
    std::vector<std::string> unknownHeaders;
    std::vector<std::string> unknownOpcodes;
    std::vector<std::filesystem::path> includedFiles;
    std::vector<std::string> missingSamples;
    bool hasCcTriggers = false; // some region starts on a controller (on_loccN / on_hiccN)
};

// Control-thread calls (load, settings) and audio-thread calls (events, render) never overlap;
// the caller keeps them apart. Owns the instrument, the voice pool and the event queue.
class Synth {
public:
    static constexpr float kDefaultSampleRate = 48000.0f;
    static constexpr int kDefaultBlockSize = 1024;
    static constexpr int kDefaultVoices = 64;
    static constexpr int kMaxBlockSize = 65536;
    static constexpr int kMaxVoices = 4096;
    static constexpr int kEventCapacity = 4096;
    // Level applied to every region, in dB, matching the reference engine's default.
    static constexpr float kGlobalVolumeDb = -7.36f;
    static constexpr float kStealFadeSeconds = 0.005f;
    // Fade of a voice choked with off_mode=fast, or stopped by a group or note polyphony limit.
    static constexpr float kOffFastSeconds = 0.006f;

    Synth();

    // [control thread]
    bool loadSfzFile(const std::string& path);
    void setSampleRate(float rate) noexcept;
    void setSamplesPerBlock(int frames) noexcept;
    void setNumVoices(int count) noexcept;
    bool setOversamplingFactor(int factor) noexcept;

    int numRegions() const noexcept { return instrument ? static_cast<int>(instrument->regions.size()) : 0; }
    int numVoices() const noexcept { return polyphony; }
    int numActiveVoices() const noexcept;
    int oversamplingFactor() const noexcept { return oversampling; }
    float sampleRate() const noexcept { return rate; }
    int samplesPerBlock() const noexcept { return maxBlock; }

    // [audio thread] Queued, taking effect `delay` frames into the next render.
    void noteOn(int delay, int key, int velocity) noexcept;
    void noteOff(int delay, int key, int velocity) noexcept;
    void cc(int delay, int number, int value) noexcept;
    void aftertouch(int delay, int value) noexcept;
    void pitchWheel(int delay, int value) noexcept;
    // [audio thread] Stored only.
    void tempo(int delay, float secondsPerBeat) noexcept;
    void timeSignature(int delay, int beatsPerBar, int beatUnit) noexcept;
    void timePosition(int delay, int bar, double barBeat) noexcept;
    void playbackState(int delay, int state) noexcept;

    void renderBlock(float** buffers, size_t frames, int numOutputs) noexcept;
    void allSoundOff() noexcept;

    // Views for tests and tools.
    const Instrument* currentInstrument() const noexcept { return instrument.get(); }
    uint64_t droppedEvents() const noexcept { return dropped; }
    float storedTempo() const noexcept { return secondsPerBeat; }
    int storedPlaybackState() const noexcept { return playing; }
    float controllerValue(int number) const noexcept { return ccValues[static_cast<size_t>(number)]; }
    // Regions of the sounding voices, oldest first (allocates: not for the audio thread).
    std::vector<const Region*> activeRegions() const;

private:
    enum class EventType : uint8_t { NoteOn, NoteOff, Cc, Aftertouch, PitchWheel };
    struct Event {
        int delay;
        EventType type;
        int a;
        int b;
    };

    void push(int delay, EventType type, int a, int b) noexcept;
    void handle(const Event& e) noexcept;
    void handleNoteOn(int key, int velocity) noexcept;
    void handleNoteOff(int key) noexcept;
    void handleCc(int number, float value) noexcept;
    enum class Cause { NoteOn, NoteOff, KeyUp }; // NoteOff waits for the pedal; KeyUp does not
    void startRegions(int key, int velocity, Cause cause) noexcept;
    void startCcRegions(int number, float value) noexcept;
    // The conditions on controllers, keyswitches and bend that hold whatever started the region.
    bool stateAllows(const Region& r) const noexcept;
    // Chokes (off_by) and polyphony limits for a region about to start; false: do not start it.
    bool applyVoiceGroups(const Region& r, int key, int velocity, uint64_t eventOrder) noexcept;
    void turnOff(Voice& v) noexcept;
    void startVoice(const Region& region, int key, int velocity, float extraGainDb) noexcept;
    Voice* findVoiceSlot() noexcept;
    void releaseHeldByPedal() noexcept;
    void renderSpan(float* left, float* right, int frames) noexcept;
    float bendCents(const Region& region) const noexcept;
    MixParams mixParams() const noexcept;
    void resetControllers() noexcept;

    std::unique_ptr<Instrument> instrument;
    std::vector<int> sequenceCounters;

    float rate = kDefaultSampleRate;
    int maxBlock = kDefaultBlockSize;
    int polyphony = kDefaultVoices;
    int oversampling = 1;
    // Sinc kernels built for oversampling 2, 4 and 8 (kept once built, so voices may keep using
    // theirs); `sinc` is the one new voices read with, null for Hermite.
    std::array<std::unique_ptr<SincInterpolator>, 3> sincTables;
    const SincInterpolator* sinc = nullptr;
    Random random;

    std::vector<Voice> voices; // 2 x polyphony: room for stolen voices to fade out
    std::vector<float> scratchLeft, scratchRight, scratchEnvelope;
    std::vector<Event> events;
    size_t eventCount = 0;
    uint64_t dropped = 0;
    uint64_t voiceOrder = 0;

    // MIDI state
    std::array<float, kNumControllers> ccValues{};
    int pitchBend = 0;
    int channelPressure = 0;
    bool sustainDown = false;
    std::bitset<128> keyDown;
    std::bitset<128> releasePending; // note-off held back by the pedal, release regions not yet run
    std::array<int, 128> keyVelocity{};
    std::array<uint64_t, 128> keyOnTime{};
    int heldNotes = 0;
    int lastSwitch = -1;
    int lastNote = -1, previousNote = -1; // the latest note-on key and the one before it
    uint64_t frameClock = 0;
    uint32_t randomState = 0x9E3779B9u;

    // Time information
    float secondsPerBeat = 0.5f;
    int beatsPerBar = 4, beatUnit = 4, bar = 0, playing = 0;
    double barBeat = 0;
};

} // namespace plinth::engine
