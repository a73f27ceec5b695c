// Typed pins: the numbered connection points of a module with its host.
//
// A module holds its pins by value and registers each with QzPluginBase::initializePin;
// registration sets id, plugin and eventHandler once. Everything but construction,
// registration and setBuffer runs on the audio thread, without locks or atomics.
// Every call a pin makes to the host goes through plugin->host and is skipped while the
// plug-in has no host (or the pin no plug-in).
#pragma once

#include "QzPluginBase.h"
#include "qz_interfaces.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

// Base of every pin. Audio thread after registration; borrows its plug-in.
class QzPinBase {
public:
    QzPinBase() = default;
    QzPinBase(const QzPinBase&) = delete;
    QzPinBase& operator=(const QzPinBase&) = delete;

    // Virtual table order: destructor, setBuffer, the three event steps, getDatatype,
    // getDirection, getDefaultEventHandler, sendFirstUpdate.
    virtual ~QzPinBase();
    // [host thread] The host's buffer for this pin (host-owned); pins without one ignore it.
    virtual void setBuffer(float* buffer) = 0;
    virtual void preProcessEvent(const orvo::QzEvent* event);  // does nothing
    // Runs eventHandler on plugin with the event; nothing when there is no handler.
    virtual void processEvent(const orvo::QzEvent* event);
    virtual void postProcessEvent(const orvo::QzEvent* event); // does nothing
    virtual int32_t getDatatype() const = 0;                     // QZ_DATATYPE_*
    virtual int32_t getDirection() const = 0;                    // QZ_DIRECTION_*
    virtual QzEventHandler getDefaultEventHandler() = 0;
    // For an output pin at graph start: tells the host the pin's current state.
    virtual void sendFirstUpdate() = 0;

    // [host thread] Stores plugin, id and handler; a null handler on an input pin becomes
    // getDefaultEventHandler(). A non-null handler stays and the default is not asked.
    void initialize(QzPluginBase* plugin, int id, QzEventHandler handler);
    // [audio thread] IQzHost::sendPinData(position, id, size, data), where position is the
    // plug-in's blockPosition when blockPosition is -1 and blockPosition otherwise.
    void sendPinUpdate(int size, const void* data, int blockPosition);

    int32_t id = -1;                        // index in the plug-in; -1 until registered
    QzPluginBase* plugin = nullptr;         // not owned
    QzEventHandler eventHandler = nullptr;  // run by processEvent
};

// A pin holding one value of type T that the host sets with pin-set events; datatype is
// what getDatatype answers. T is a trivially copyable value (its raw form: its bytes) or
// a std::basic_string (its raw form: its characters, no terminator). Audio thread; owns
// its value.
template <class T, int32_t datatype>
class QzControlPinBase : public QzPinBase {
public:
    ~QzControlPinBase() override = default;
    void setBuffer(float*) override {}
    // A pin-set event: value = the event's data (setValueRaw), updated = true. The data
    // read never exceed the event's own: dataSize bytes at externalData, else at most the
    // 8 bytes of inlineData; a negative dataSize counts as 0.
    void preProcessEvent(const orvo::QzEvent* event) override;
    // A pin-set event: updated = false. Other types change nothing.
    void postProcessEvent(const orvo::QzEvent* event) override;
    int32_t getDatatype() const override { return datatype; }
    QzEventHandler getDefaultEventHandler() override { return nullptr; }
    // sendPinUpdate(rawSize(), rawData(), -1).
    void sendFirstUpdate() override;

    // value from size raw bytes at data. A scalar takes at most its own width, replacing
    // its lowest-addressed bytes and keeping the rest; a text becomes exactly the first
    // size / (character width) characters. Negative size counts as 0; a null data with a
    // positive size changes nothing.
    virtual void setValueRaw(int size, const void* data);
    // The same with size converted to signed 32-bit.
    virtual void setValueRaw(size_t size, const void* data);
    virtual int32_t rawSize() const;  // bytes of the raw form
    virtual void* rawData();          // first byte of the raw form

    T value {};
    bool updated = false;  // true from a pin-set event's pre-process to its post-process
};

// A control pin with a fixed direction.
template <class T, int32_t direction, int32_t datatype>
class QzControlPin : public QzControlPinBase<T, datatype> {
public:
    ~QzControlPin() override = default;
    int32_t getDirection() const override { return direction; }
};

// Text input pin: its value is a wide string. Audio thread; owns its text.
class StringInPin : public QzControlPin<std::wstring, orvo::QZ_DIRECTION_IN, orvo::QZ_DATATYPE_STRING> {
public:
    ~StringInPin() override;
    // The value in UTF-8 (a new string; the pin is unchanged): Utf8Policy::Strict, so a
    // character UTF-8 cannot encode throws std::range_error "wstring_convert: to_bytes error".
    operator std::string() const;
};

// Audio pin base: the host assigns one buffer of float samples. Borrows the buffer.
class QzAudioPinBase : public QzPinBase {
public:
    ~QzAudioPinBase() override = default;
    // [host thread] Keeps the pointer (each call replaces the last).
    void setBuffer(float* newBuffer) override { buffer = newBuffer; }
    int32_t getDatatype() const override { return orvo::QZ_DATATYPE_AUDIO; }
    QzEventHandler getDefaultEventHandler() override { return nullptr; }
    // Does nothing.
    virtual void setValueRaw(int size, void* data);

