/*
 * Carries pin traffic between host and plug-in. Incoming events pass through the pre-process,
 * process and post-process steps, while outgoing values and streaming states go to the host
 * stamped with a block position. initialize comes first, since an unregistered pin runs no handler
 * and sends nothing. Audio pins also feed the plug-in's sleep logic through OnPinStreamingChange
 * and sleepCount.
 */
#include "QzPins.h"

#include "QzUtf8.h"

// ---- QzPinBase ----

QzPinBase::~QzPinBase() = default;

void QzPinBase::preProcessEvent(const orvo::QzEvent*) {}

void QzPinBase::processEvent(const orvo::QzEvent* event)
{
    if (eventHandler && plugin)
        (plugin->*eventHandler)(event);
}

void QzPinBase::postProcessEvent(const orvo::QzEvent*) {}

void QzPinBase::initialize(QzPluginBase* owner, int index, QzEventHandler handler)
{
    id = index;
    plugin = owner;
    eventHandler = handler;
    // An output pin given no handler keeps null, so processEvent passes over it.
    if (!handler && getDirection() == orvo::QZ_DIRECTION_IN)
        eventHandler = getDefaultEventHandler();
}

void QzPinBase::sendPinUpdate(int size, const void* data, int blockPosition)
{
    if (!plugin || !plugin->host)
        return;
    // Only -1 is replaced; -2 would reach the host unchanged.
    const int position = blockPosition == -1 ? plugin->blockPosition : blockPosition;
    plugin->host->sendPinData(position, id, size, data);
}

// ---- StringInPin ----

StringInPin::~StringInPin() = default;

StringInPin::operator std::string() const
{
    return orvo::unitsToUtf8(value.data(), value.size(), orvo::Utf8Policy::Strict);
}

// ---- audio pins ----

void QzAudioPinBase::setValueRaw(int, void*) {}

float QzAudioPinBase::getValue(int position) const
{
    if (!buffer || !plugin)
        return 0.0f;
    if (position < 0)
        position = plugin->blockPosition;
    // With blockLength 64, position 63 is read and 64 gives silence; outside a block walk the
    // length is 0, so every position does.
    if (position < 0 || position >= plugin->blockLength)
        return 0.0f;
    return buffer[position];
}

void AudioOutPin::sendFirstUpdate()
{
    setStreaming(true, -1);
}

void AudioOutPin::setStreaming(bool newState, int blockPosition)
{
    if (!plugin) {
        streaming = newState;
        return;
    }
    const int position = blockPosition == -1 ? plugin->blockPosition : blockPosition;
    // Repeating a state must not reach the plug-in, or its streamingPinCount would drift.
    if (newState != streaming) {
        streaming = newState;
        plugin->OnPinStreamingChange(newState);
    }
    // Runs even without a change, so each repeated stop restarts the countdown to sleep.
    if (!streaming)
        plugin->resetSleepCounter();
    if (plugin->host)
        plugin->host->sendPinStreaming(position, id, streaming ? 1 : 0);
}

void AudioInPin::preProcessEvent(const orvo::QzEvent* event)
{
    const int32_t type = event->eventType;
    if (type != orvo::QZ_EVENT_PIN_STREAMING_START && type != orvo::QZ_EVENT_PIN_STREAMING_STOP)
        return;
    streamingChanged = true;
    const bool announced = type == orvo::QZ_EVENT_PIN_STREAMING_START;
    if (announced != streaming) {
        streaming = announced;
        if (plugin)
            plugin->OnPinStreamingChange(announced);
    }
    // A count of 0 becomes 1, so a spent plug-in renders again; 64 stays 64.
    if (!streaming && plugin && plugin->sleepCount <= 0)
        plugin->sleepCount = 1;
}

void AudioInPin::postProcessEvent(const orvo::QzEvent* event)
{
    const int32_t type = event->eventType;
    if (type == orvo::QZ_EVENT_PIN_STREAMING_START || type == orvo::QZ_EVENT_PIN_STREAMING_STOP)
        streamingChanged = false;
}

// ---- MIDI pins ----

void MidiOutPin::send(const unsigned char* bytes, int size, int blockPosition)
{
    sendPinUpdate(size, bytes, blockPosition);
}
