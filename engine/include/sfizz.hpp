// Public interface of the project's SFZ engine: the sfz::Sfizz class, declared exactly like the
// sfizz 1.x C++ API subset the plug-in uses, so the same callers build against either engine.
//
// Threads (as tagged on each member):
//   RT  - call from the audio/MIDI thread;
//   CT  - call from the control thread;
//   OFF - never call while another thread is inside an RT member.
// At most one RT task and one CT task touch an instance at a time; the engine takes no locks.
//
// Lifecycle: construct (48 kHz, blocks of up to 1024 frames, 64 voices, oversampling 1), set the
// sample rate and the largest block size, load an instrument, then per block: queue events with a
// frame delay counted from the start of the next renderBlock, and call renderBlock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#if defined(_WIN32)
#define SFIZZ_DEPRECATED_API __declspec(deprecated)
#else
#define SFIZZ_DEPRECATED_API __attribute__((deprecated))
#endif

// The engine is linked statically into its users; nothing of it is exported.
#define SFIZZ_EXPORTED_API

namespace plinth::engine {
class Synth;
}

namespace sfz {

// Owns one synthesiser (instrument, samples, voices); move-only.
class SFIZZ_EXPORTED_API Sfizz {
public:
    Sfizz();
    ~Sfizz();
    Sfizz(Sfizz&& other) noexcept;
    Sfizz& operator=(Sfizz&& other) noexcept;
    Sfizz(const Sfizz& other) = delete;
    Sfizz& operator=(const Sfizz& other) = delete;

    // [CT, OFF] Replaces the instrument with the one in the SFZ file at `path`. False when the
    // file cannot be read or no region loads; the engine then holds no instrument (silence).
    bool loadSfzFile(const std::string& path);
    // Number of regions of the current instrument.
    int getNumRegions() const noexcept;

    // [CT, OFF] Output sample rate in Hz (values <= 0 are ignored).
    void setSampleRate(float sampleRate) noexcept;
    // [CT, OFF] Largest block renderBlock will be asked for (larger blocks are rendered in pieces).
    void setSamplesPerBlock(int samplesPerBlock) noexcept;
    // [CT, OFF] Polyphony; the voice pool is allocated here. Stops every sounding voice.
    void setNumVoices(int numVoices) noexcept;
    // Polyphony set by setNumVoices.
    int getNumVoices() const noexcept;
    // Voices currently sounding (a voice being faded out after it was stolen is not counted).
    int getNumActiveVoices() const noexcept;
    // [CT, OFF] Selects the resampling quality of voices started afterwards: 1 = 4-point Hermite,
    // 2, 4, 8 = windowed sinc of 8, 16, 32 points (its tables are computed here, on the calling
    // thread). True when the factor changed; any value but 1, 2, 4, 8 answers false and changes nothing.
    bool setOversamplingFactor(int factor) noexcept;
    int getOversamplingFactor() const noexcept;

    // [RT] Time information, stored only.
    SFIZZ_DEPRECATED_API void tempo(int delay, float secondsPerBeat) noexcept;
    void timeSignature(int delay, int beatsPerBar, int beatUnit);
    void timePosition(int delay, int bar, double barBeat);
    void playbackState(int delay, int playbackState);

    // [RT] MIDI events, taking effect `delay` frames into the next rendered block.
    // A note-on with velocity 0 acts as a note-off.
    void noteOn(int delay, int noteNumber, int velocity) noexcept;
    void noteOff(int delay, int noteNumber, int velocity) noexcept;
    // Controllers 0..511, values 0..127; 120 all sound off, 121 reset controllers, 123 all notes off.
    void cc(int delay, int ccNumber, int ccValue) noexcept;
    SFIZZ_DEPRECATED_API void aftertouch(int delay, int aftertouch) noexcept;
    // Pitch bend, -8192..8192, centred on 0.
    void pitchWheel(int delay, int pitch) noexcept;

    // [RT] Overwrites buffers[0] (left) and buffers[1] (right) with numFrames frames of the mix;
    // buffers holds 2 * numOutputs channel pointers, outputs beyond the first receive silence.
    // Allocates nothing, takes no lock and touches no file.
    void renderBlock(float** buffers, size_t numFrames, int numOutputs = 1) noexcept;
    // [RT] Silences every voice at once.
    void allSoundOff() noexcept;

private:
    std::unique_ptr<plinth::engine::Synth> synth;
};

} // namespace sfz
