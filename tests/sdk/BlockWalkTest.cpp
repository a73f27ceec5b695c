// The two block walks: spans cut at event groups, the three dispatch steps per group, the
// stop at an event at the block's end, out-of-order lists and offsets outside the block.
#include "EventList.h"
#include "SdkRecorders.h"

#include <gtest/gtest.h>

#include <memory>

using plinth::host::EventList;
using plinth::test::Log;
using plinth::test::LoggingPin;
using plinth::test::Recorder1;
using plinth::test::Recorder2;

namespace {

// A plug-in of either base with logging pins 0..3 registered.
template <class Rec>
struct Fixture {
    // The log stands first because members are built in declaration order and the pins and the
    // plug-in take it in their initialisers. The plug-in stands last, so it is destroyed first,
    // while the pins registered with it still exist.
    Log log;
    LoggingPin p0 {log}, p1 {log}, p2 {log}, p3 {log};
    Rec plugin {log};
    Fixture()
    {
        // Only indexes 0 to 3 get a pin. The case table relies on this: its events for pins 6, 7
        // and -1 must find no pin.
        plugin.initializePin(0, p0, nullptr);
        plugin.initializePin(1, p1, nullptr);
        plugin.initializePin(2, p2, nullptr);
        plugin.initializePin(3, p3, nullptr);
    }
};

// One row runs the same list through both bases. The logs differ in how a span is written: QzBase2
// gives its length ("span 24"), QzBase its start and length ("span 16+24"). The number after @ is
// the current block position.
struct WalkCase {
    const char* name;
    int count;
    // A plain function pointer, so a row can name a function or use a lambda without captures.
    void (*build)(EventList&);
    Log base2; // expected log of QzBase2
    Log base1; // expected log of QzBase
};

void workedExample(EventList& ev)
{
    const uint8_t note[] = {0x90, 60, 100};
    // The MIDI event at 16 is added before the pin-set at 16, and the expected group keeps that
    // order. The event at 64 lies at the block's end, so it is not dispatched, but it still keeps
    // the final span from being reported as last.
    ev.pinSetInt(0, 1, 7).midi(16, 0, {note[0], note[1], note[2]}).pinSetInt(16, 2, 8).graphStart(40).pinSetInt(64, 3, 9);
}

// Without the event at 64 the list is spent after the graph start at 40, so the span from 40 to 64
// carries last=1 instead of last=0.
void workedExampleWithoutLast(EventList& ev)
{
    ev.pinSetInt(0, 1, 7).midi(16, 0, {0x90, 60, 100}).pinSetInt(16, 2, 8).graphStart(40);
}

// An entry reads step, event offset, pin index and block position: "pre 0:1@0" is the pre step for
// the event at 0 on pin 1 while the position is 0.
const Log kWorkedGroups1 = {"pre 0:1@0", "process 0:1@0", "onSetPins@0", "post 0:1@0"};
// Each step covers the whole group before the next begins: both pre calls, both process calls,
// onSetPins, then both post calls.
const Log kWorkedGroups2 = {"pre 16:0@16",     "pre 16:2@16",  "process 16:0@16", "process 16:2@16",
                            "onSetPins@16",    "post 16:0@16", "post 16:2@16"};

// Builds expected logs while the table below is initialised. The two group constants must stay
// above that table, since objects in one file are initialised in order of definition.
Log concat(std::initializer_list<Log> parts)
{
    Log out;
    for (const Log& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The worked example cuts 64 samples at groups 0, 16 and 40, giving spans of 16, 24 and 24. The
// group at 0 has no span before it, and the graph start at 40 runs onGraphStart without onSetPins.
const WalkCase kWalkCases[] = {
    {"worked example", 64, workedExample,
     concat({kWorkedGroups1, {"span 16 last=0@0"}, kWorkedGroups2, {"span 24 last=0@16", "onGraphStart@40", "span 24 last=0@40"}}),
     concat({kWorkedGroups1, {"span 0+16 last=0@0"}, kWorkedGroups2,
             {"span 16+24 last=0@16", "onGraphStart@40", "span 40+24 last=0@40"}})},
    {"worked example without the event at 64", 64, workedExampleWithoutLast,
     concat({kWorkedGroups1, {"span 16 last=0@0"}, kWorkedGroups2, {"span 24 last=0@16", "onGraphStart@40", "span 24 last=1@40"}}),
     concat({kWorkedGroups1, {"span 0+16 last=0@0"}, kWorkedGroups2,
             {"span 16+24 last=0@16", "onGraphStart@40", "span 40+24 last=1@40"}})},
    {"empty list", 64, [](EventList&) {}, {"span 64 last=1@0"}, {"span 0+64 last=1@0"}},
    {"block of 0 samples", 0, [](EventList& ev) { ev.pinSetInt(0, 1, 1).pinSetInt(0, 2, 2); },
     {"pre 0:1@0", "pre 0:2@0", "process 0:1@0", "process 0:2@0", "onSetPins@0", "post 0:1@0", "post 0:2@0", "span 0 last=1@0"},
     {"pre 0:1@0", "pre 0:2@0", "process 0:1@0", "process 0:2@0", "onSetPins@0", "post 0:1@0", "post 0:2@0",
      "span 0+0 last=1@0"}},
    {"first event at count", 32, [](EventList& ev) { ev.pinSetInt(32, 1, 1).pinSetInt(40, 2, 2); },
     {"span 32 last=0@0"}, {"span 0+32 last=0@0"}},
    {"out of order 10, 5, 10", 32, [](EventList& ev) { ev.pinSetInt(10, 1, 1).pinSetInt(5, 2, 2).pinSetInt(10, 3, 3); },
     // QzBase2: the events at 5 and 10 form one group at the current position 10.
     {"span 10 last=0@0", "pre 10:1@10", "process 10:1@10", "onSetPins@10", "post 10:1@10", "pre 5:2@10", "pre 10:3@10",
      "process 5:2@10", "process 10:3@10", "onSetPins@10", "post 5:2@10", "post 10:3@10", "span 22 last=1@10"},
     // QzBase: three groups at their own offsets; the final span still starts where the last ended.
     {"span 0+10 last=0@0", "pre 10:1@10", "process 10:1@10", "onSetPins@10", "post 10:1@10", "pre 5:2@5", "process 5:2@5",
      "onSetPins@5", "post 5:2@5", "pre 10:3@10", "process 10:3@10", "onSetPins@10", "post 10:3@10", "span 10+22 last=1@10"}},
    {"negative offset counts as 0, above count as count", 16,
     [](EventList& ev) {
         // The events at -5 and 0 fall into one group at position 0, though the log still shows
         // the raw offset -5. The event at 99 counts as lying at 16, so one span of 16 follows
         // with last=0 because that event is left over.
         ev.raw({-5, orvo::QZ_EVENT_PIN_SET, 1, 0, {}, nullptr, nullptr}).raw({0, orvo::QZ_EVENT_MIDI, 2, 0, {}, nullptr, nullptr});
         ev.raw({99, orvo::QZ_EVENT_PIN_SET, 3, 0, {}, nullptr, nullptr});
     },
     {"pre -5:1@0", "pre 0:2@0", "process -5:1@0", "process 0:2@0", "onSetPins@0", "post -5:1@0", "post 0:2@0", "span 16 last=0@0"},
     {"pre -5:1@0", "pre 0:2@0", "process -5:1@0", "process 0:2@0", "onSetPins@0", "post -5:1@0", "post 0:2@0",
      "span 0+16 last=0@0"}},
    {"negative count is a block of 0 samples", -8, [](EventList& ev) { ev.pinSetInt(4, 1, 1); },
     {"pre 4:1@0", "process 4:1@0", "onSetPins@0", "post 4:1@0", "span 0 last=1@0"},
     {"pre 4:1@0", "process 4:1@0", "onSetPins@0", "post 4:1@0", "span 0+0 last=1@0"}},
    {"unknown types and unregistered pins cut spans but reach nothing", 20,
     [](EventList& ev) {
         // The offsets 4, 8, 12 and 16 cut 20 samples into five spans of 4. onSetPins still runs
         // at 12, because the group holds pin-set events even though pins 6 and -1 do not exist.
         ev.raw({4, 99, 1, 0, {}, nullptr, nullptr}).raw({8, 105, 1, 0, {}, nullptr, nullptr}).pinSetInt(12, 6, 1).pinSetInt(12, -1, 1);
         ev.midi(16, 7, {0x90});
     },
     {"span 4 last=0@0", "span 4 last=0@4", "span 4 last=0@8", "onSetPins@12", "span 4 last=0@12", "span 4 last=1@16"},
     {"span 0+4 last=0@0", "span 4+4 last=0@4", "span 8+4 last=0@8", "onSetPins@12", "span 12+4 last=0@12",
      "span 16+4 last=1@16"}},
    {"groups of MIDI or graph start alone run no onSetPins", 8,
     [](EventList& ev) { ev.midi(0, 0, {0x80, 1, 2}).graphStart(0).streamingStart(4, 2); },
     {"pre 0:0@0", "process 0:0@0", "onGraphStart@0", "post 0:0@0", "span 4 last=0@0", "pre 4:2@4", "process 4:2@4",
      "onSetPins@4", "post 4:2@4", "span 4 last=1@4"},
     {"pre 0:0@0", "process 0:0@0", "onGraphStart@0", "post 0:0@0", "span 0+4 last=0@0", "pre 4:2@4", "process 4:2@4",
      "onSetPins@4", "post 4:2@4", "span 4+4 last=1@4"}},
};

TEST(BlockWalk, BothBasesFollowTheCaseTable)
{
    for (const WalkCase& c : kWalkCases) {
        SCOPED_TRACE(c.name);
        EventList ev;
        c.build(ev);
        {
            // Each base gets a fresh fixture, so neither the log nor the pins carry over. Both
            // walks read the same event list.
            Fixture<Recorder2> f;
            f.plugin.process(c.count, ev.head());
            EXPECT_EQ(f.log, c.base2) << "QzBase2";
            // The flag ends up true even in rows whose final logged span says last=0, such as the
            // one with an event exactly at the block's end.
            EXPECT_TRUE(f.plugin.lastSpanOfBlock);
        }
        {
            Fixture<Recorder1> f;
            f.plugin.process(c.count, ev.head());
            EXPECT_EQ(f.log, c.base1) << "QzBase";
            EXPECT_TRUE(f.plugin.lastSpanOfBlock);
        }
    }
}

TEST(BlockWalk, LegacyProcessEntryReachesTheWalk)
{
    Fixture<Recorder2> f;
    EventList ev;
    ev.pinSetInt(3, 1, 1);
    auto* legacy = static_cast<orvo::IQzPlugin*>(&f.plugin);
    // The legacy entry takes a non-const event pointer, hence the cast. A block of 6 cut at 3 must
    // give the same log as the newer entry would.
    legacy->process(6, const_cast<orvo::QzEvent*>(ev.head()));
    EXPECT_EQ(f.log, (Log {"span 3 last=0@0", "pre 3:1@3", "process 3:1@3", "onSetPins@3", "post 3:1@3", "span 3 last=1@3"}));
}

TEST(BlockWalk, WalkStartsEachBlockAtPositionZero)
{
    Fixture<Recorder2> f;
    EventList ev;
    ev.pinSetInt(5, 1, 1);
    // This block leaves the position at 5, its last group. The log is cleared afterwards so that
    // only the second block's entries are compared.
    f.plugin.process(8, ev.head());
    f.log.clear();
    // A null head means an empty list: one span over the whole block, marked last, starting at 0
    // and not at the 5 left behind.
    f.plugin.process(4, nullptr);
    EXPECT_EQ(f.log, (Log {"span 4 last=1@0"}));
}

} // namespace
