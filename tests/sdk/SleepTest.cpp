// The sleep machine: counting down through the normal routine, the request in the final
// span only, and the switches made by setSleep, setSubProcess and streaming changes.
#include "EventList.h"
#include "RecordingHost.h"
#include "SdkRecorders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using plinth::host::EventList;
using plinth::host::RecordingHost;
using plinth::test::Log;
using plinth::test::Recorder1;
using plinth::test::Recorder2;

namespace {

// One block: its length and its events (offset of a pin-set event for an unregistered pin).
struct Block {
    int count;
    // No pin has index 9 in these recorders, so the events only split the block into spans.
    std::vector<int> eventOffsets;
};

template <class Rec>
Log runBlocks(Rec& p, RecordingHost& host, const std::vector<Block>& blocks)
{
    // Drops the calls made by setHost, so that the log starts with the blocks.
    host.clearCalls();
    for (const Block& b : blocks) {
        EventList ev;
        for (int offset : b.eventOffsets)
            ev.midi(offset, 9, {0xF8});
        p.process(b.count, ev.head());
        // Host calls are appended after the block has run. In the expected logs they follow all
        // spans of their block, whatever the order was inside it.
        for (const std::string& c : host.calls())
            p.log.push_back(c);
        host.clearCalls();
        p.log.push_back("| sleepCount " + std::to_string(p.sleepCount));
    }
    // The log also holds lines written by the case's setup, such as the streaming changes.
    return p.log;
}

struct SleepCase {
    const char* name;
    std::function<void(Recorder2&)> setup; // on a bound plug-in in the spent state
    std::vector<Block> blocks;
    Log expected;
    // Awake means that the current routine equals the saved one after the last block.
    bool awakeAfter;
};

// In the first case 100 frames remain: block one renders 64 and leaves 36, block two renders 36 of
// its 64 frames and then asks for sleep. With events at 8, 8 and 30 and nothing left to count, the
// spans 0 to 8 and 8 to 30 are rendered in full, and the final one from 30 to 64 is replaced by
// the request. An event at the very end of a block leaves no final span, so that block makes no
// request.
const SleepCase kCases[] = {
    {"winding down over two blocks", [](Recorder2& p) { p.sleepCount = 100; }, {{64, {}}, {64, {}}},
     {"span 64 last=1@0", "| sleepCount 36", "span 36 last=1@0", "requestSleep()", "| sleepCount 0"}, false},
    {"count runs out exactly at the end of the final span", [](Recorder2& p) { p.sleepCount = 40; }, {{40, {}}},
     {"span 40 last=1@0", "requestSleep()", "| sleepCount 0"}, false},
    {"count larger than the final span", [](Recorder2& p) { p.sleepCount = 500; }, {{64, {}}},
     {"span 64 last=1@0", "| sleepCount 436"}, false},
    {"count runs out inside a span before a group: the rest is rendered too", [](Recorder2& p) { p.sleepCount = 10; },
     {{64, {24}}}, {"span 10 last=0@0", "span 14 last=0@10", "requestSleep()", "| sleepCount 0"}, false},
    {"spent from construction: spans before groups render, the final span asks at once", [](Recorder2&) {},
     {{64, {8, 8, 30}}, {0, {}}},
     {"span 8 last=0@0", "span 22 last=0@8", "requestSleep()", "| sleepCount 0", "requestSleep()", "| sleepCount 0"},
     false},
    {"an event at the block's end: no request in that block", [](Recorder2& p) { p.sleepCount = 5; }, {{32, {32}}},
     {"span 5 last=0@0", "span 27 last=0@5", "| sleepCount 0"}, false},
    {"setSleep(false) while winding down hands back at the next span", [](Recorder2& p) {
         // The count stays at 10 because the next span goes to the normal routine in full and no
         // longer counts down.
         p.sleepCount = 10;
         p.setSleep(false);
     },
     {{64, {}}}, {"span 64 last=1@0", "| sleepCount 10"}, true},
    {"sleepMode 1 winds down although pins stream", [](Recorder2& p) {
         // Two streaming pins would otherwise keep the plug-in awake. Here 16 of the 32 frames are
         // rendered and the request follows.
         p.streamingPinCount = 2;
         p.setSleep(true);
         p.sleepCount = 16;
     },
     {{32, {}}}, {"span 16 last=1@0", "requestSleep()", "| sleepCount 0"}, false},
    {"a negative streaming count counts as streaming", [](Recorder2& p) {
         // The test is for non-zero, not for positive, so the block is rendered in full although
         // the count is spent.
         p.streamingPinCount = -1;
         p.sleepCount = 0;
     },
     {{32, {}}}, {"span 32 last=1@0", "| sleepCount 0"}, true},
    {"streaming count back to 0 in never-sleep mode: pre-sleep hands straight back", [](Recorder2& p) {
         // The count goes 0, 1, 0, and the return to 0 brings the pre-sleep routine back in force.
         // The next span finds the never-sleep mode and renders all 16 frames.
         p.setSleep(false);
         p.OnPinStreamingChange(true);
         p.OnPinStreamingChange(false);
     },
     {{16, {}}}, {"OnPinStreamingChange(1)", "OnPinStreamingChange(0)", "span 16 last=1@0", "| sleepCount 0"}, true},
    {"a pin starts streaming: awake at once", [](Recorder2& p) { p.OnPinStreamingChange(true); }, {{16, {}}},
     {"OnPinStreamingChange(1)", "span 16 last=1@0", "| sleepCount 0"}, true},
};

TEST(SleepMachine, QzBase2FollowsTheCaseTable)
{
    for (const SleepCase& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        Log log;
        // Created with new because the last release deletes it. The host and the log are declared
        // first and outlive it.
        auto* p = new Recorder2(log, false); // the pre-sleep routine in force, sleepCount 0
        p->setHost(host.unknown());
        // Runs after setHost, so a case changes the state of a plug-in that is already bound.
        c.setup(*p);
        EXPECT_EQ(runBlocks(*p, host, c.blocks), c.expected);
        EXPECT_EQ(p->currentSubProcess == p->savedSubProcess, c.awakeAfter);
        p->release();
    }
}

TEST(SleepMachine, QzBaseCountsInItsBufferOffset)
{
    RecordingHost host;
    Log log;
    auto* p = new Recorder1(log);
    p->setHost(host.unknown());
    EXPECT_EQ(p->currentSubProcess, p->savedSubProcess) << "QzBase starts awake";
    // Set by hand because this base starts with its normal routine.
    p->currentSubProcess = &QzBase::subProcessPreSleep;
    p->sleepCount = 100;
    // The first block leaves 36 of the 100 frames. In the second, the count runs out at 36 and the
    // remaining 14 frames before the event at 50 are rendered as a span of their own, then the
    // final span makes the request. The third block renders nothing and asks again. The position
    // in the log stays at 0 because this base passes the offset as an argument.
    EXPECT_EQ(runBlocks(*p, host, {{64, {}}, {64, {50}}, {64, {}}}),
              (Log {"span 0+64 last=1@0", "| sleepCount 36",
                    "span 0+36 last=0@0", "span 36+14 last=0@0", "requestSleep()", "| sleepCount 0",
                    "requestSleep()", "| sleepCount 0"}));
    p->release();
}

TEST(SleepMachine, SetSubProcessWaitsWhilePreSleepIsInForce)
{
    Log log;
    class Two : public Recorder1 {
    public:
        using Recorder1::Recorder1;
        void other(int offset, int frames) { log.push_back("other " + std::to_string(offset) + "+" + std::to_string(frames)); }
    } p {log};
    p.setSleep(true);
    EXPECT_EQ(p.sleepMode, 1);
    p.sleepCount = 8;
    // While the pre-sleep routine is in force the new routine is only saved. Switching at once
    // would cut the countdown short.
    p.setSubProcess(static_cast<QzBase::SubProcess>(&Two::other));
    EXPECT_EQ(p.currentSubProcess, &QzBase::subProcessPreSleep);
    p.setSleep(false);
    // The pre-sleep routine hands over to the saved one, which gets all 16 frames and not just the
    // 8 left in the count.
    p.process(16, nullptr);
    EXPECT_EQ(log, (Log {"other 0+16"}));
    EXPECT_EQ(p.currentSubProcess, p.savedSubProcess);

    p.setSubProcess(static_cast<QzBase::SubProcess>(&Recorder1::render)); // awake: switches at once
    EXPECT_EQ(p.currentSubProcess, static_cast<QzBase::SubProcess>(&Recorder1::render));
}

TEST(SleepMachine, StreamingChangesSwitchTheRoutine)
{
    Log log;
    Recorder2 p {log};
    const auto preSleep = &QzBase2::subProcessPreSleep;
    p.OnPinStreamingChange(true);
    EXPECT_EQ(p.currentSubProcess, p.savedSubProcess);
    p.OnPinStreamingChange(true);
    // The count went to 2 and is back at 1, so one pin still streams and the plug-in stays awake.
    p.OnPinStreamingChange(false);
    EXPECT_EQ(p.streamingPinCount, 1);
    EXPECT_EQ(p.currentSubProcess, p.savedSubProcess);
    p.OnPinStreamingChange(false);
    EXPECT_EQ(p.currentSubProcess, preSleep);
    // One stop too many takes the count from 0 to -1, which is non-zero and therefore wakes the
    // plug-in.
    p.OnPinStreamingChange(false);
    EXPECT_EQ(p.streamingPinCount, -1);
    EXPECT_EQ(p.currentSubProcess, p.savedSubProcess);
    p.setSleep(true);
    // From -1 the two starts lead through 0 to 1. Neither switches the routine, since sleepMode 1
    // overrides the count.
    p.OnPinStreamingChange(true);
    p.OnPinStreamingChange(true);
    EXPECT_EQ(p.streamingPinCount, 1);
    EXPECT_EQ(p.currentSubProcess, preSleep) << "sleepMode 1 keeps the pre-sleep routine";

    // A new object starts in pre-sleep with a saved routine that does nothing, so it can be
    // processed before a real one is set.
    QzBase2 fresh;
    EXPECT_EQ(fresh.currentSubProcess, preSleep);
    EXPECT_EQ(fresh.savedSubProcess, &QzBase2::subProcessNothing);
}

} // namespace
