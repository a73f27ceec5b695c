// Test control of the recording engine (RecordingEngine.cpp, which implements our engine's
// header): the log of engine calls, a gate that parks one named call until the test lets it
// go, a load that throws, and detection of engine calls that overlap. Any thread.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace recording_engine {

struct Call {
    std::string text;       // e.g. "noteOn(10, 60, 100)"
    std::thread::id thread; // the thread that made the call
};

std::vector<Call> calls();
std::vector<std::string> texts();
// Calls whose text starts with one of the prefixes, in order.
std::vector<std::string> texts(const std::vector<std::string>& prefixes);
void clear(); // the log, the overlap mark and every hook

// renderBlock writes this value into every frame of both channels (default 0.25).
void setRenderValue(float value);
// loadSfzFile throws std::runtime_error for this path ("" for none).
void setLoadThrowsFor(const std::string& path);
// Also record renderBlock calls (default true).
void setRecordRenders(bool on);
// Record calls at all (default true). Off, the engine allocates nothing; a held call is
// still recorded.
void setRecording(bool on);

// The next call whose name (text before '(') is `name` records itself, then waits until
// releaseHeld(). waitHeld answers whether such a call is parked within the timeout.
void holdNext(const std::string& name);
bool waitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(5));
void releaseHeld();

// Whether an engine call ever began while another engine call was running.
bool overlapSeen();

// Waits until no engine call is running, then a further 10 ms for the caller to leave its
// own locks (the worker drops the module's engine guard right after its call returns).
bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Polls until some call's text equals `text` (or the timeout passes); answers whether it did.
bool waitForCall(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace recording_engine
