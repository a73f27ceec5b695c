#include "SamplePlayerSfz.h"

#include "FastUnicode.h"
#include "MidiMessage.h"
#include "qz_host.h"
#include "qz_sdk_common.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

namespace {

[[maybe_unused]] const bool registered = orvo::Register<SamplePlayerSfz>::withId(L"Plinth Sample Player - SFZ");

bool isPinChange(int32_t eventType)
{
    return eventType == orvo::QZ_EVENT_PIN_SET || eventType == orvo::QZ_EVENT_PIN_STREAMING_START
        || eventType == orvo::QZ_EVENT_PIN_STREAMING_STOP;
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
        engine = std::make_unique<sfz::Sfizz>();
    } catch (...) {
        return QzPluginBase::open(); // no engine: every block renders silence
    }
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        engine->tempo(0, 0.5f);
#pragma GCC diagnostic pop
        engine->timeSignature(0, 4, 4);
        engine->timePosition(0, 0, 0.0);
        engine->playbackState(0, 0);
    } catch (...) {
        // Only the transport is missing; the engine still plays.
    }
    try {
        if (host) {
            // A failed query leaves the engine's own setting.
            float sampleRate = 0.0f;
            if (host->querySampleRate(&sampleRate) == orvo::QZ_OK)
                engine->setSampleRate(sampleRate);
            int32_t blockSize = 0;
            if (host->queryBlockSize(&blockSize) == orvo::QZ_OK)
                engine->setSamplesPerBlock(blockSize);
        }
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
    bool rendered = false;
    if (held && !failed && pinOutputL.buffer && pinOutputR.buffer) {
        try {
            // A negative count renders nothing.
            engine->renderBlock(channels, count > 0 ? static_cast<size_t>(count) : 0, 1);
            rendered = true;
        } catch (...) {
        }
    }
    if (!rendered) {
        writeSilence(channels[0], count);
        writeSilence(channels[1], count);
    }
    blockLength = 0;
    if (owner)
        engineHeld = false;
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
    try {
        const std::string utf8 = FastUnicode::WStringToUtf8(std::wstring(fullPath));
        // The instrument loads on the audio thread, as the host protocol has it: the one
        // file access (and allocation) that process makes.
        engine->loadSfzFile(utf8);
    } catch (...) {
        blockFailed = true; // the engine renders nothing this block; the module goes on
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
                    engine->setNumVoices(voices);
                    engine->setOversamplingFactor(factor);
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
