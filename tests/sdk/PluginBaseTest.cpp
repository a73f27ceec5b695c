// The plug-in base object: its views and shared count, the host binding, buffers, GUI
// message forwarding, MIDI forwarding and pin registration.
#include "EventList.h"
#include "RecordingHost.h"
#include "SdkRecorders.h"

#include <gtest/gtest.h>

#include <string>
#include <stdexcept>
#include <tuple>

using plinth::host::EventList;
using plinth::host::RecordingHost;
using plinth::test::Log;
using plinth::test::LoggingPin;

namespace {

// Drives the plug-in base classes from the host's side, through their interface views and through
// process with hand-built event lists. Reference counts, the recording host's call transcript and
// the pins' shared log are then compared with exact expected values, so an extra, missing or
// reordered call fails a test. Plug-ins made with new end through their own release, while those
// on the stack are never released. The tests that count destructions share gDestroyed and set it
// to zero before they count.
int gDestroyed = 0;

// The smallest concrete plug-in; counts its destructions.
class Plain : public QzBase2 {
public:
    // Stack plug-ins add to the count too when they leave scope, so a count means something only
    // after a fresh reset.
    ~Plain() override { ++gDestroyed; }
};

using Strings = std::vector<std::string>;

TEST(PluginViews, QueryInterfaceAnswersTheTableThroughEveryView)
{
    constexpr orvo::QzGuid kLookAlike = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // Differs from the supported plugin2 id in the lowest bit of the last byte alone, so a
    // comparison that stops short of the full id would wrongly accept it.
    orvo::QzGuid plugin2LastByte = orvo::QZ_IID_PLUGIN2;
    plugin2LastByte.data4[7] ^= 0x01;

    // Construction already gives one reference, which the loop of releases at the end has to
    // include.
    auto* p = new Plain;
    void* self = static_cast<orvo::IQzPlugin*>(p);
    ASSERT_EQ(self, static_cast<void*>(p)) << "the IQzPlugin view lies at the object's address";
    // The expected pointers are taken by static_cast because each interface view may lie at its
    // own address; an answer holding the bare object address would not do for every id.
    void* const plugin2 = static_cast<orvo::IQzPlugin2*>(p);
    void* const legacy = static_cast<orvo::IQzLegacyInitialization*>(p);

    const struct {
        const char* name;
        orvo::QzGuid id;
        void* expected; // null: not supported
    } cases[] = {
        {"unknown", orvo::QZ_IID_UNKNOWN, self},
        {"plugin", orvo::QZ_IID_PLUGIN, self},
        {"plugin2", orvo::QZ_IID_PLUGIN2, plugin2},
        {"legacy", orvo::QZ_IID_LEGACY_INITIALIZATION, legacy},
        {"look-alike of unknown", kLookAlike, nullptr},
        {"plugin2 but the last byte", plugin2LastByte, nullptr},
        {"host id", orvo::QZ_IID_HOST, nullptr},
        {"factory id", orvo::QZ_IID_FACTORY2, nullptr},
    };
    // The same ids are asked through each view in turn, so the answer must depend on the id and
    // not on the view that was asked.
    orvo::IQzUnknown* const views[] = {static_cast<orvo::IQzPlugin*>(p), static_cast<orvo::IQzPlugin2*>(p),
                                       static_cast<orvo::IQzLegacyInitialization*>(p)};
    for (orvo::IQzUnknown* view : views) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const int32_t before = p->refCount;
            // A non-null marker shows that a refused query really writes null; a result left
            // untouched would still be 0x1 and fail the comparison.
            void* answer = reinterpret_cast<void*>(0x1);
            const int32_t result = view->queryInterface(c.id, &answer);
            EXPECT_EQ(answer, c.expected);
            EXPECT_EQ(result, c.expected ? orvo::QZ_OK : orvo::QZ_NOT_SUPPORTED);
            // A granted query hands the caller one new reference, and a refused one must leave the
            // count alone.
            EXPECT_EQ(p->refCount, before + (c.expected ? 1 : 0));
        }
    }
    // Without a place for the answer the call fails even for a supported id, and the total below
    // shows that it took no reference.
    EXPECT_EQ(views[1]->queryInterface(orvo::QZ_IID_PLUGIN, nullptr), orvo::QZ_FAIL);
    // One reference from construction plus four supported ids through three views: 1 + 12 = 13.
    EXPECT_EQ(p->refCount, 1 + 3 * 4);

    gDestroyed = 0;
    int32_t last = 0;
    // Thirteen releases match the thirteen references, with i % 3 cycling through the views. The
    // last one, i = 12, goes through view 0 and destroys the object, so neither p nor the views
    // may be used after the loop.
    for (int i = 0; i < 13; ++i)
        last = views[i % 3]->release(); // any view gives back any view's reference
    EXPECT_EQ(last, 0);
    EXPECT_EQ(gDestroyed, 1);
}

