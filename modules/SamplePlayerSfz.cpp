#include "SamplePlayerSfz.h"

#include "FastUnicode.h"
#include "MidiMessage.h"
#include "qz_host.h"
#include "qz_sdk_common.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

[[maybe_unused]] const bool registered = orvo::Register<SamplePlayerSfz>::withId(L"Plinth Sample Player - SFZ");

bool isPinChange(int32_t eventType)
{
    return eventType == orvo::QZ_EVENT_PIN_SET || eventType == orvo::QZ_EVENT_PIN_STREAMING_START
        || eventType == orvo::QZ_EVENT_PIN_STREAMING_STOP;
}

// Gives up an engine whose load threw (SamplePlayerSfz::replaceEngine): it is never
// destroyed, and a leak checker is told that its memory is lost on purpose.
void abandon(std::unique_ptr<sfz::Sfizz> engine) noexcept
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(engine.get());
#endif
    static_cast<void>(engine.release());
}

void writeSilence(float* buffer, int count)
{
    if (buffer && count > 0)
        std::fill(buffer, buffer + count, 0.0f);
}

} // namespace

SamplePlayerSfz::SamplePlayerSfz()
{
    QzPinBase* const inOrder[] = {&pinMidiIn, &pinFilename, &pinVoiceCount, &pinOversampling, &pinOutputL, &pinOutputR};
    for (QzPinBase* pin : inOrder) {
        const int index = pins.empty() ? 0 : pins.rbegin()->first + 1;
        initializePin(index, *pin, nullptr);
    }
}

SamplePlayerSfz::~SamplePlayerSfz()
{
    {
        std::lock_guard<std::mutex> lock(workerMutex);
        workerQuit = true;
    }
    workerWake.notify_one();
    if (workerThread.joinable())
        workerThread.join();
    // The members go in reverse order: the engine after the worker has ended.
}

int32_t SamplePlayerSfz::open()
{
    if (engine)
        return QzPluginBase::open();
    try {
        if (host) {
            // A refused query, or a value outside the limits, leaves the default.
            float sampleRate = 0.0f;
            if (host->querySampleRate(&sampleRate) == orvo::QZ_OK && sampleRate >= kMinSampleRate
                && sampleRate <= kMaxSampleRate)
                hostSampleRate = sampleRate;
            int32_t blockSize = 0;
            if (host->queryBlockSize(&blockSize) == orvo::QZ_OK && blockSize >= 1 && blockSize <= kMaxBlockSize)
                hostBlockSize = blockSize;
        }
        engine = std::make_unique<sfz::Sfizz>();
    } catch (...) {
        return QzPluginBase::open(); // no engine: every block renders silence
    }
    try {
        configureEngine(*engine);
    } catch (...) {
        // The engine keeps its defaults and still plays.
    }
    try {
        pendingWork.reserve();
        handedVoiceCount.store(pinVoiceCount.value, std::memory_order_relaxed);
        handedOversampling.store(pinOversampling.value, std::memory_order_relaxed);
#ifdef PLINTH_MODULE_TESTING
        if (failWorkerStartForTesting)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
#endif
        workerThread = std::thread([this] { doBackgroundWork(); });
        workerStarted = true;
    } catch (...) {
        // No worker: the instance plays on without applying voice count and oversampling.
    }
    return QzPluginBase::open();
}

void SamplePlayerSfz::configureEngine(sfz::Sfizz& newEngine)
{
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        newEngine.tempo(0, 0.5f);
#pragma GCC diagnostic pop
        newEngine.timeSignature(0, 4, 4);
        newEngine.timePosition(0, 0, 0.0);
        newEngine.playbackState(0, 0);
    } catch (...) {
        // Only the transport is missing; the engine still plays.
    }
    if (hostSampleRate > 0.0f)
        newEngine.setSampleRate(hostSampleRate);
    if (hostBlockSize > 0)
        newEngine.setSamplesPerBlock(hostBlockSize);
}

