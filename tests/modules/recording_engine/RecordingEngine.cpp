/*
 * Stands in for the engine behind sfz::Sfizz: its logged calls leave their text and thread in one
 * process-wide log, and renderBlock fills its buffers with a constant. A logged method opens a
 * CallScope, which counts it as running, then goes through note or record, where it may be parked
 * until a test lets it go. A test arms a hold, waits for it, reads the log and releases from
 * another thread. One mutex guards log and hooks; the overlap check and the recording switch are
 * atomics outside it.
 */
#include "RecordingEngine.h"
#include "sfizz.hpp"
#include "../../support/FakeEngineSynth.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace recording_engine {
namespace {

// Log entries, parking and release share one condition variable, so each waiter tests its own
// predicate and each signal is notify_all; notify_one could wake the wrong waiter.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> log;
    std::string holdName;   // name of the call to park next
    bool holding = false;   // a call is parked
    bool release = false;   // the parked call may go on
    std::string throwPath;
    bool hasThrowPath = false;
    float renderValue = 0.25f;
    bool recordRenders = true;
};

State& state()
{
    static State s;
    return s;
}

std::atomic<int> inside {0};
std::atomic<bool> overlap {false};
std::atomic<bool> recordingOn {true};

// Marks one engine call from its start to its end, for the overlap check.
class CallScope {
public:
    CallScope()
    {
        // fetch_add returns the count before the addition: 0 for a lone call, 1 when another is
        // still inside. The count spans all Sfizz objects.
        if (inside.fetch_add(1) != 0)
            overlap = true;
    }
    ~CallScope() { inside.fetch_sub(1); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// Logs first and parks second, so a test can already read the held call's text. The caller's
// CallScope stays open while parked, which is how a second call during a hold is caught as an
// overlap.
void record(const std::string& text)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.log.push_back({text, std::this_thread::get_id()});
    s.changed.notify_all();
    const std::string name = text.substr(0, text.find('('));
    if (!s.holdName.empty() && name == s.holdName) {
        // Disarming here lets one call park per holdNext; release is reset because it may still be
        // true from an earlier releaseHeld.
        s.holdName.clear();
        s.holding = true;
        s.release = false;
        s.changed.notify_all();
        // The wait gives up the mutex, so other threads can log, query and release meanwhile.
        s.changed.wait(lock, [&] { return s.release; });
        s.holding = false;
        s.changed.notify_all();
    }
}

// Records a call whose text is `format` with up to three numbers. Nothing is formatted (or
// allocated) when recording is off and the call is not the one to hold.
void note(const char* format, double a = 0, double b = 0, double c = 0)
{
    if (!recordingOn.load()) {
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        const std::size_t n = s.holdName.size();
        // The whole name must match: with "note" to hold, "noteOn(" has 'O' at index 4 and is
        // rejected. The lock ends with this block because record takes the same non-recursive
        // mutex.
        if (n == 0 || std::strncmp(format, s.holdName.c_str(), n) != 0 || format[n] != '(')
            return;
    }
    char text[128];
    // Numbers travel as double, and %.9g prints a whole number of up to nine digits without point
    // or exponent, so 64 gives "64". Text past 127 characters is cut.
    std::snprintf(text, sizeof text, format, a, b, c);
    record(text);
}

} // namespace

std::vector<Call> calls()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().log;
}

std::vector<std::string> texts()
{
    std::vector<std::string> out;
    for (const Call& c : calls())
        out.push_back(c.text);
    return out;
}

std::vector<std::string> texts(const std::vector<std::string>& prefixes)
{
    std::vector<std::string> out;
    for (const Call& c : calls())
        for (const std::string& p : prefixes)
            if (c.text.compare(0, p.size(), p) == 0) {
                out.push_back(c.text);
                break;
            }
    return out;
}

void clear()
{
    // Leaves holding and release alone: a call already parked stays parked until releaseHeld, so a
    // test can park the worker and then empty the log.
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
    s.holdName.clear();
    s.hasThrowPath = false;
    s.renderValue = 0.25f;
    s.recordRenders = true;
    overlap = false;
    recordingOn = true;
}

void setRenderValue(float value)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().renderValue = value;
}

void setLoadThrowsFor(const std::string& path)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().throwPath = path;
    state().hasThrowPath = true;
}

void setRecordRenders(bool on)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().recordRenders = on;
}

void setRecording(bool on)
{
    recordingOn = on;
}

void holdNext(const std::string& name)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().holdName = name;
}

bool waitHeld(std::chrono::milliseconds timeout)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.holding; });
}

void releaseHeld()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Also disarms a hold that no call has reached yet, so a late call runs through.
    s.holdName.clear();
    s.release = true;
    s.changed.notify_all();
}

bool overlapSeen()
{
    return overlap;
}

