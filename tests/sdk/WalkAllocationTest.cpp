// The block walks, the dispatch and the pre-sleep routines allocate nothing: this binary
// counts every global operator new of the calling thread.
#include "AllocationCounter.h"
#include "EventList.h"
#include "QzBase.h"
#include "QzPins.h"
#include "RecordingHost.h"

#include <gtest/gtest.h>

namespace {

using plinth::host::EventList;
using plinth::host::RecordingHost;

// Every kind of pin, a normal routine that touches the output, MIDI consumed.
template <class Base>
class Busy : public Base {
public:
    Busy()
    {
        // The indices must match those used in fillBlock: MIDI goes to 0, the number to 1 and the
        // audio input's streaming changes to 2.
        this->initializePin(0, midiIn, nullptr);
        this->initializePin(1, number, nullptr);
        this->initializePin(2, input, nullptr);
        this->initializePin(3, output, nullptr);
        this->initializePin(4, midiOut, nullptr);
    }
    using Base::onMidiMessage;
    void onMidiMessage(int, unsigned char* data, int size) override { midiOut.send(data, size, -1); }
    // Ties output streaming to the number, so the pin-set events in fillBlock switch it off and on
    // again.
    void onSetPins() override { output.setStreaming(number.value > 0, -1); }
    MidiInPin midiIn;
    QzControlPin<int, 0, 8> number;
    AudioInPin input;
    AudioOutPin output;
    MidiOutPin midiOut;
};

class Busy2 : public Busy<QzBase2> {
public:
    Busy2() { savedSubProcess = static_cast<SubProcess>(&Busy2::render); }
    void render(int frames)
    {
        // This base passes only a length, so the position in the block comes from blockPosition.
        // The array holds exactly one block of 64 frames.
        for (int i = 0; i < frames; ++i)
            samples[blockPosition + i] = input.getValue(blockPosition + i);
    }
    float samples[64] = {};
};

class Busy1 : public Busy<QzBase> {
public:
    Busy1() { setSubProcess(static_cast<SubProcess>(&Busy1::render)); }
    void render(int offset, int frames)
    {
        for (int i = 0; i < frames; ++i)
            samples[offset + i] = 1.0f;
    }
    float samples[64] = {};
};

void fillBlock(EventList& ev)
{
    // Offsets must not decrease. Two events share frame 24 and form one group, and the last one
    // lies at 64, the end of the block, where no span follows.
    ev.graphStart(0).pinSetInt(0, 1, 1).midi(8, 0, {0x90, 60, 100}).streamingStart(16, 2);
    ev.pinSetInt(24, 1, 0).midi(24, 0, {0x80, 60, 0}).streamingStop(40, 2).pinSetInt(64, 1, 1);
}

template <class P>
long allocationsOverBlocks(P& plugin, const orvo::QzEvent* events)
{
    // Anything allocated once on the first block happens before counting starts.
    plugin.process(64, events); // warm-up
    allocation_counter::start();
    for (int block = 0; block < 50; ++block) {
        plugin.process(64, events);
        // Blocks 0, 3, 6 and so on turn sleep on and the others turn it off, so both the normal
        // and the pre-sleep routine run while counting.
        plugin.setSleep(block % 3 == 0);
        plugin.process(64, nullptr);
    }
    return long(allocation_counter::stop());
}

TEST(WalkAllocation, NoBlockAllocates)
{
    RecordingHost host;
    // A transcript would build strings on this thread, and they would be counted as well.
    host.recording = false;
    EventList ev;
    fillBlock(ev);
    float buffer[64] = {};

    auto* p2 = new Busy2;
    p2->setHost(host.unknown());
    // Busy2 reads its input while rendering, so the pin needs a buffer before the first block.
    // Busy1 never reads it and goes without.
    p2->setBuffer(2, buffer);
    EXPECT_EQ(allocationsOverBlocks(*p2, ev.head()), 0);
    p2->release();

    auto* p1 = new Busy1;
    p1->setHost(host.unknown());
    EXPECT_EQ(allocationsOverBlocks(*p1, ev.head()), 0);
    p1->release();
}

} // namespace