TEST(PluginViews, AddRefAndReleaseShareOneCount)
{
    gDestroyed = 0;
    auto* p = new Plain;
    auto* legacy = static_cast<orvo::IQzLegacyInitialization*>(p);
    // The count goes from 1 to 2 through one view, to 1 through the second and to 0 through the
    // third. With a count per view, the first release would already reach 0.
    EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(p)->addRef(), 2);
    EXPECT_EQ(legacy->release(), 1);
    EXPECT_EQ(gDestroyed, 0);
    EXPECT_EQ(static_cast<orvo::IQzPlugin*>(p)->release(), 0);
    EXPECT_EQ(gDestroyed, 1);
}

TEST(HostBinding, SetHostQueriesProcessorHostFirstAndDestructionReleasesBoth)
{
    RecordingHost host;
    auto* p = new Plain;
    EXPECT_EQ(static_cast<orvo::IQzLegacyInitialization*>(p)->setHost(host.unknown()), orvo::QZ_OK);
    // The order is part of the expectation: the transcript is compared as a sequence, not as a
    // set.
    EXPECT_EQ(host.calls(), (Strings {"queryInterface(PROCESSOR_HOST)", "queryInterface(HOST)"}));
    EXPECT_EQ(host.hostRefs(), 1);
    EXPECT_EQ(host.processorHostRefs(), 1);
    // Both sides become void pointers so that the addresses themselves are compared: the plug-in
    // must keep the IQzHost view, not the unknown pointer it was given.
    EXPECT_EQ(static_cast<void*>(p->host), static_cast<void*>(static_cast<IQzHost*>(&host)));

    // Drops the two queries so that the next transcript holds only what destruction does, which is
    // to release in the reverse order of the queries.
    host.clearCalls();
    p->release();
    EXPECT_EQ(host.calls(), (Strings {"release(HOST)", "release(PROCESSOR_HOST)"}));
    EXPECT_EQ(host.hostRefs(), 0);
    EXPECT_EQ(host.processorHostRefs(), 0);
}

TEST(HostBinding, EdgeCasesKeepReferencesBalanced)
{
    {
        SCOPED_TRACE("never bound: destruction releases nothing");
        RecordingHost host;
        (new Plain)->release();
        EXPECT_TRUE(host.calls().empty());
    }
    {
        SCOPED_TRACE("null host object");
        auto* p = new Plain;
        // A null host is refused and leaves both host pointers null, so the release below has
        // nothing to give back.
        EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(p)->setHost(nullptr), orvo::QZ_FAIL);
        EXPECT_EQ(p->host, nullptr);
        EXPECT_EQ(p->processorHost, nullptr);
        p->release();
    }
    {
        SCOPED_TRACE("a second setHost gives back the first binding's references");
        RecordingHost first, second;
        auto* p = new Plain;
        p->setHost(first.unknown());
        p->setHost(second.unknown());
        // The plug-in is still alive here, so it was the second setHost, not the destructor, that
        // returned these references.
        EXPECT_EQ(first.hostRefs(), 0);
        EXPECT_EQ(first.processorHostRefs(), 0);
        EXPECT_EQ(second.hostRefs(), 1);
        EXPECT_EQ(second.processorHostRefs(), 1);
        // Binding the same host again takes new references and gives back the old ones, so the
        // counts stay at 1 instead of growing to 2 or falling to 0.
        p->setHost(second.unknown()); // the same host again
        EXPECT_EQ(second.hostRefs(), 1);
        EXPECT_EQ(second.processorHostRefs(), 1);
        p->release();
        EXPECT_EQ(second.hostRefs(), 0);
        EXPECT_EQ(second.processorHostRefs(), 0);
    }
    {
        SCOPED_TRACE("host without processor host");
        RecordingHost host;
        // The processor host is optional: setHost still succeeds and leaves that pointer null. The
        // next test shows that a missing QZ_IID_HOST does make it fail.
        host.offerProcessorHost = false;
        auto* p = new Plain;
        EXPECT_EQ(p->setHost(host.unknown()), orvo::QZ_OK);
        EXPECT_EQ(p->processorHost, nullptr);
        p->release();
        EXPECT_EQ(host.hostRefs(), 0);
    }
}

