// The orvo plug-in interface: identifiers, the event record, numeric codes and the
// abstract interfaces that cross the boundary between a host and a plug-in file.
//
// Everything here binds byte for byte: the host is built apart from the plug-in.
// Interfaces are abstract classes of pure virtual operations with no data and no
// destructor; their table order is their declaration order. An object reached through
// them ends only through its own release().
//
// Thread words used across the SDK:
//   host thread  - a host thread that creates, opens and releases instances
//   audio thread - the host thread that calls process() for an instance
//   worker       - a thread the module starts for itself
//   any thread   - no restriction
// Instance states: created -> (setHost) -> bound -> (open) -> open -> process ...
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo {

// 16-byte interface identifier, compared field by field.
struct QzGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

static_assert(sizeof(QzGuid) == 16);
static_assert(offsetof(QzGuid, data1) == 0);
static_assert(offsetof(QzGuid, data2) == 4);
static_assert(offsetof(QzGuid, data3) == 6);
static_assert(offsetof(QzGuid, data4) == 8);

constexpr bool operator==(const QzGuid& a, const QzGuid& b) noexcept
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

// {00000000-0000-C000-0000-000000000046}: C000 lies in data3, not in data4.
inline constexpr QzGuid QZ_IID_UNKNOWN = {0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr QzGuid QZ_IID_PLUGIN = {0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
inline constexpr QzGuid QZ_IID_PLUGIN2 = {0x1E07E3E8, 0x8118, 0x457F, {0xA6, 0x3C, 0xD4, 0xF2, 0x82, 0xA0, 0xF5, 0x19}};
inline constexpr QzGuid QZ_IID_LEGACY_INITIALIZATION = {0x0B471002, 0x5627, 0x4D46, {0x98, 0x4E, 0xC0, 0xDC, 0x79, 0xD0, 0xAD, 0x35}};
inline constexpr QzGuid QZ_IID_FACTORY = {0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};
inline constexpr QzGuid QZ_IID_FACTORY2 = {0x91C3D2EE, 0xC701, 0x4F35, {0x91, 0xA6, 0x09, 0x4D, 0xC7, 0xE0, 0x59, 0x76}};
inline constexpr QzGuid QZ_IID_HOST = {0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};
inline constexpr QzGuid QZ_IID_PROCESSOR_HOST = {0x87CCD426, 0x71D7, 0x414E, {0xA9, 0xA6, 0x5A, 0xDC, 0xA8, 0x1C, 0x74, 0x20}};

// Result codes.
inline constexpr int32_t QZ_OK = 0;
inline constexpr int32_t QZ_FAIL = -1;
inline constexpr int32_t QZ_NOT_SUPPORTED = -2;

// Event types.
inline constexpr int32_t QZ_EVENT_PIN_SET = 100;
inline constexpr int32_t QZ_EVENT_PIN_STREAMING_START = 101;
inline constexpr int32_t QZ_EVENT_PIN_STREAMING_STOP = 102;
inline constexpr int32_t QZ_EVENT_MIDI = 103;
inline constexpr int32_t QZ_EVENT_GRAPH_START = 104;

// Pin data types, as getDatatype answers them.
inline constexpr int32_t QZ_DATATYPE_STRING = 1;
inline constexpr int32_t QZ_DATATYPE_MIDI = 2;
inline constexpr int32_t QZ_DATATYPE_AUDIO = 5;
inline constexpr int32_t QZ_DATATYPE_INT32 = 8;

// Pin directions.
inline constexpr int32_t QZ_DIRECTION_IN = 0;
inline constexpr int32_t QZ_DIRECTION_OUT = 1;

// Factory sub-type of a module's processing object.
inline constexpr int32_t QZ_SUBTYPE_AUDIO = 0;

// One event of a block's list. Owned by the host and valid only during the process()
// call that received it. The data are the dataSize bytes at externalData when that is
// not null, else the first dataSize bytes of inlineData: only the pointer decides.
struct QzEvent {
    int32_t frameOffset;   // sample position within the block, 0 .. block length
    int32_t eventType;     // QZ_EVENT_*
    int32_t pinIndex;      // pin the event is for (not read for graph start)
    int32_t dataSize;      // bytes of data
    uint8_t inlineData[8]; // data when externalData is null
    const void* externalData;
    QzEvent* next;         // next event of the block, null after the last
};

static_assert(sizeof(void*) == 8, "both deliverables are 64-bit");
static_assert(sizeof(QzEvent) == 40);
static_assert(offsetof(QzEvent, frameOffset) == 0);
static_assert(offsetof(QzEvent, eventType) == 4);
static_assert(offsetof(QzEvent, pinIndex) == 8);
static_assert(offsetof(QzEvent, dataSize) == 12);
static_assert(offsetof(QzEvent, inlineData) == 16);
static_assert(offsetof(QzEvent, externalData) == 24);
static_assert(offsetof(QzEvent, next) == 32);

// Address of an event's data, following the externalData/inlineData rule.
inline const void* eventData(const QzEvent* e) noexcept
{
    return e->externalData ? e->externalData : static_cast<const void*>(e->inlineData);
}

// Text crosses the boundary as wide characters: UTF-16 on Windows, UTF-32 elsewhere.
#if defined(_WIN32)
static_assert(sizeof(wchar_t) == 2, "Windows wide characters are UTF-16 code units");
#else
static_assert(sizeof(wchar_t) == 4, "wide characters are UTF-32 code units on this platform");
#endif

// Implemented by every object on either side. queryInterface: on success stores the
// interface, adds a reference and answers QZ_OK; otherwise stores null and answers
// QZ_NOT_SUPPORTED. The stored pointer carries one reference.
class IQzUnknown {
public:
    virtual int32_t queryInterface(const QzGuid& iid, void** result) = 0; // [any thread]
    virtual int32_t addRef() = 0;                                       // answers the new count
    virtual int32_t release() = 0;                                      // deletes at 0
};

// Implemented by the plug-in object (first form).
class IQzPlugin : public IQzUnknown {
public:
    virtual int32_t open() = 0;                                    // [host thread, bound]
    virtual int32_t setBuffer(int32_t pinIndex, float* buffer) = 0; // [host thread] host owns buffer
    virtual void process(int32_t count, QzEvent* events) = 0;       // [audio thread, open]
    virtual int32_t receiveMessageFromGui(int32_t id, int32_t size, void* data) = 0;
};

// Implemented by the plug-in object (second form, with setHost in its table).
class IQzPlugin2 : public IQzUnknown {
public:
    virtual int32_t setHost(IQzUnknown* host) = 0;                  // [host thread, created]
    virtual int32_t open() = 0;                                     // [host thread, bound]
    virtual int32_t setBuffer(int32_t pinIndex, float* buffer) = 0;  // [host thread]
    virtual void process(int32_t count, const QzEvent* events) = 0;  // [audio thread, open]
    virtual int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) = 0;
};

// Implemented by the plug-in object; the factory binds new instances through it.
class IQzLegacyInitialization : public IQzUnknown {
public:
    virtual int32_t setHost(IQzUnknown* host) = 0;
};

// Implemented by the factory. The factory's table holds all six operations; both factory
// ids answer the same pointer.
class IQzFactory : public IQzUnknown {
public:
    // [any thread] out: result receives a new instance carrying one reference, or null.
    virtual int32_t createInstance(const wchar_t* id, int32_t subType, IQzUnknown* host, void** result) = 0;
    // [any thread] out: sdkVersion; text receives at most maxChars characters, null included.
    virtual int32_t getSdkInformation(int32_t& sdkVersion, int32_t maxChars, wchar_t* text) = 0;
};

class IQzFactory2 : public IQzFactory {
public:
    // [any thread] as createInstance, without binding the instance to a host.
    virtual int32_t createInstance2(const wchar_t* id, int32_t subType, void** result) = 0;
};

} // namespace orvo

// A plug-in base without an id that carries only setHost; not an IQzUnknown.
class IoldSchoolInitialisation {
public:
    virtual int32_t setHost(orvo::IQzUnknown* host) = 0;
};
