/*
 * Connects a plug-in to its host through reference counting, interface lookup, the host binding,
 * and the routing of events to pins by index. setHost obtains the references that later host calls
 * use, and the destructor gives them back. Pins registered by initializePin are looked up again
 * for buffers and for the three event steps. Where a method has a const and a non-const form, one
 * forwards to the other, and a cast selects the target.
 */
#include "QzPluginBase.h"

#include "QzPins.h"

namespace {

bool isPinEvent(int32_t type) noexcept
{
    return type >= orvo::QZ_EVENT_PIN_SET && type <= orvo::QZ_EVENT_MIDI;
}

} // namespace

QzPluginBase::QzPluginBase() = default;

QzPluginBase::~QzPluginBase()
{
    // Pins held as members of the derived class are already destroyed at this point, so the
    // entries are dropped without being dereferenced.
    pins.clear();
    if (host)
        host->release();
    if (processorHost)
        processorHost->release();
}

int32_t QzPluginBase::queryInterface(const orvo::QzGuid& iid, void** result)
{
    if (!result)
        return orvo::QZ_FAIL;
    *result = nullptr;
    // Each cast picks one base sub-object before the pointer loses its type; converting this
    // directly to void* would give the wrong address for the secondary views.
    if (iid == orvo::QZ_IID_UNKNOWN || iid == orvo::QZ_IID_PLUGIN)
        *result = static_cast<orvo::IQzPlugin*>(this);
    else if (iid == orvo::QZ_IID_PLUGIN2)
        *result = static_cast<orvo::IQzPlugin2*>(this);
    else if (iid == orvo::QZ_IID_LEGACY_INITIALIZATION)
        *result = static_cast<orvo::IQzLegacyInitialization*>(this);
    else
        return orvo::QZ_NOT_SUPPORTED;
    addRef();
    return orvo::QZ_OK;
}

int32_t QzPluginBase::addRef()
{
    return ++refCount;
}

int32_t QzPluginBase::release()
{
    // Kept in a local because refCount is gone once the object is deleted.
    const int32_t count = --refCount;
    if (count == 0)
        delete this;
    return count;
}

int32_t QzPluginBase::setHost(orvo::IQzUnknown* hostObject)
{
    if (!hostObject)
        return orvo::QZ_FAIL;

    void* processorAnswer = nullptr;
    // New references are requested before the old ones are released, so binding the same host
    // again does not give up its last reference in between.
    hostObject->queryInterface(orvo::QZ_IID_PROCESSOR_HOST, &processorAnswer);
    void* hostAnswer = nullptr;
    const int32_t result = hostObject->queryInterface(orvo::QZ_IID_HOST, &hostAnswer);

    // A rebinding gives back what the first binding obtained.
    if (host)
        host->release();
    if (processorHost)
        processorHost->release();

    processorHost = static_cast<IQzProcessorHost*>(processorAnswer);
    // A failed query leaves no host: later host calls are skipped. Whatever a failing
    // host stored is not trusted.
    host = result == orvo::QZ_OK ? static_cast<IQzHost*>(hostAnswer) : nullptr;
    return result;
}

int32_t QzPluginBase::open()
{
    return orvo::QZ_OK;
}

int32_t QzPluginBase::setBuffer(int32_t pinIndex, float* buffer)
{
    QzPinBase* pin = findPin(pinIndex);
    if (!pin)
        return orvo::QZ_FAIL;
    pin->setBuffer(buffer);
    return orvo::QZ_OK;
}

void QzPluginBase::process(int32_t count, orvo::QzEvent* events)
{
    // The cast selects the const overload; without it this would call itself endlessly.
    process(count, static_cast<const orvo::QzEvent*>(events));
}

int32_t QzPluginBase::receiveMessageFromGui(int32_t id, int32_t size, void* data)
{
    if (guiMessageGuard)
        return orvo::QZ_OK;
    // With neither form overridden, the const form finds the guard set and returns QZ_OK, which
    // ends the mutual forwarding and becomes the result here.
    guiMessageGuard = true;
    int32_t result = orvo::QZ_FAIL;
    try {
        result = receiveMessageFromGui(id, size, static_cast<const void*>(data));
    } catch (...) {
        // An override that throws answers QZ_FAIL and leaves the guard open for the next call.
    }
    guiMessageGuard = false;
    return result;
}

int32_t QzPluginBase::receiveMessageFromGui(int32_t id, int32_t size, const void* data)
{
    if (guiMessageGuard)
        return orvo::QZ_OK;
    guiMessageGuard = true;
    int32_t result = orvo::QZ_FAIL;
    try {
        // The legacy form takes a non-const pointer; the data are passed on, not written.
        result = receiveMessageFromGui(id, size, const_cast<void*>(data));
    } catch (...) {
        // As above.
    }
    guiMessageGuard = false;
    return result;
}

void QzPluginBase::onMidiMessage(int pin, const unsigned char* data, int size)
{
    // The cast selects the other overload instead of recursing. midiHelper calls the const form,
    // so an override of either one receives its messages.
    onMidiMessage(pin, const_cast<unsigned char*>(data), size);
}

void QzPluginBase::onMidiMessage(int, unsigned char*, int) {}

void QzPluginBase::onSetPins() {}

void QzPluginBase::onGraphStart()
{
    for (const auto& entry : pins) {
        QzPinBase* pin = entry.second;
        if (pin->getDirection() == orvo::QZ_DIRECTION_OUT)
            pin->sendFirstUpdate();
    }
}

void QzPluginBase::initializePin(int index, QzPinBase& pin, QzEventHandler handler)
{
    // The registry keeps the pin's address, so the pin must stay in place for as long as events
    // can arrive.
    pin.initialize(this, index, handler);
    pins.emplace(index, &pin);
}

QzPinBase* QzPluginBase::findPin(int32_t index) const noexcept
{
    const auto it = pins.find(index);
    return it == pins.end() ? nullptr : it->second;
}

void QzPluginBase::preProcessEvent(const orvo::QzEvent* event)
{
    if (isPinEvent(event->eventType))
        if (QzPinBase* pin = findPin(event->pinIndex))
            pin->preProcessEvent(event);
}

void QzPluginBase::processEvent(const orvo::QzEvent* event)
{
    if (isPinEvent(event->eventType)) {
        if (QzPinBase* pin = findPin(event->pinIndex))
            pin->processEvent(event);
    } else if (event->eventType == orvo::QZ_EVENT_GRAPH_START) {
        onGraphStart();
    }
}

void QzPluginBase::postProcessEvent(const orvo::QzEvent* event)
{
    if (isPinEvent(event->eventType))
        if (QzPinBase* pin = findPin(event->pinIndex))
            pin->postProcessEvent(event);
}

void QzPluginBase::midiHelper(const orvo::QzEvent* event)
{
    // The size handed on never reaches past the event's data: inline data are 8 bytes.
    int size = event->dataSize < 0 ? 0 : event->dataSize;
    // An inline size of 12 is cut to 8 here; a negative size has already become 0.
    if (!event->externalData && size > static_cast<int>(sizeof(event->inlineData)))
        size = static_cast<int>(sizeof(event->inlineData));
    onMidiMessage(event->pinIndex, static_cast<const unsigned char*>(orvo::eventData(event)), size);
}

void QzPluginBase::resetSleepCounter()
{
    // Without a host, sleepCount keeps its previous value.
    if (host)
        host->queryBlockSize(&sleepCount);
}