// A plug-in whose host refused QZ_IID_HOST: every call that would reach the host is skipped.
TEST(HostBinding, RefusedHostSkipsEveryLaterHostCall)
{
    RecordingHost host;
    host.offerHost = false;
    Log log;
    class Pins : public plinth::test::Recorder2 {
    public:
        using Recorder2::Recorder2;
        AudioOutPin out;
        MidiOutPin midiOut;
        QzControlPin<int, 1, 8> intOut;
    };
    // Passing false for awake keeps the recorder from making its render routine current, so the
    // block below starts in the state the base class chose.
    auto* p = new Pins(log, false);
    EXPECT_EQ(p->setHost(host.unknown()), orvo::QZ_NOT_SUPPORTED);
    EXPECT_EQ(p->host, nullptr);
    p->initializePin(0, p->out, nullptr);
    p->initializePin(1, p->midiOut, nullptr);
    p->initializePin(2, p->intOut, nullptr);
    // Forgets the queries made by setHost, so that any entry found later comes from the calls
    // below.
    host.clearCalls();

    EventList ev;
    ev.graphStart(0);
    p->process(8, ev.head()); // first updates, then a spent final span that would ask to sleep
    p->out.setStreaming(false, -1);
    const unsigned char bytes[] = {0x90, 1, 2};
    p->midiOut.send(bytes, 3, -1);
    p->resetSleepCounter();
    EXPECT_TRUE(host.calls().empty());
    // With no host to tell, the pin must not claim to be streaming, even after the graph start.
    EXPECT_FALSE(p->out.streaming);
    p->release();
    // The processor host was on offer although the host was refused, so its reference must also be
    // balanced by the end.
    EXPECT_EQ(host.processorHostRefs(), 0);
}

TEST(PluginBuffers, SetBufferReachesOnlyARegisteredPin)
{
    Log log;
    Plain p;
    AudioOutPin audio;
    QzControlPin<int, 0, 8> number;
    MidiInPin midi;
    // Indexes 0, 2 and 3 are taken. The refused calls below cover the gap at 1, a negative index
    // and one beyond the highest.
    p.initializePin(0, audio, nullptr);
    p.initializePin(2, number, nullptr);
    p.initializePin(3, midi, nullptr);
    float samples[4] = {};
    EXPECT_EQ(p.setBuffer(0, samples), orvo::QZ_OK);
    EXPECT_EQ(audio.buffer, samples);
    EXPECT_EQ(p.setBuffer(2, samples), orvo::QZ_OK);
    EXPECT_EQ(p.setBuffer(3, samples), orvo::QZ_OK);
    EXPECT_EQ(p.setBuffer(1, samples), orvo::QZ_FAIL);
    EXPECT_EQ(p.setBuffer(-1, samples), orvo::QZ_FAIL);
    EXPECT_EQ(p.setBuffer(6, samples), orvo::QZ_FAIL);
    // A control pin accepts the call with QZ_OK but ignores the buffer, so its value is still 0.
    EXPECT_EQ(number.value, 0);
}

