/*
 * Forwards the public API to the engine's Synth, which each object creates on construction and
 * holds through an owning pointer. Arguments pass through unaltered and the engine's answers come
 * straight back. Each forwarding call tests the pointer first, because a move leaves the source
 * without one; setters and events then do nothing, while queries and loading answer false, 0 or 1.
 * Rendering alone still has work to do in that state, since its output must be filled.
 */
#include <sfizz.hpp>

#include "Synth.h"

namespace sfz {

Sfizz::Sfizz() : synth(std::make_unique<plinth::engine::Synth>()) {}
// Defaulted here, where Synth is a complete type, because destroying the owned object needs its
// full definition.
Sfizz::~Sfizz() = default;
Sfizz::Sfizz(Sfizz&& other) noexcept = default;
Sfizz& Sfizz::operator=(Sfizz&& other) noexcept = default;

// A moved-from object holds no synth: every call is then a no-op answering a neutral value.

bool Sfizz::loadSfzFile(const std::string& path) { return synth && synth->loadSfzFile(path); }
int Sfizz::getNumRegions() const noexcept { return synth ? synth->numRegions() : 0; }
void Sfizz::setSampleRate(float sampleRate) noexcept
{
    if (synth)
        synth->setSampleRate(sampleRate);
}
void Sfizz::setSamplesPerBlock(int samplesPerBlock) noexcept
{
    if (synth)
        synth->setSamplesPerBlock(samplesPerBlock);
}
void Sfizz::setNumVoices(int numVoices) noexcept
{
    if (synth)
        synth->setNumVoices(numVoices);
}
int Sfizz::getNumVoices() const noexcept { return synth ? synth->numVoices() : 0; }
int Sfizz::getNumActiveVoices() const noexcept { return synth ? synth->numActiveVoices() : 0; }
bool Sfizz::setOversamplingFactor(int factor) noexcept { return synth && synth->setOversamplingFactor(factor); }
// The neutral factor is 1, which means no oversampling, rather than 0.
int Sfizz::getOversamplingFactor() const noexcept { return synth ? synth->oversamplingFactor() : 1; }

void Sfizz::tempo(int delay, float secondsPerBeat) noexcept
{
    if (synth)
        synth->tempo(delay, secondsPerBeat);
}
void Sfizz::timeSignature(int delay, int beatsPerBar, int beatUnit)
{
    if (synth)
        synth->timeSignature(delay, beatsPerBar, beatUnit);
}
void Sfizz::timePosition(int delay, int bar, double barBeat)
{
    if (synth)
        synth->timePosition(delay, bar, barBeat);
}
void Sfizz::playbackState(int delay, int playbackState)
{
    if (synth)
        synth->playbackState(delay, playbackState);
}

void Sfizz::noteOn(int delay, int noteNumber, int velocity) noexcept
{
    if (synth)
        synth->noteOn(delay, noteNumber, velocity);
}
void Sfizz::noteOff(int delay, int noteNumber, int velocity) noexcept
{
    if (synth)
        synth->noteOff(delay, noteNumber, velocity);
}
void Sfizz::cc(int delay, int ccNumber, int ccValue) noexcept
{
    if (synth)
        synth->cc(delay, ccNumber, ccValue);
}
void Sfizz::aftertouch(int delay, int aftertouch) noexcept
{
    if (synth)
        synth->aftertouch(delay, aftertouch);
}
void Sfizz::pitchWheel(int delay, int pitch) noexcept
{
    if (synth)
        synth->pitchWheel(delay, pitch);
}

void Sfizz::renderBlock(float** buffers, size_t numFrames, int numOutputs) noexcept
{
    if (synth) {
        synth->renderBlock(buffers, numFrames, numOutputs);
    } else if (buffers != nullptr) {
        // Each output has two channels, so numOutputs = 2 clears buffers 0 to 3. Without this the
        // caller would play whatever the buffers held before; a null channel pointer is skipped.
        for (int c = 0; c < 2 * numOutputs; ++c)
            for (size_t i = 0; buffers[c] != nullptr && i < numFrames; ++i)
                buffers[c][i] = 0.0f;
    }
}

void Sfizz::allSoundOff() noexcept
{
    if (synth)
        synth->allSoundOff();
}

} // namespace sfz
