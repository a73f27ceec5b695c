// The plug-in base object: one object behind four interface views, its host binding,
// its pin registry and the per-event dispatch that the block walks use.
//
// Lifecycle of an instance (host side): create (refCount 1) -> setHost -> setBuffer for
// the audio pins -> open -> process once per block ... -> the release that reaches 0
// deletes it. The registry is filled by the derived constructor and fixed afterwards.
//
// Views: orvo::IQzPlugin lies at the object's own address (it is the primary base);
// orvo::IQzPlugin2, IoldSchoolInitialisation and orvo::IQzLegacyInitialization are
// sub-objects. An operation carried by several views has one overrider here, so every
// view reaches the same operation and the same refCount.
#pragma once

#include "qz_host.h"
#include "qz_interfaces.h"

#include <cstdint>
#include <map>

class QzPinBase;
class QzPluginBase;

// A pin's event handler: a member operation of the plug-in run by the pin's processEvent
// with the event record; null for none.
using QzEventHandler = void (QzPluginBase::*)(const orvo::QzEvent* event);

// Host thread for creation, binding, buffers and open; audio thread for process and the
// dispatch. Owns its two host references (released on destruction) and the registry
// entries; borrows its pins, which the derived class holds as members.
// refCount and guiMessageGuard are plain fields: the host does not overlap the calls that
// change them on one instance.
class QzPluginBase : public orvo::IQzPlugin,
                     public orvo::IQzPlugin2,
                     public IoldSchoolInitialisation,
                     public orvo::IQzLegacyInitialization {
public:
    QzPluginBase();
    QzPluginBase(const QzPluginBase&) = delete;
    QzPluginBase& operator=(const QzPluginBase&) = delete;

    // ---- orvo::IQzPlugin (and the same-named entries of the other views) ----

    // [any thread] out: result gets the view the id selects, with one reference added
    // (QZ_OK), or null (QZ_NOT_SUPPORTED). QZ_IID_UNKNOWN and QZ_IID_PLUGIN answer the
    // object's own address, QZ_IID_PLUGIN2 and QZ_IID_LEGACY_INITIALIZATION their views.
    // A null result answers QZ_FAIL, stores nothing and adds no reference.
    int32_t queryInterface(const orvo::QzGuid& iid, void** result) override;
    // Answers the new count.
    int32_t addRef() override;
    // Answers the new count; the release that reaches exactly 0 deletes the object.
    int32_t release() override;
    // [host thread, bound] QZ_OK. Derived classes call it at the end of their own open.
    int32_t open() override;
    // [host thread] Hands buffer (host-owned) to the pin registered under pinIndex: QZ_OK;
    // QZ_FAIL when no pin has that index.
    int32_t setBuffer(int32_t pinIndex, float* buffer) override;
    // [audio thread, open] The legacy form: forwards to process(count, const events).
    void process(int32_t count, orvo::QzEvent* events) override;
    // Forwards to the other form under guiMessageGuard; QZ_OK when neither is overridden,
    // QZ_FAIL when the other form throws (the guard is cleared either way).
    int32_t receiveMessageFromGui(int32_t id, int32_t size, void* data) override;

    // ---- the class's own virtual operations ----

    // Empties the registry (pins untouched), then releases host and processorHost.
    virtual ~QzPluginBase();
    // [host thread, created] Queries QZ_IID_PROCESSOR_HOST, then QZ_IID_HOST, on hostObject
    // and keeps the answers; answers the second query's result. When that query fails,
    // host stays null and every later call that would go to the host is skipped. A null
    // hostObject answers QZ_FAIL and keeps nothing. A second call releases the references
    // of the first once the new queries have been made. Keeps no reference to hostObject.
    int32_t setHost(orvo::IQzUnknown* hostObject) override;
    // [audio thread, open] One block of count samples; events is the block's list (null
    // for none), read during the call only.
    void process(int32_t count, const orvo::QzEvent* events) override = 0;
    // Forwards to the other form under guiMessageGuard; QZ_OK when neither is overridden.
    int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) override;
    // [audio thread] Calls onMidiMessage(pin, unsigned char*, size) with the same pointer.
    virtual void onMidiMessage(int pin, const unsigned char* data, int size);
    // [audio thread] Does nothing.
    virtual void onMidiMessage(int pin, unsigned char* data, int size);
    // [audio thread] After a group that held a pin-set or streaming event. Does nothing.
    virtual void onSetPins();
    // [audio thread] A pin reports a change of its streaming state.
    virtual void OnPinStreamingChange(bool streaming) = 0;
    // [audio thread] For a graph-start event: the first update of every output pin, in
    // ascending pin index order.
    virtual void onGraphStart();

    // ---- registration and dispatch (not virtual) ----

    // [host thread, constructor] Ties pin to this object under index; a null handler gives
    // an input pin its class's default handler. A taken index leaves the registry as it
    // was (the first pin stays). Allocation failure leaves as std::bad_alloc.
    void initializePin(int index, QzPinBase& pin, QzEventHandler handler);

    // [audio thread] The three steps for one event. Types 100..103 reach the pin registered
    // under exactly pinIndex (none: nothing happens); 104 runs onGraphStart in the process
    // step only; every other type is passed over.
    void preProcessEvent(const orvo::QzEvent* event);
    void processEvent(const orvo::QzEvent* event);
    void postProcessEvent(const orvo::QzEvent* event);
    // [audio thread] Default handler of MIDI input pins: onMidiMessage(pinIndex, data, size).
    void midiHelper(const orvo::QzEvent* event);

    // [audio thread] sleepCount = the host's block size (result not examined).
    void resetSleepCounter();

    // ---- fields ----
    int32_t refCount = 1;                     // references held; the first is the creator's
    IQzHost* host = nullptr;                  // counted; every host call goes through it
    IQzProcessorHost* processorHost = nullptr; // counted; never called
    std::map<int32_t, QzPinBase*> pins;       // the registry, ascending by index; not owning
    int32_t blockPosition = 0;                // sample position within the current block
    int32_t sleepCount = 0;                   // samples to render before the plug-in may sleep
    int32_t streamingPinCount = 0;            // net streaming starts minus stops reported
    int32_t sleepMode = -1;                   // -1 automatic, 0 never sleep, 1 sleep requested
    bool lastSpanOfBlock = true;              // false while a span before an event group runs
    bool guiMessageGuard = false;             // re-entry guard of receiveMessageFromGui
    // Samples of the block being processed, set by the SDK's block walks (0 outside them);
    // bounds QzAudioPinBase::getValue.
    int32_t blockLength = 0;

private:
    QzPinBase* findPin(int32_t index) const noexcept;
};