// GUI messages: each override sees each host call once, through either view.
using GuiCall = std::tuple<int32_t, int32_t, const void*>;

// Overrides the const-pointer form; the using declaration keeps the base's other overloads from
// being hidden by it. Its answer of 42, against 7 from the mutable twin, shows whose result came
// back to the caller.
class ConstGui : public Plain {
public:
    using Plain::receiveMessageFromGui;
    int32_t receiveMessageFromGui(int32_t a, int32_t b, const void* data) override
    {
        calls.emplace_back(a, b, data);
        return 42;
    }
    std::vector<GuiCall> calls;
};

// Overrides the mutable-pointer form instead, so a call must find its way here whichever form the
// host's view declares.
class MutableGui : public Plain {
public:
    using Plain::receiveMessageFromGui;
    int32_t receiveMessageFromGui(int32_t a, int32_t b, void* data) override
    {
        calls.emplace_back(a, b, data);
        return 7;
    }
    std::vector<GuiCall> calls;
};

TEST(GuiMessages, EachOverrideIsReachedOnceThroughBothViews)
{
    int payload = 0;
    {
        Plain p;
        // With neither form overridden the two defaults must still come to an end and answer
        // QZ_OK, with the guard open again afterwards.
        EXPECT_EQ(static_cast<orvo::IQzPlugin*>(&p)->receiveMessageFromGui(1, 2, &payload), orvo::QZ_OK);
        EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(&p)->receiveMessageFromGui(1, 2, &payload), orvo::QZ_OK);
        EXPECT_FALSE(p.guiMessageGuard);
    }
    {
        ConstGui p;
        EXPECT_EQ(static_cast<orvo::IQzPlugin*>(&p)->receiveMessageFromGui(3, 4, &payload), 42);
        EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(&p)->receiveMessageFromGui(5, 6, &payload), 42);
        // Exactly two entries for two host calls: if the forwarding between the forms reached the
        // override twice, a third would appear.
        EXPECT_EQ(p.calls, (std::vector<GuiCall> {{3, 4, &payload}, {5, 6, &payload}}));
        EXPECT_FALSE(p.guiMessageGuard);
    }
    {
        MutableGui p;
        EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(&p)->receiveMessageFromGui(8, 9, &payload), 7);
        // A null payload is passed on as it is and does not stop the call.
        EXPECT_EQ(static_cast<orvo::IQzPlugin*>(&p)->receiveMessageFromGui(1, 0, nullptr), 7);
        EXPECT_EQ(p.calls, (std::vector<GuiCall> {{8, 9, &payload}, {1, 0, nullptr}}));
        EXPECT_FALSE(p.guiMessageGuard);
    }
}

// MIDI through the default handler of a MIDI input pin reaches the mutable-form override.
class MidiRecorder : public Plain {
public:
    // The null handler makes initializePin ask the pin for its default, which the test below
    // checks is midiHelper.
    MidiRecorder() { initializePin(0, midiIn, nullptr); }
    using Plain::onMidiMessage;
    void onMidiMessage(int pin, unsigned char* data, int size) override { calls.emplace_back(pin, data, size); }
    MidiInPin midiIn;
    // Keeps the data address rather than the bytes, so the comparison proves which buffer was
    // handed on.
    std::vector<std::tuple<int, const void*, int>> calls;
};

