/*
 * Lets a test choose one sfz::Sfizz member to fail and counts how often members are called. The
 * members with a body here pass their own name to enter or tally, and both go through count, which
 * updates the shared map and compares the name with the one set by throwFrom. enter turns a match
 * into std::runtime_error; tally ignores it. The counts and the chosen name belong to the process,
 * not to one Sfizz object, so they last until reset.
 */
#include "ThrowingEngine.h"
#include "sfizz.hpp"
#include "../../support/FakeEngineSynth.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

std::mutex lock;
std::string thrower;
std::map<std::string, int> counts;

// Counts a call of `name`; answers whether that member is the one to throw.
bool count(const char* name)
{
    std::lock_guard<std::mutex> guard(lock);
    ++counts[name];
    return thrower == name;
}

void enter(const char* name)
{
    if (count(name))
        throw std::runtime_error(std::string("engine failure in ") + name);
}

void tally(const char* name) noexcept
{
    // Locking or adding a map entry can throw, and an exception leaving a noexcept function would
    // end the process.
    try {
        count(name);
    } catch (...) {
    }
}

} // namespace

namespace throwing_engine {

void throwFrom(const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock);
    thrower = name;
}

int callsOf(const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = counts.find(name);
    // find, unlike operator[], adds no entry for a name that was never called.
    return it == counts.end() ? 0 : it->second;
}

void reset()
{
    std::lock_guard<std::mutex> guard(lock);
    thrower.clear();
    counts.clear();
}

} // namespace throwing_engine

namespace sfz {

// The members our header declares noexcept only count their calls; the others throw when
// named.
Sfizz::Sfizz() : synth(std::make_unique<plinth::engine::Synth>()) { enter("Sfizz"); }
Sfizz::~Sfizz() = default;
Sfizz::Sfizz(Sfizz&&) noexcept = default;
Sfizz& Sfizz::operator=(Sfizz&&) noexcept = default;
bool Sfizz::loadSfzFile(const std::string&) { enter("loadSfzFile"); return true; }
int Sfizz::getNumRegions() const noexcept { tally("getNumRegions"); return 1; }
void Sfizz::setSampleRate(float) noexcept { tally("setSampleRate"); }
void Sfizz::setSamplesPerBlock(int) noexcept { tally("setSamplesPerBlock"); }
// Stored unclamped, so getNumVoices returns exactly this number.
void Sfizz::setNumVoices(int n) noexcept { tally("setNumVoices"); synth->numVoices = n; }
int Sfizz::getNumVoices() const noexcept { tally("getNumVoices"); return synth->numVoices; }
int Sfizz::getNumActiveVoices() const noexcept { tally("getNumActiveVoices"); return 0; }
bool Sfizz::setOversamplingFactor(int f) noexcept { tally("setOversamplingFactor"); synth->factor = f; return true; }
int Sfizz::getOversamplingFactor() const noexcept { tally("getOversamplingFactor"); return synth->factor; }
void Sfizz::tempo(int, float) noexcept { tally("tempo"); }
void Sfizz::timeSignature(int, int, int) { enter("timeSignature"); }
void Sfizz::timePosition(int, int, double) { enter("timePosition"); }
void Sfizz::playbackState(int, int) { enter("playbackState"); }
void Sfizz::noteOn(int, int, int) noexcept { tally("noteOn"); }
void Sfizz::noteOff(int, int, int) noexcept { tally("noteOff"); }
void Sfizz::cc(int, int, int) noexcept { tally("cc"); }
void Sfizz::aftertouch(int, int) noexcept { tally("aftertouch"); }
void Sfizz::pitchWheel(int, int) noexcept { tally("pitchWheel"); }
void Sfizz::allSoundOff() noexcept { tally("allSoundOff"); }

void Sfizz::renderBlock(float** buffers, size_t numFrames, int) noexcept
{
    tally("renderBlock");
    // Two channels are written whatever the third argument is, so buffers must hold two pointers
    // with room for numFrames floats each.
    std::fill(buffers[0], buffers[0] + numFrames, throwing_engine::kRenderValue);
    std::fill(buffers[1], buffers[1] + numFrames, throwing_engine::kRenderValue);
}

} // namespace sfz