bool waitIdle(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (inside.load() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

bool waitForCall(const std::string& text, std::chrono::milliseconds timeout)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The whole log is searched, so a call logged before the wait began counts as well.
    return s.changed.wait_for(lock, timeout, [&] {
        for (const Call& c : s.log)
            if (c.text == text)
                return true;
        return false;
    });
}

} // namespace recording_engine

namespace sfz {

using recording_engine::CallScope;
using recording_engine::note;
using recording_engine::record;

Sfizz::Sfizz() : synth(std::make_unique<plinth::engine::Synth>())
{
    CallScope scope;
    note("Sfizz()");
}

Sfizz::~Sfizz()
{
    CallScope scope;
    note("~Sfizz()");
}

Sfizz::Sfizz(Sfizz&& other) noexcept = default;
Sfizz& Sfizz::operator=(Sfizz&& other) noexcept = default;

bool Sfizz::loadSfzFile(const std::string& path)
{
    CallScope scope;
    // Logged before the throw, so a failing load shows in the log too. The path is compared after
    // any hold, so one set while this call is parked still takes effect.
    record("loadSfzFile(" + path + ")");
    bool throws;
    {
        auto& s = recording_engine::state();
        std::lock_guard<std::mutex> lock(s.mutex);
        throws = s.hasThrowPath && s.throwPath == path;
    }
    if (throws)
        throw std::runtime_error("load failed");
    return true;
}

int Sfizz::getNumRegions() const noexcept
{
    return 0;
}

void Sfizz::setSampleRate(float sampleRate) noexcept
{
    CallScope scope;
    note("setSampleRate(%.9g)", sampleRate);
}

void Sfizz::setSamplesPerBlock(int samplesPerBlock) noexcept
{
    CallScope scope;
    note("setSamplesPerBlock(%.9g)", samplesPerBlock);
}

void Sfizz::setNumVoices(int n) noexcept
{
    CallScope scope;
    // The count is stored after the log entry, so while this call is parked getNumVoices still
    // returns the old value.
    note("setNumVoices(%.9g)", n);
    synth->numVoices = n;
}

int Sfizz::getNumVoices() const noexcept
{
    return synth->numVoices;
}

bool Sfizz::setOversamplingFactor(int f) noexcept
{
    CallScope scope;
    note("setOversamplingFactor(%.9g)", f);
    synth->factor = f;
    return true;
}

int Sfizz::getOversamplingFactor() const noexcept
{
    return synth->factor;
}

void Sfizz::tempo(int delay, float secondsPerBeat) noexcept
{
    CallScope scope;
    note("tempo(%.9g, %.9g)", delay, secondsPerBeat);
}

void Sfizz::timeSignature(int delay, int beatsPerBar, int beatUnit)
{
    CallScope scope;
    note("timeSignature(%.9g, %.9g, %.9g)", delay, beatsPerBar, beatUnit);
}

void Sfizz::timePosition(int delay, int bar, double barBeat)
{
    CallScope scope;
    note("timePosition(%.9g, %.9g, %.9g)", delay, bar, barBeat);
}

void Sfizz::playbackState(int delay, int state)
{
    CallScope scope;
    note("playbackState(%.9g, %.9g)", delay, state);
}

void Sfizz::noteOn(int delay, int noteNumber, int velocity) noexcept
{
    CallScope scope;
    note("noteOn(%.9g, %.9g, %.9g)", delay, noteNumber, velocity);
}

void Sfizz::noteOff(int delay, int noteNumber, int velocity) noexcept
{
    CallScope scope;
    note("noteOff(%.9g, %.9g, %.9g)", delay, noteNumber, velocity);
}

void Sfizz::cc(int delay, int ccNumber, int ccValue) noexcept
{
    CallScope scope;
    note("cc(%.9g, %.9g, %.9g)", delay, ccNumber, ccValue);
}

void Sfizz::aftertouch(int delay, int value) noexcept
{
    CallScope scope;
    note("aftertouch(%.9g, %.9g)", delay, value);
}

void Sfizz::pitchWheel(int delay, int pitch) noexcept
{
    CallScope scope;
    note("pitchWheel(%.9g, %.9g)", delay, pitch);
}

void Sfizz::renderBlock(float** buffers, size_t numFrames, int numOutputs) noexcept
{
    CallScope scope;
    float value;
    bool recordIt;
    {
        // The hooks are copied and the lock dropped before note, which locks the same mutex. A
        // render value changed while this call is parked applies from the next block.
        auto& s = recording_engine::state();
        std::lock_guard<std::mutex> lock(s.mutex);
        value = s.renderValue;
        recordIt = s.recordRenders;
    }
    if (recordIt)
        note("renderBlock(%.9g, %.9g)", static_cast<double>(numFrames), numOutputs);
    // numOutputs counts stereo pairs: 1 fills channels 0 and 1. A null channel is skipped.
    for (int ch = 0; ch < 2 * numOutputs; ++ch)
        if (buffers[ch])
            for (size_t i = 0; i < numFrames; ++i)
                buffers[ch][i] = value;
}

} // namespace sfz
