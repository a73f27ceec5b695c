// Stand-in for the engine's public header in the fault tests: the sfz::Sfizz members the
// module calls, none of them noexcept, so that any of them can throw (ThrowingEngine.h).
// Any thread.
#pragma once

#include <cstddef>
#include <string>

#if defined(_WIN32)
#define SFIZZ_DEPRECATED_API __declspec(deprecated)
#else
#define SFIZZ_DEPRECATED_API __attribute__((deprecated))
#endif

namespace sfz {

class Sfizz {
public:
    Sfizz();
    ~Sfizz();
    Sfizz(const Sfizz&) = delete;
    Sfizz& operator=(const Sfizz&) = delete;

    bool loadSfzFile(const std::string& path);
    int getNumRegions() const;
    void setSampleRate(float sampleRate);
    void setSamplesPerBlock(int samplesPerBlock);
    void setNumVoices(int numVoices);
    int getNumVoices() const;
    bool setOversamplingFactor(int factor);
    int getOversamplingFactor() const;
    SFIZZ_DEPRECATED_API void tempo(int delay, float secondsPerBeat);
    void timeSignature(int delay, int beatsPerBar, int beatUnit);
    void timePosition(int delay, int bar, double barBeat);
    void playbackState(int delay, int playbackState);
    void noteOn(int delay, int noteNumber, int velocity);
    void noteOff(int delay, int noteNumber, int velocity);
    void cc(int delay, int ccNumber, int ccValue);
    SFIZZ_DEPRECATED_API void aftertouch(int delay, int aftertouch);
    void pitchWheel(int delay, int pitch);
    void renderBlock(float** buffers, size_t numFrames, int numOutputs = 1);
    void allSoundOff();

private:
    int voices = 64;
    int factor = 1;
};

} // namespace sfz
