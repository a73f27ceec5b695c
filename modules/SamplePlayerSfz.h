// The SFZ player module: six pins bridged to one sfz::Sfizz engine.
//
// Threads: the constructor, open and the destructor run on a host thread; process (with the
// MIDI decoding, onSetPins and the instrument load) on the audio thread; doBackgroundWork on
// the instance's own worker, which hands "Voice Count" and "Oversampling" to the engine.
//
// Engine access: the worker holds engineMutex (blocking) around its two engine calls, and
// process only try-locks it, and not at all before the worker has handed the host's first
// values on. A block that does not get the engine renders silence; its MIDI
// messages and file load wait in pendingWork and are replayed, with delay 0, at the start of
// the next block that gets it. The audio thread never blocks.
//
// Hand-off to the worker: onSetPins copies both pin values into atomics, then bumps
// workerGeneration; the worker reads the generation before the values and waits until the
// generation moves on. The wake-up is a plain notify (the audio thread cannot wait for
// workerMutex), so the wait is bounded and re-checks the generation: a notify that falls
// between the worker's check and its wait delays a value by at most kWorkerBackstop.
#pragma once

#include "PendingEngineWork.h"
#include "QzBase.h"
#include "QzPins.h"

#include <sfizz.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// Host threads create, open and release it; the audio thread runs process; owns its pins,
// its engine and its worker; borrows the host's buffers and events for one call.
class SamplePlayerSfz : public QzBase2 {
public:
    enum PinIndex : int {
        PIN_MIDI_IN = 0,
        PIN_FILENAME = 1,
        PIN_VOICE_COUNT = 2,
        PIN_OVERSAMPLING = 3,
        PIN_OUTPUT_L = 4,
        PIN_OUTPUT_R = 5,
    };

    // Characters of the buffer in which the host resolves a file name.
    static constexpr int32_t kFullPathChars = 500;
    // Longest wait of the worker before it looks at the generation again.
    static constexpr std::chrono::milliseconds kWorkerBackstop {20};

    // Host settings the engine is given. A sample rate outside the rates audio hardware runs
    // at (or not a number) and a block size outside 1 to the largest block the engines take
    // are not passed on, as a refused query: the engine keeps its default, 48 kHz and blocks
    // of up to kDefaultBlockSize frames. A block longer than the engine's block size is
    // rendered in pieces.
    static constexpr float kMinSampleRate = 8000.0f;
    static constexpr float kMaxSampleRate = 768000.0f;
    static constexpr int32_t kMaxBlockSize = 8192;
    static constexpr int32_t kDefaultBlockSize = 1024;

    // [host thread] Builds and registers the six pins 0 to 5.
    SamplePlayerSfz();
    // [host thread] Stops and joins the worker, then destroys the engine.
    ~SamplePlayerSfz() override;

    SamplePlayerSfz(const SamplePlayerSfz&) = delete;
    SamplePlayerSfz& operator=(const SamplePlayerSfz&) = delete;

    // [host thread, bound] Creates and sets up the engine, starts the worker; QZ_OK always.
    // A second call changes nothing.
    int32_t open() override;

    // [audio thread, open] One block: dispatches the events, renders `count` frames.
    void process(int count, const orvo::QzEvent* events) override;

    // [audio thread] Wakes the worker, loads the instrument named on "Filename", marks both
    // outputs streaming and sets never-sleep.
    void onSetPins() override;

    // [audio thread, engine held] One MIDI message of `size` bytes to at most one engine call,
    // with `frameOffset` as its delay. Never reads past `size` bytes.
    void forwardMidiMessage(int frameOffset, const unsigned char* bytes, int size);

    // [worker] The worker thread's body; returns when workerQuit is set.
    void doBackgroundWork();

#ifdef PLINTH_MODULE_TESTING
    // Lets tests make the worker fail to start.
    static inline bool failWorkerStartForTesting = false;
    // [any thread] True once the worker has handed the latest pin values to the engine.
    bool workerCaughtUpForTesting() const noexcept
    {
        return workerApplied.load(std::memory_order_acquire) == workerGeneration.load(std::memory_order_acquire);
    }
#endif

private:
    // [audio thread] Whether the worker has the first voice count (and oversampling factor)
    // of the instance to hand to the engine and has not handed them on yet. process then
    // keeps off the engine, as while the worker holds it, so that no note meets the
    // engine's built-in settings before the host's (the worker's calls would stop it, or
    // leave it at the old factor). Later changes take effect as the worker gets to them.
    bool workerHasFirstValuesToHandOn() const noexcept;
    void wakeWorker() noexcept;
    // Applies the accepted host settings, voice count and oversampling to a new engine.
    void configureEngine(sfz::Sfizz& newEngine);
    void replaceEngine() noexcept;
    // [audio thread, engine held] Renders `count` frames; false when the engine threw.
    bool render(float* const channels[2], int count) noexcept;
    void loadFromFilenamePin();
    void loadPath(std::wstring_view fullPath) noexcept;
    void replayPendingWork() noexcept;
    void clearUpdatedFlags() noexcept;

    MidiInPin pinMidiIn;
    StringInPin pinFilename;
    QzControlPin<int, 0, 8> pinVoiceCount;
    QzControlPin<int, 0, 8> pinOversampling;
    AudioOutPin pinOutputL;
    AudioOutPin pinOutputR;
    std::unique_ptr<sfz::Sfizz> engine;
    float hostSampleRate = 0.0f; // the host's accepted settings; 0: none, the engine's default
    int32_t hostBlockSize = 0;
    std::thread workerThread;
    std::mutex processMutex;      // try-locked by process only
    std::mutex workerMutex;       // held by the worker except while it waits; guards workerQuit
    std::condition_variable workerWake;
    bool workerQuit = false;
    bool workerStarted = false; // set by open on the host thread, before any process

    std::mutex engineMutex;       // the worker locks it, process only try-locks it
    std::atomic<int32_t> handedVoiceCount {0};
    std::atomic<int32_t> handedOversampling {0};
    std::atomic<uint32_t> workerGeneration {0};
    std::atomic<uint32_t> workerApplied {0}; // the generation the worker last handed on
    std::atomic<bool> firstValuesHandedOn {false}; // the worker has made its first engine calls
    static_assert(std::atomic<int32_t>::is_always_lock_free);
    static_assert(std::atomic<uint32_t>::is_always_lock_free);

    // The thread whose process call holds processMutex (none outside process). A second,
    // overlapping process call (host misuse) sees another id and keeps off the engine, the
    // pending work and the fields below, which only the holder touches.
    std::atomic<std::thread::id> blockOwner {};
    static_assert(std::atomic<std::thread::id>::is_always_lock_free);
    PendingEngineWork pendingWork;
    bool engineHeld = false;  // the holder's block also holds engineMutex
    bool blockFailed = false; // an exception in the holder's block: render silence

    bool ownsBlock() const noexcept { return blockOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
};
