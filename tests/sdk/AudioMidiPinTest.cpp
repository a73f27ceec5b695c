// Audio and MIDI pins: streaming reports of outputs, streaming events of inputs, sample
// reads bounded by the block, and MIDI sent to the host.
#include "EventList.h"
#include "RecordingHost.h"
#include "SdkRecorders.h"

#include <gtest/gtest.h>

#include <string>

using plinth::host::EventList;
using plinth::host::RecordingHost;
using plinth::test::Log;

namespace {

using Strings = std::vector<std::string>;

// A bound QzBase2 whose OnPinStreamingChange and host calls land in one transcript.
class StreamingPlugin : public QzBase2 {
public:
    // The ids return in the expected transcripts: pin 2 in sendPinStreaming, pin 4 in sendPinData.
    // Streaming events are addressed to pin 3.
    explicit StreamingPlugin(RecordingHost& h) : recHost(h)
    {
        initializePin(2, out, nullptr);
        initializePin(3, in, nullptr);
        initializePin(4, midiOut, nullptr);
    }
    void OnPinStreamingChange(bool streaming) override
    {
        // Everything the host heard so far, then this call.
        for (const std::string& c : recHost.calls())
            transcript.push_back(c);
        // Cleared after copying, so each host call enters the transcript once, in order with the
        // streaming calls. Later host calls wait for the next flush, here or in finish().
        recHost.clearCalls();
        transcript.push_back(std::string("OnPinStreamingChange(") + (streaming ? "1" : "0") + ")");
        QzBase2::OnPinStreamingChange(streaming);
    }
    Strings finish()
    {
        for (const std::string& c : recHost.calls())
            transcript.push_back(c);
        recHost.clearCalls();
        return transcript;
    }
    RecordingHost& recHost;
    AudioOutPin out;
    AudioInPin in;
    MidiOutPin midiOut;
    Strings transcript;
};

// `host` is declared before `p` because the plugin's constructor takes a reference to it;
// release() runs in the destructor body, while `host` still exists.
struct BoundPlugin {
    RecordingHost host;
    StreamingPlugin* p;
    BoundPlugin() : p(new StreamingPlugin(host))
    {
        // This 512 comes back as the sleepCount expected when an output stops streaming.
        host.blockSize = 512;
        p->setHost(host.unknown());
        host.clearCalls();
    }
    ~BoundPlugin() { p->release(); }
};

// A report goes out even when the state stays the same; only OnPinStreamingChange needs a change,
// and it comes before the report. Stopping queries the block size, so sleepCount goes from -3 to
// 512, while starting leaves it at -3. Position -1 stands for blockPosition, hence the 16.
TEST(AudioOutPin, SetStreamingReportsInTheFixedOrder)
{
    const struct {
        bool from, to;
        Strings expected;
        int sleepCount;
    } cases[] = {
        {false, true, {"OnPinStreamingChange(1)", "sendPinStreaming(16, 2, 1)"}, -3},
        {true, true, {"sendPinStreaming(16, 2, 1)"}, -3},
        {true, false, {"OnPinStreamingChange(0)", "queryBlockSize()", "sendPinStreaming(16, 2, 0)"}, 512},
        {false, false, {"queryBlockSize()", "sendPinStreaming(16, 2, 0)"}, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        BoundPlugin b;
        b.p->out.streaming = c.from;
        b.p->blockPosition = 16;
        b.p->sleepCount = -3;
        b.p->out.setStreaming(c.to, -1);
        EXPECT_EQ(b.p->finish(), c.expected);
        EXPECT_EQ(b.p->out.streaming, c.to);
        EXPECT_EQ(b.p->sleepCount, c.sleepCount);
    }
}

TEST(AudioOutPin, ExplicitPositionAndFirstUpdate)
{
    BoundPlugin b;
    b.p->blockPosition = 16;
    b.p->out.setStreaming(true, 5);
    // Already streaming, so only a report follows, and unlike -1 the -2 reaches the host as it is.
    b.p->out.setStreaming(true, -2);
    EventList ev;
    ev.graphStart(3).graphStart(3);
    b.p->process(8, ev.head());
    EXPECT_EQ(b.p->finish(), (Strings {"OnPinStreamingChange(1)", "sendPinStreaming(5, 2, 1)", "sendPinStreaming(-2, 2, 1)",
                                       "sendPinStreaming(3, 2, 1)", "sendPinStreaming(3, 2, 1)"}))
        << "graph start updates only the output audio pin, at the group's position";
    EXPECT_EQ(b.p->streamingPinCount, 1);
}

// A stop raises sleepCount to at least 1: 0 and -4 become 1, 300 stays. A start leaves it alone,
// even at -4. An event repeating the current state still sets streamingChanged but brings no
// OnPinStreamingChange.
TEST(AudioInPin, StreamingEventsSetStateAndKeepSleepCountPositive)
{
    EXPECT_FALSE(AudioInPin {}.streaming);
    EXPECT_FALSE(AudioInPin {}.streamingChanged);
    const struct {
        bool streaming;
        int32_t type;
        int sleepBefore;
        Strings expected;
        int sleepAfter;
    } cases[] = {
        {true, orvo::QZ_EVENT_PIN_STREAMING_STOP, 0, {"OnPinStreamingChange(0)"}, 1},
        {false, orvo::QZ_EVENT_PIN_STREAMING_STOP, 300, {}, 300},
        {false, orvo::QZ_EVENT_PIN_STREAMING_STOP, -4, {}, 1},
        {true, orvo::QZ_EVENT_PIN_STREAMING_START, 0, {}, 0},
        {false, orvo::QZ_EVENT_PIN_STREAMING_START, -4, {"OnPinStreamingChange(1)"}, -4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(c.sleepBefore));
        BoundPlugin b;
        b.p->in.streaming = c.streaming;
        b.p->sleepCount = c.sleepBefore;
        orvo::QzEvent e {0, c.type, 3, 0, {}, nullptr, nullptr};
        b.p->preProcessEvent(&e);
        EXPECT_TRUE(b.p->in.streamingChanged);
        EXPECT_EQ(b.p->in.streaming, c.type == orvo::QZ_EVENT_PIN_STREAMING_START);
        EXPECT_EQ(b.p->sleepCount, c.sleepAfter);
        b.p->postProcessEvent(&e);
        EXPECT_FALSE(b.p->in.streamingChanged);
        EXPECT_EQ(b.p->finish(), c.expected);
    }
}

TEST(AudioInPin, OtherEventsChangeNothing)
{
    BoundPlugin b;
    // Set beforehand so that a reset by postProcessEvent would show.
    b.p->in.streamingChanged = true;
    for (int32_t type : {orvo::QZ_EVENT_PIN_SET, orvo::QZ_EVENT_MIDI}) {
        orvo::QzEvent e {0, type, 3, 4, {1, 2, 3, 4}, nullptr, nullptr};
        b.p->in.preProcessEvent(&e);
        b.p->in.postProcessEvent(&e);
    }
    EXPECT_TRUE(b.p->in.streamingChanged);
    EXPECT_FALSE(b.p->in.streaming);
    EXPECT_EQ(b.p->sleepCount, 0);
}

// getValue from inside a span, where the block's length is known.
class Reader : public QzBase2 {
public:
    Reader()
    {
        initializePin(0, in, nullptr);
        // Makes process() call render() for each span. The cast to the base's member pointer type
        // works because the object really is a Reader.
        savedSubProcess = currentSubProcess = static_cast<SubProcess>(&Reader::render);
    }
    void render(int)
    {
        for (int position : positions)
            values.push_back(in.getValue(position));
    }
    AudioInPin in;
    std::vector<int> positions;
    std::vector<float> values;
};

TEST(AudioPins, GetValueReadsOnlyInsideTheBlock)
{
    float samples[32];
    // Each value names its index and none is 0, so 0.0f can only mean that no sample was read.
    for (int i = 0; i < 32; ++i)
        samples[i] = static_cast<float>(i) + 0.5f;
    Reader r;
    r.positions = {3, -1, -7, 31, 32, 1000};
    r.setBuffer(0, samples);
    EventList ev;
    // Reader has no pin 9; the event only splits the block at 16. Each span reads all six
    // positions: 3 is absolute and gives 3.5 twice, negative ones read at the span's start (0.5,
    // then 16.5), and 32 and 1000 lie past the end and give 0.
    ev.midi(16, 9, {0x90});
    r.process(32, ev.head());
    // First span at position 0, final span at 16.
    EXPECT_EQ(r.values, (std::vector<float> {3.5f, 0.5f, 0.5f, 31.5f, 0.0f, 0.0f, 3.5f, 16.5f, 16.5f, 31.5f, 0.0f, 0.0f}));
    EXPECT_EQ(r.in.getValue(3), 0.0f) << "outside a block nothing is read";

    r.values.clear();
    r.setBuffer(0, nullptr);
    // Without events there is one span, so six values, all 0 for a null buffer even at positions
    // inside the block.
    r.process(32, nullptr);
    EXPECT_EQ(r.values, std::vector<float>(6, 0.0f));
}

TEST(MidiPins, SendGoesToTheHostWithThePosition)
{
    BoundPlugin b;
    const unsigned char bytes[] = {0x90, 0x3C, 0x64};
    // The expected calls list position, pin and byte count. -1 takes blockPosition, first 0 and
    // then 9, while the explicit 4 overrides the 9.
    b.p->midiOut.send(bytes, 3, -1);
    b.p->blockPosition = 9;
    b.p->midiOut.send(bytes, 2, -1);
    b.p->midiOut.send(bytes, 3, 4);
    const auto payloads = b.host.pinData(4);
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ(payloads[0], (std::vector<uint8_t> {0x90, 0x3C, 0x64}));
    EXPECT_EQ(b.p->finish(), (Strings {"sendPinData(0, 4, 3)", "sendPinData(9, 4, 2)", "sendPinData(4, 4, 3)"}));

    MidiOutPin out;
    EXPECT_EQ(out.getDatatype(), orvo::QZ_DATATYPE_MIDI);
    EXPECT_EQ(out.getDirection(), orvo::QZ_DIRECTION_OUT);
    EXPECT_EQ(MidiInPin {}.getDirection(), orvo::QZ_DIRECTION_IN);
}

} // namespace
