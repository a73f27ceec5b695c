/*
 * Implements the sfz::Sfizz members as stubs that report their own name to enter(), which counts
 * the call and throws if that name is the one chosen by throwFrom(). The chosen name and the
 * counts are process-wide, so they cover all instances together and outlive them until reset().
 * One mutex guards both.
 */
#include "ThrowingEngine.h"
#include "sfizz.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

std::mutex lock;
std::string thrower;
std::map<std::string, int> counts;

void enter(const char* name)
{
    std::lock_guard<std::mutex> guard(lock);
    // Counted before the comparison, so a call that throws is in the total too. The guard releases
    // the mutex as the exception leaves, and the next call can lock it again.
    ++counts[name];
    if (thrower == name)
        throw std::runtime_error(std::string("engine failure in ") + name);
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
    // find() instead of operator[], so asking about a member that was not called yet gives 0 and
    // adds no entry.
    auto it = counts.find(name);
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

Sfizz::Sfizz() { enter("Sfizz"); }
// Does not go through enter(): destruction is neither counted nor able to throw.
Sfizz::~Sfizz() = default;
bool Sfizz::loadSfzFile(const std::string&) { enter("loadSfzFile"); return true; }
int Sfizz::getNumRegions() const { enter("getNumRegions"); return 1; }
void Sfizz::setSampleRate(float) { enter("setSampleRate"); }
void Sfizz::setSamplesPerBlock(int) { enter("setSamplesPerBlock"); }
// enter() comes first, so a throwing call leaves the earlier voice count in place;
// setOversamplingFactor() does the same with its factor.
void Sfizz::setNumVoices(int n) { enter("setNumVoices"); voices = n; }
int Sfizz::getNumVoices() const { enter("getNumVoices"); return voices; }
bool Sfizz::setOversamplingFactor(int f) { enter("setOversamplingFactor"); factor = f; return true; }
int Sfizz::getOversamplingFactor() const { enter("getOversamplingFactor"); return factor; }
void Sfizz::tempo(int, float) { enter("tempo"); }
void Sfizz::timeSignature(int, int, int) { enter("timeSignature"); }
void Sfizz::timePosition(int, int, double) { enter("timePosition"); }
void Sfizz::playbackState(int, int) { enter("playbackState"); }
void Sfizz::noteOn(int, int, int) { enter("noteOn"); }
void Sfizz::noteOff(int, int, int) { enter("noteOff"); }
void Sfizz::cc(int, int, int) { enter("cc"); }
void Sfizz::aftertouch(int, int) { enter("aftertouch"); }
void Sfizz::pitchWheel(int, int) { enter("pitchWheel"); }
void Sfizz::allSoundOff() { enter("allSoundOff"); }

void Sfizz::renderBlock(float** buffers, size_t numFrames, int)
{
    // A throw here leaves both buffers as the caller passed them. Otherwise exactly two channels
    // are filled, whatever output count is given.
    enter("renderBlock");
    std::fill(buffers[0], buffers[0] + numFrames, throwing_engine::kRenderValue);
    std::fill(buffers[1], buffers[1] + numFrames, throwing_engine::kRenderValue);
}

} // namespace sfz
