// Stand-in for the engine's public header in module tests: the same sfz::Sfizz members,
// each of which records its call (text and calling thread) in the log of RecordingEngine.h.
// Any thread; every call is recorded under one lock.
#pragma once

#include <cstddef>
#include <string>

#if defined(_WIN32)
#define SFIZZ_DEPRECATED_API __declspec(deprecated)
#else
#define SFIZZ_DEPRECATED_API __attribute__((deprecated))
#endif

struct sfizz_synth_t;

namespace sfz {

class Sfizz {
public:
    Sfizz();
    ~Sfizz();
    Sfizz(Sfizz&& other) noexcept;
    Sfizz& operator=(Sfizz&& other) noexcept;
    Sfizz(const Sfizz&) = delete;
    Sfizz& operator=(const Sfizz&) = delete;
    explicit Sfizz(sfizz_synth_t* synth);
    sfizz_synth_t* handle() const noexcept;

    bool loadSfzFile(const std::string& path);
    int getNumRegions() const noexcept;
    void setSampleRate(float sampleRate) noexcept;
    void setSamplesPerBlock(int samplesPerBlock) noexcept;
    void setNumVoices(int numVoices) noexcept;
    int getNumVoices() const noexcept;
    bool setOversamplingFactor(int factor) noexcept;
    int getOversamplingFactor() const noexcept;
    SFIZZ_DEPRECATED_API void tempo(int delay, float secondsPerBeat) noexcept;
    void timeSignature(int delay, int beatsPerBar, int beatUnit);
    void timePosition(int delay, int bar, double barBeat);
    void playbackState(int delay, int playbackState);
    void noteOn(int delay, int noteNumber, int velocity) noexcept;
    void noteOff(int delay, int noteNumber, int velocity) noexcept;
    void cc(int delay, int ccNumber, int ccValue) noexcept;
    SFIZZ_DEPRECATED_API void aftertouch(int delay, int aftertouch) noexcept;
    void pitchWheel(int delay, int pitch) noexcept;
    void renderBlock(float** buffers, size_t numFrames, int numOutputs = 1) noexcept;

private:
    sfizz_synth_t* synth {};
    int numVoices = 64;
    int factor = 1;
};

} // namespace sfz