TEST(MidiDispatch, MidiHelperHandsOnPinDataAndSize)
{
    MidiRecorder p;
    ASSERT_EQ(p.midiIn.eventHandler, &QzPluginBase::midiHelper);
    const uint8_t external[] = {0x90, 0x40, 0x7F};
    // Carries both inline and external bytes; the external ones win, and 1, 2, 3 are ignored.
    orvo::QzEvent withExternal {0, orvo::QZ_EVENT_MIDI, 0, 3, {1, 2, 3}, external, nullptr};
    orvo::QzEvent inlineOnly {0, orvo::QZ_EVENT_MIDI, 0, 3, {0x80, 0x40, 0}, nullptr, nullptr};
    orvo::QzEvent oversizedInline {0, orvo::QZ_EVENT_MIDI, 0, 20, {}, nullptr, nullptr};
    // A negative size reaches the handler as 0, while the external pointer is still passed on.
    orvo::QzEvent negative {0, orvo::QZ_EVENT_MIDI, 0, -3, {}, external, nullptr};
    // The handler is called for the pin's other event types too, so a pin set arrives here as a
    // one-byte message.
    orvo::QzEvent pinSetToMidiPin {0, orvo::QZ_EVENT_PIN_SET, 0, 1, {5}, nullptr, nullptr};
    for (const orvo::QzEvent* e : {&withExternal, &inlineOnly, &oversizedInline, &negative, &pinSetToMidiPin})
        p.processEvent(e);
    EXPECT_EQ(p.calls, (std::vector<std::tuple<int, const void*, int>> {
                           {0, external, 3},
                           {0, inlineOnly.inlineData, 3},
                           {0, oversizedInline.inlineData, 8}, // never past the record's 8 inline bytes
                           {0, external, 0},
                           {0, pinSetToMidiPin.inlineData, 1},
                       }));
}

TEST(PinRegistration, DefaultHandlersAndDuplicateIndex)
{
    Log log;
    Plain p;
    LoggingPin output {log};
    // Set before registration, because initializePin uses the direction to decide whether a
    // handler is needed.
    output.direction = orvo::QZ_DIRECTION_OUT;
    LoggingPin inputWithHandler {log};
    LoggingPin inputWithout {log};
    p.initializePin(4, output, nullptr);
    p.initializePin(1, inputWithHandler, &QzPluginBase::midiHelper);
    p.initializePin(2, inputWithout, nullptr);
    // An output gets no handler and is not asked for one. An input is asked for its default only
    // when the caller gave none, and then once.
    EXPECT_EQ(output.eventHandler, nullptr);
    EXPECT_EQ(output.defaultHandlerAsked, 0);
    EXPECT_EQ(inputWithHandler.eventHandler, &QzPluginBase::midiHelper);
    EXPECT_EQ(inputWithHandler.defaultHandlerAsked, 0);
    EXPECT_EQ(inputWithout.defaultHandlerAsked, 1);
    EXPECT_EQ(output.plugin, &p);
    EXPECT_EQ(output.id, 4);

    MidiInPin midi;
    MidiOutPin midiOut;
    p.initializePin(0, midi, nullptr);
    p.initializePin(5, midiOut, nullptr);
    EXPECT_EQ(midi.eventHandler, &QzPluginBase::midiHelper);
    EXPECT_EQ(midiOut.eventHandler, nullptr);

    // The latecomer still receives its id and plug-in pointer, but the table keeps the earlier
    // pin.
    LoggingPin late {log};
    p.initializePin(2, late, nullptr);
    EXPECT_EQ(late.id, 2);
    EXPECT_EQ(late.plugin, &p);
    EXPECT_EQ(p.pins.at(2), &inputWithout);
    // Indexes 0, 1, 2, 4 and 5; the second pin offered for index 2 adds no entry.
    EXPECT_EQ(p.pins.size(), 5u);
    log.clear();
    // Both pins offered for index 2 write to the same log, so a call that reached the two of them
    // would show as a doubled line.
    p.setBuffer(2, nullptr);
    orvo::QzEvent e {0, orvo::QZ_EVENT_PIN_SET, 2, 0, {}, nullptr, nullptr};
    p.preProcessEvent(&e);
    EXPECT_EQ(log, (Log {"setBuffer", "pre 0:2@0"})) << "the pin registered first keeps the index";
}

