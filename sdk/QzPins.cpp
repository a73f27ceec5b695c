/*
 * Carries out the run-time work of pins: passing an event to the plug-in's handler, sending values
 * and streaming state to the host, and turning wide text into UTF-8. Registration fills in plugin,
 * id and eventHandler, and the code here tests the pointers before using them. An event passes
 * through the pre, process and post steps in that order, so a flag raised in the first is visible
 * to the handler and lowered in the last.
 */
#include "QzPins.h"

#include <stdexcept>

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
    // Calls virtual functions, so the pin must be fully constructed by now. An output pin given no
    // handler keeps null, which makes processEvent do nothing.
    if (!handler && getDirection() == orvo::QZ_DIRECTION_IN)
        eventHandler = getDefaultEventHandler();
}

void QzPinBase::sendPinUpdate(int size, const void* data, int blockPosition)
{
    if (!plugin || !plugin->host)
        return;
    const int position = blockPosition == -1 ? plugin->blockPosition : blockPosition;
    plugin->host->sendPinData(position, id, size, data);
}

// ---- UTF-8 conversion ----

namespace orvo::detail {

namespace {

[[noreturn]] void throwRangeError()
{
    // The message is part of the pin's contract, whatever the standard library would say.
    throw std::range_error("wstring_convert: to_bytes error");
}

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC gives 0xE2, 0x82, 0xAC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

template <class Unit>
std::string unitsToUtf8(const Unit* units, std::size_t count)
{
    static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4, "UTF-16 or UTF-32 code units");
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t cp = static_cast<uint32_t>(units[i]);
        if constexpr (sizeof(Unit) == 2) {
            // Drops the bits that sign extension of a signed 2-byte unit would add, which would
            // make the surrogate range tests miss.
            cp &= 0xFFFF;
            if (isHighSurrogate(cp)) {
                if (i + 1 >= count)
                    throwRangeError();
                const uint32_t low = static_cast<uint32_t>(units[i + 1]) & 0xFFFF;
                if (!isLowSurrogate(low))
                    throwRangeError();
                // Each half supplies 10 bits on top of 0x10000: 0xD83D and 0xDE00 give 0x10000 +
                // 0xF400 + 0x200 = 0x1F600. The index then steps over the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else if (isLowSurrogate(cp)) {
                throwRangeError();
            }
        } else {
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                throwRangeError();
        }
        appendUtf8(out, cp);
    }
    return out;
}

// The template body is visible only in this source, so callers elsewhere link against these three
// instantiations.
template std::string unitsToUtf8<wchar_t>(const wchar_t*, std::size_t);
template std::string unitsToUtf8<char16_t>(const char16_t*, std::size_t);
template std::string unitsToUtf8<char32_t>(const char32_t*, std::size_t);

} // namespace orvo::detail

// ---- StringInPin ----

StringInPin::~StringInPin() = default;

StringInPin::operator std::string() const
{
    return orvo::detail::unitsToUtf8(value.data(), value.size());
}

// ---- audio pins ----

void QzAudioPinBase::setValueRaw(int, void*) {}

float QzAudioPinBase::getValue(int position) const
{
    if (!buffer || !plugin)
        return 0.0f;
    if (position < 0)
        position = plugin->blockPosition;
    // Tested after the substitution, since blockPosition itself may lie outside the block. With
    // blockLength 64, positions 0 to 63 are read; with 0, none is.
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
    // Fixed before OnPinStreamingChange runs, so an override that moves blockPosition cannot shift
    // the position reported to the host.
    const int position = blockPosition == -1 ? plugin->blockPosition : blockPosition;
    if (newState != streaming) {
        streaming = newState;
        plugin->OnPinStreamingChange(newState);
    }
    // Stands outside the change test, so a repeated stop refreshes sleepCount as well.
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
    // Raises only a spent count: 0 becomes 1, while 64 stays 64, so a stop does not shorten a
    // longer remaining run.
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