void SamplePlayerSfz::process(int count, const orvo::QzEvent* events)
{
    std::unique_lock<std::mutex> processLock(processMutex, std::try_to_lock);
    const bool owner = processLock.owns_lock();
    std::unique_lock<std::mutex> engineLock;
    if (owner) {
        if (engine && !workerHasFirstValuesToHandOn())
            engineLock = std::unique_lock<std::mutex>(engineMutex, std::try_to_lock);
        engineHeld = engineLock.owns_lock();
        blockFailed = false;
        blockOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    const bool held = owner && engineHeld;
    bool failed = false;

    try {
        if (held)
            replayPendingWork();
        blockPosition = 0;
        blockLength = count > 0 ? count : 0;
        // Groups of equal offset. An out-of-order head joins the current time; the walk stops
        // at the first later head that lies exactly at `count`. 64-bit arithmetic keeps any
        // offset the host sends from overflowing.
        int64_t currentTime = 0;
        const orvo::QzEvent* head = events;
        while (head) {
            int64_t groupTime = currentTime;
            if (head->frameOffset > currentTime) {
                lastSpanOfBlock = true;
                if (static_cast<int64_t>(count) - head->frameOffset == 0)
                    break;
                groupTime = head->frameOffset;
            }
            const orvo::QzEvent* end = head->next;
            while (end && end->frameOffset == groupTime)
                end = end->next;

            bool pinChange = false;
            for (const orvo::QzEvent* e = head; e != end; e = e->next) {
                preProcessEvent(e);
                pinChange = pinChange || isPinChange(e->eventType);
            }
            for (const orvo::QzEvent* e = head; e != end; e = e->next) {
                if (e->eventType != orvo::QZ_EVENT_MIDI) {
                    processEvent(e);
                    continue;
                }
                const auto* bytes = static_cast<const unsigned char*>(orvo::eventData(e));
                if (held)
                    forwardMidiMessage(e->frameOffset, bytes, e->dataSize);
                else if (owner)
                    pendingWork.addMidi(bytes, e->dataSize); // replayed by the next block with the engine
            }
            if (pinChange)
                onSetPins();
            for (const orvo::QzEvent* e = head; e != end; e = e->next)
                postProcessEvent(e);

            currentTime = groupTime;
            head = end;
        }
    } catch (...) {
        failed = true;
        // A value the group already stored still reaches the worker, though onSetPins may
        // not have run.
        if (pinVoiceCount.updated || pinOversampling.updated)
            wakeWorker();
        clearUpdatedFlags(); // the group's post-process did not run
    }
    if (owner) {
        failed = failed || blockFailed;
        blockOwner.store(std::thread::id(), std::memory_order_relaxed);
    }

    float* channels[2] = {pinOutputL.buffer + blockPosition, pinOutputR.buffer + blockPosition};
    if (!(held && !failed && engine && pinOutputL.buffer && pinOutputR.buffer && render(channels, count))) {
        writeSilence(channels[0], count);
        writeSilence(channels[1], count);
    }
    blockLength = 0;
    if (owner)
        engineHeld = false;
}

bool SamplePlayerSfz::render(float* const channels[2], int count) noexcept
{
    try {
        // A negative count renders nothing. A host that sends a longer block than it announced
        // gets it in pieces the engine takes; the block's events were all queued before the
        // first piece.
        const int pieceFrames = hostBlockSize > 0 ? hostBlockSize : kDefaultBlockSize;
        int done = 0;
        do {
            const int piece = std::clamp(count - done, 0, pieceFrames);
            float* pieceChannels[2] = {channels[0] + done, channels[1] + done};
            engine->renderBlock(pieceChannels, static_cast<size_t>(piece), 1);
            done += piece;
        } while (done < count);
        return true;
    } catch (...) {
        return false;
    }
}

void SamplePlayerSfz::forwardMidiMessage(int frameOffset, const unsigned char* bytes, int size)
{
    if (!engine)
        return;
    const MidiMessage m = decodeMidiMessage(bytes, size);
    switch (m.kind) {
    case MidiMessage::Kind::NoteOff:
        engine->noteOff(frameOffset, m.data1, m.data2);
        break;
    case MidiMessage::Kind::NoteOn:
        engine->noteOn(frameOffset, m.data1, m.data2);
        break;
    case MidiMessage::Kind::ControlChange:
        engine->cc(frameOffset, m.data1, m.data2);
        break;
    case MidiMessage::Kind::ChannelPressure:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        engine->aftertouch(frameOffset, m.data1);
#pragma GCC diagnostic pop
        break;
    case MidiMessage::Kind::PitchBend:
        engine->pitchWheel(frameOffset, m.bend());
        break;
    case MidiMessage::Kind::None:
        break;
    }
}

void SamplePlayerSfz::onSetPins()
{
    if (pinVoiceCount.updated || pinOversampling.updated)
        wakeWorker();
    if (pinFilename.updated)
        loadFromFilenamePin();
    pinOutputL.setStreaming(true, -1);
    pinOutputR.setStreaming(true, -1);
    setSleep(false);
}

bool SamplePlayerSfz::workerHasFirstValuesToHandOn() const noexcept
{
    return workerStarted && handedVoiceCount.load(std::memory_order_relaxed) > 0
        && !firstValuesHandedOn.load(std::memory_order_acquire);
}

void SamplePlayerSfz::wakeWorker() noexcept
{
    handedVoiceCount.store(pinVoiceCount.value, std::memory_order_relaxed);
    handedOversampling.store(pinOversampling.value, std::memory_order_relaxed);
    workerGeneration.fetch_add(1, std::memory_order_release);
    // When the mutex is free the worker is waiting (or has not yet started): taking and
    // dropping it orders the new generation before the worker's next look, and the notify
    // wakes it. When it is taken the worker is in a pass or about to wait: it looks at the
    // generation before waiting, and its bounded wait looks again.
    if (workerMutex.try_lock())
        workerMutex.unlock();
    workerWake.notify_one();
}

void SamplePlayerSfz::loadFromFilenamePin()
{
    if (!host)
        return;
    wchar_t fullPath[kFullPathChars] = {};
    if (host->resolveFullPath(pinFilename.value.c_str(), kFullPathChars, fullPath) != orvo::QZ_OK)
        return; // the engine keeps its instrument
    const wchar_t* end = std::find(fullPath, fullPath + kFullPathChars, L'\0');
    if (end == fullPath + kFullPathChars)
        return; // no terminator within the buffer: not a path
    const std::wstring_view path(fullPath, static_cast<size_t>(end - fullPath));
    if (!ownsBlock())
        return; // an overlapping process call keeps off the engine
    if (engineHeld)
        loadPath(path);
    else
        pendingWork.addLoad(path.data(), path.size()); // loaded by the next block with the engine
}

void SamplePlayerSfz::loadPath(std::wstring_view fullPath) noexcept
{
    std::string utf8;
    try {
        utf8 = FastUnicode::WStringToUtf8(std::wstring(fullPath));
    } catch (...) {
        blockFailed = true; // the engine keeps its instrument; the module goes on
        return;
    }
    try {
        // The instrument loads on the audio thread, as the host protocol has it: the one
        // file access (and allocation) that process makes.
        engine->loadSfzFile(utf8);
    } catch (...) {
        blockFailed = true; // the engine renders nothing this block
        replaceEngine();
    }
}

void SamplePlayerSfz::replaceEngine() noexcept
{
    // A load that threw may leave the engine half-changed: the real sfizz then crashes in
    // any later call, its destructor included. So it is abandoned, not destroyed (its memory
    // is lost, once per load that ran out of memory), and a new engine with the same settings
    // takes its place. It is made here, on the audio thread, as part of the load; the worker
    // then hands it the voice count and oversampling. Without memory for one, the instance
    // renders silence.
    abandon(std::move(engine));
    try {
        auto fresh = std::make_unique<sfz::Sfizz>();
        configureEngine(*fresh);
        engine = std::move(fresh);
        wakeWorker();
    } catch (...) {
    }
}

void SamplePlayerSfz::replayPendingWork() noexcept
{
    try {
        pendingWork.drain([this](const uint8_t* bytes, int size) { forwardMidiMessage(0, bytes, size); },
                          [this](std::wstring_view path) { loadPath(path); });
    } catch (...) {
        blockFailed = true;
    }
}

void SamplePlayerSfz::clearUpdatedFlags() noexcept
{
    pinFilename.updated = false;
    pinVoiceCount.updated = false;
    pinOversampling.updated = false;
}

void SamplePlayerSfz::doBackgroundWork()
{
    try {
        std::unique_lock<std::mutex> lock(workerMutex);
        while (!workerQuit) {
            // The generation first: a value stored after this read bumps it again.
            const uint32_t seen = workerGeneration.load(std::memory_order_acquire);
            const int32_t voices = handedVoiceCount.load(std::memory_order_relaxed);
            const int32_t factor = handedOversampling.load(std::memory_order_relaxed);
            if (voices > 0) {
                try {
                    std::lock_guard<std::mutex> engineLock(engineMutex);
                    if (engine) {
                        engine->setNumVoices(voices);
                        engine->setOversamplingFactor(factor);
                    }
                } catch (...) {
                    // The engine keeps what it had; the next signal tries again.
                }
                firstValuesHandedOn.store(true, std::memory_order_release);
            }
            workerApplied.store(seen, std::memory_order_release);
            while (!workerQuit && workerGeneration.load(std::memory_order_acquire) == seen)
                workerWake.wait_for(lock, kWorkerBackstop);
        }
    } catch (...) {
        // The worker mutex failed: the worker ends and the engine keeps its settings.
    }
}