TEST(EventDispatch, RoutesByTypeToTheNamedPinOnly)
{
    Log log;
    plinth::test::Recorder2 p {log};
    LoggingPin pin {log};
    p.initializePin(0, pin, nullptr);
    // Pin events take all three steps on the named pin, and an unregistered index does nothing. A
    // graph start goes to the plug-in whatever its pin index, here 0 or 77. Types that the
    // dispatch does not know leave no trace.
    const struct {
        int32_t type;
        int32_t pinIndex;
        Log expected;
    } cases[] = {
        {orvo::QZ_EVENT_PIN_SET, 0, {"pre 0:0@0", "process 0:0@0", "post 0:0@0"}},
        {orvo::QZ_EVENT_PIN_STREAMING_STOP, 0, {"pre 0:0@0", "process 0:0@0", "post 0:0@0"}},
        {orvo::QZ_EVENT_MIDI, 0, {"pre 0:0@0", "process 0:0@0", "post 0:0@0"}},
        {orvo::QZ_EVENT_PIN_SET, 1, {}},
        {orvo::QZ_EVENT_PIN_SET, -1, {}},
        {orvo::QZ_EVENT_GRAPH_START, 0, {"onGraphStart@0"}},
        {orvo::QZ_EVENT_GRAPH_START, 77, {"onGraphStart@0"}},
        {99, 0, {}},
        {105, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        log.clear();
        orvo::QzEvent e {0, c.type, c.pinIndex, 0, {}, nullptr, nullptr};
        // The three steps are called directly, without process, so no span lines appear. A graph
        // start logs once although it passes through all three, which means that just one step
        // acts on it.
        p.preProcessEvent(&e);
        p.processEvent(&e);
        p.postProcessEvent(&e);
        EXPECT_EQ(log, c.expected);
    }
}

TEST(EventDispatch, GraphStartSendsFirstUpdatesOfOutputsInIndexOrder)
{
    Log log;
    Plain p;
    LoggingPin in0 {log}, out5 {log}, out2 {log}, in3 {log};
    out5.direction = out2.direction = orvo::QZ_DIRECTION_OUT;
    // Registered in the order 5, 0, 3, 2, so updates sent as 2, 5 show that index order counts,
    // not registration order.
    p.initializePin(5, out5, nullptr);
    p.initializePin(0, in0, nullptr);
    p.initializePin(3, in3, nullptr);
    p.initializePin(2, out2, nullptr);
    EventList ev;
    // Two graph starts at frame 0 are not merged: the outputs 2 and 5 are updated once for each.
    ev.graphStart(0).graphStart(0);
    p.process(4, ev.head());
    EXPECT_EQ(log, (Log {"firstUpdate 2", "firstUpdate 5", "firstUpdate 2", "firstUpdate 5"}));

    Plain empty;
    empty.process(4, ev.head()); // no pins: nothing to visit
}

} // namespace