    // [audio thread] Sample at position (a negative position: the plug-in's blockPosition).
    // 0.0f without a buffer or plug-in, or for a position outside the block being
    // processed (0 .. plugin->blockLength - 1): nothing outside the buffer is read.
    float getValue(int position) const;

    float* buffer = nullptr;  // host-owned
};

// Audio output: reports its streaming state to the plug-in and the host.
class AudioOutPin : public QzAudioPinBase {
public:
    ~AudioOutPin() override = default;
    int32_t getDirection() const override { return orvo::QZ_DIRECTION_OUT; }
    // setStreaming(true, -1).
    void sendFirstUpdate() override;

    // [audio thread] In order: position (-1: the plug-in's blockPosition); on a change,
    // store it and call OnPinStreamingChange(newState); when not streaming, sleepCount =
    // the host's block size; always one IQzHost::sendPinStreaming(position, id, 0|1).
    void setStreaming(bool newState, int blockPosition);

    bool streaming = false;  // the state last reported
};

// Audio input: follows the host's streaming start and stop events.
class AudioInPin : public QzAudioPinBase {
public:
    ~AudioInPin() override = default;
    // Streaming start/stop: streamingChanged = true; on a change store it and call
    // OnPinStreamingChange; when not streaming raise the plug-in's sleepCount to at least 1.
    void preProcessEvent(const orvo::QzEvent* event) override;
    // Streaming start/stop: streamingChanged = false.
    void postProcessEvent(const orvo::QzEvent* event) override;
    int32_t getDirection() const override { return orvo::QZ_DIRECTION_IN; }
    void sendFirstUpdate() override {}

    bool streaming = false;         // the state the host last announced
    bool streamingChanged = false;  // true during a streaming event's group
};

// MIDI input: by default its events become onMidiMessage calls (midiHelper).
class MidiInPin : public QzPinBase {
public:
    ~MidiInPin() override = default;
    void setBuffer(float*) override {}
    int32_t getDatatype() const override { return orvo::QZ_DATATYPE_MIDI; }
    int32_t getDirection() const override { return orvo::QZ_DIRECTION_IN; }
    QzEventHandler getDefaultEventHandler() override { return &QzPluginBase::midiHelper; }
    void sendFirstUpdate() override {}
};

// MIDI output: sends MIDI bytes to the host.
class MidiOutPin : public MidiInPin {
public:
    ~MidiOutPin() override = default;
    int32_t getDirection() const override { return orvo::QZ_DIRECTION_OUT; }
    QzEventHandler getDefaultEventHandler() override { return nullptr; }
    // [audio thread] IQzHost::sendPinData(position, id, size, bytes); position -1 means the
    // plug-in's blockPosition. bytes must hold size bytes for the call's duration.
    virtual void send(const unsigned char* bytes, int size, int blockPosition);
};

// ---- QzControlPinBase implementation ----

namespace orvo::detail {
template <class T>
struct IsBasicString : std::false_type {};
template <class C, class Tr, class A>
struct IsBasicString<std::basic_string<C, Tr, A>> : std::true_type {};
} // namespace orvo::detail

template <class T, int32_t datatype>
void QzControlPinBase<T, datatype>::preProcessEvent(const orvo::QzEvent* event)
{
    if (event->eventType != orvo::QZ_EVENT_PIN_SET)
        return;
    int size = event->dataSize < 0 ? 0 : event->dataSize;
    if (!event->externalData && size > static_cast<int>(sizeof(event->inlineData)))
        size = static_cast<int>(sizeof(event->inlineData));
    setValueRaw(size, orvo::eventData(event));
    updated = true;
}

template <class T, int32_t datatype>
void QzControlPinBase<T, datatype>::postProcessEvent(const orvo::QzEvent* event)
{
    if (event->eventType == orvo::QZ_EVENT_PIN_SET)
        updated = false;
}

template <class T, int32_t datatype>
void QzControlPinBase<T, datatype>::sendFirstUpdate()
{
    sendPinUpdate(rawSize(), rawData(), -1);
}

template <class T, int32_t datatype>
void QzControlPinBase<T, datatype>::setValueRaw(int size, const void* data)
{
    if (size < 0)
        size = 0;
    if (size > 0 && !data)
        return;
    if constexpr (orvo::detail::IsBasicString<T>::value) {
        using Char = typename T::value_type;
        const auto chars = static_cast<size_t>(size) / sizeof(Char);
        value.resize(chars);
        if (chars)
            std::memcpy(value.data(), data, chars * sizeof(Char));
    } else {
        static_assert(std::is_trivially_copyable_v<T>, "a control pin value is trivially copyable or a string");
        const size_t bytes = static_cast<size_t>(size) < sizeof(T) ? static_cast<size_t>(size) : sizeof(T);
        if (bytes)
            std::memcpy(static_cast<void*>(&value), data, bytes);
    }
}

template <class T, int32_t datatype>
void QzControlPinBase<T, datatype>::setValueRaw(size_t size, const void* data)
{
    setValueRaw(static_cast<int>(static_cast<int32_t>(size)), data);
}

template <class T, int32_t datatype>
int32_t QzControlPinBase<T, datatype>::rawSize() const
{
    if constexpr (orvo::detail::IsBasicString<T>::value)
        return static_cast<int32_t>(value.size() * sizeof(typename T::value_type));
    else
        return static_cast<int32_t>(sizeof(T));
}

template <class T, int32_t datatype>
void* QzControlPinBase<T, datatype>::rawData()
{
    if constexpr (orvo::detail::IsBasicString<T>::value)
        return value.data();
    else
        return static_cast<void*>(&value);
}