namespace {

// Exceptions from derived code never reach the host, and leave no state behind.
TEST(HostBoundary, ThrowingOverridesAreContained)
{
    class ThrowingGui : public Plain {
    public:
        using Plain::receiveMessageFromGui;
        int32_t receiveMessageFromGui(int32_t, int32_t, const void*) override
        {
            ++calls;
            throw std::runtime_error("gui");
        }
        int calls = 0;
    } gui;
    // The exception ends at the interface call and turns into QZ_FAIL.
    EXPECT_EQ(static_cast<orvo::IQzPlugin*>(&gui)->receiveMessageFromGui(0, 0, nullptr), orvo::QZ_FAIL);
    EXPECT_FALSE(gui.guiMessageGuard);
    // A guard left shut by the first exception would keep this call from the override, and the
    // counter would stay at 1.
    EXPECT_EQ(static_cast<orvo::IQzPlugin*>(&gui)->receiveMessageFromGui(0, 0, nullptr), orvo::QZ_FAIL);
    EXPECT_EQ(gui.calls, 2) << "the guard did not stay shut";

    Log log;
    class ThrowingSetPins : public plinth::test::Recorder2 {
    public:
        using Recorder2::Recorder2;
        // Replaces the recorder's version, so the expected log has no onSetPins line.
        void onSetPins() override { throw std::runtime_error("set pins"); }
    } walker {log};
    LoggingPin pin {log};
    walker.initializePin(0, pin, nullptr);
    EventList ev;
    ev.pinSetInt(4, 0, 1);
    EXPECT_NO_THROW(walker.process(8, ev.head()));
    // The block has 8 frames and the event lies at frame 4: the first 4 frames are rendered, the
    // event takes its three steps, and post still runs after onSetPins has thrown. The other 4
    // frames are given up, so there is no second span line.
    EXPECT_EQ(log, (Log {"span 4 last=0@0", "pre 4:0@4", "process 4:0@4", "post 4:0@4"}));
    // The span logged last=0, yet the flag is true again and the block length is 0: the abandoned
    // block was closed like a finished one.
    EXPECT_TRUE(walker.lastSpanOfBlock);
    EXPECT_EQ(walker.blockLength, 0);
}

// A plug-in on Base whose onSetPins or MIDI handler throws while throwing is set, and that
// records whether its number pin looked updated in each onSetPins.
template <class Base>
class FlagProbe : public Base {
public:
    // Nested in a template, so each Base has its own distinct Throw type.
    enum class Throw { never, inSetPins, inHandler };
    FlagProbe()
    {
        // The base depends on the template parameter, so its members are found only through this.
        this->initializePin(0, number, nullptr);
        this->initializePin(1, audio, nullptr);
        this->initializePin(2, midi, nullptr);
    }
    void onSetPins() override
    {
        // Recorded before the throw, so that a failing call leaves its entry too.
        numberSeenUpdated.push_back(number.updated);
        if (throwing == Throw::inSetPins)
            throw std::runtime_error("set pins");
    }
    void onMidiMessage(int, const unsigned char*, int) override
    {
        if (throwing == Throw::inHandler)
            throw std::runtime_error("handler");
    }
    QzControlPin<int, orvo::QZ_DIRECTION_IN, orvo::QZ_DATATYPE_INT32> number;
    AudioInPin audio;
    MidiInPin midi;
    Throw throwing = Throw::never;
    std::vector<bool> numberSeenUpdated;
};

// A group that throws still clears its pins' flags: the next block's onSetPins, run for
// another pin, does not see the number pin as newly set.
template <class Base>
void checkThrowingGroupClearsFlags(typename FlagProbe<Base>::Throw where)
{
    FlagProbe<Base> p;
    p.throwing = where;
    EventList first;
    // All three events share frame 2 and so form one group: pin 0 is set to 7, pin 1 starts
    // streaming and pin 2 receives the MIDI message that can make the handler throw.
    first.pinSetInt(2, 0, 7).streamingStart(2, 1).midi(2, 2, {0x90, 60, 100});
    p.process(8, first.head());
    // The exception does not undo the pin set; only the change flags are cleared.
    EXPECT_EQ(p.number.value, 7);
    EXPECT_FALSE(p.number.updated);
    EXPECT_FALSE(p.audio.streamingChanged);

    p.throwing = FlagProbe<Base>::Throw::never;
    EventList second;
    // Changes pin 1 alone, so onSetPins runs again while pin 0 has nothing new.
    second.streamingStop(0, 1);
    p.process(8, second.head());
    // Guards back(), which is undefined on an empty vector.
    ASSERT_FALSE(p.numberSeenUpdated.empty());
    EXPECT_FALSE(p.numberSeenUpdated.back()) << "pin 0's old value handled as new";
}

TEST(HostBoundary, AThrowingGroupStillClearsItsPinFlags)
{
    for (const auto where : {FlagProbe<QzBase>::Throw::inSetPins, FlagProbe<QzBase>::Throw::inHandler}) {
        SCOPED_TRACE(where == FlagProbe<QzBase>::Throw::inSetPins ? "onSetPins throws" : "handler throws");
        checkThrowingGroupClearsFlags<QzBase>(where);
        // The two Throw types list the same enumerators in the same order, so the cast keeps the
        // meaning.
        checkThrowingGroupClearsFlags<QzBase2>(static_cast<FlagProbe<QzBase2>::Throw>(where));
    }
}

} // namespace
