// Fuzzes the SDK's two block walks (QzBase and QzBase2) with any event lists: a probe
// plug-in renders each span into an output buffer of exactly the block's length and
// reads its audio input the same way, so a span outside the block is an over-run that
// AddressSanitizer reports; no sample may be rendered twice in one block, and MIDI
// handed to onMidiMessage must lie inside the event's data.
#include "FuzzInput.h"

#include <QzBase.h>
#include <QzPins.h>
#include <qz_host.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using plinth::fuzz::FuzzInput;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken contract: %s\n", what);
        std::abort();
    }
}

// A host that answers everything; the probe calls it for streaming notices and sleep.
// Fuzzer thread; owns nothing.
class QuietHost final : public IQzHost {
public:
    int32_t queryInterface(const orvo::QzGuid& iid, void** result) override
    {
        *result = iid == orvo::QZ_IID_HOST ? static_cast<IQzHost*>(this) : nullptr;
        return *result ? orvo::QZ_OK : orvo::QZ_NOT_SUPPORTED;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t sendPinData(int32_t, int32_t, int32_t size, const void* data) override
    {
        volatile uint8_t sink = 0;
        for (int32_t i = 0; i < size; ++i)
            sink = sink ^ static_cast<const uint8_t*>(data)[i];
        return orvo::QZ_OK;
    }
    int32_t sendPinStreaming(int32_t, int32_t, int32_t) override { return orvo::QZ_OK; }
    int32_t requestSleep() override { return orvo::QZ_OK; }
    int32_t unusedSlot7() override { return 0; }
    int32_t queryBlockSize(int32_t* size) override { *size = blockSize; return orvo::QZ_OK; }
    int32_t querySampleRate(float* rate) override { *rate = 48000.0f; return orvo::QZ_OK; }
    int32_t unusedSlot10() override { return 0; }
    int32_t unusedSlot11() override { return 0; }
    int32_t unusedSlot12() override { return 0; }
    int32_t unusedSlot13() override { return 0; }
    int32_t unusedSlot14() override { return 0; }
    int32_t unusedSlot15() override { return 0; }
    int32_t unusedSlot16() override { return 0; }
    int32_t unusedSlot17() override { return 0; }
    int32_t resolveFullPath(const wchar_t*, int32_t, wchar_t* out) override { *out = 0; return orvo::QZ_OK; }
    int32_t blockSize = 64;
};

// What the probe checks in every block, whichever base it is built on. Audio (fuzzer)
// thread; borrows the block's events for the block.
struct BlockCheck {
    std::vector<uint8_t> rendered; // per sample of the block: rendered already
    const orvo::QzEvent* events = nullptr;

    void begin(int count, const orvo::QzEvent* list)
    {
        rendered.assign(static_cast<size_t>(count > 0 ? count : 0), 0);
        events = list;
    }
    void span(int first, int frames, float* out, AudioInPin& in)
    {
        check(frames >= 0 && first >= 0 && static_cast<size_t>(first) + frames <= rendered.size(), "span inside the block");
        for (int i = first; i < first + frames; ++i) {
            check(!rendered[i], "no sample rendered twice");
            rendered[i] = 1;
            if (out)
                out[i] = in.buffer ? in.buffer[i] : 0.0f;
        }
        (void)in.getValue(first);
        (void)in.getValue(first + frames);
    }
    void midi(const unsigned char* data, int size)
    {
        // The bytes must be one event's data: inside its inline bytes or its external data.
        for (const orvo::QzEvent* e = events; e; e = e->next) {
            const auto* base = static_cast<const unsigned char*>(orvo::eventData(e));
            if (data == base) {
                check(size == e->dataSize, "MIDI size is the event's");
                return;
            }
        }
        check(false, "MIDI data belong to an event of the block");
    }
};

// A plug-in with one pin of each kind. Fuzzer thread; owns its pins, borrows the buffers.
template <class Base>
class Probe : public Base {
public:
    Probe()
    {
        QzPinBase* pins[] = {&midiIn, &text, &number, &audioIn, &audioOut, &midiOut};
        for (int i = 0; i < 6; ++i)
            this->initializePin(i, *pins[i], nullptr);
    }
    using Base::onMidiMessage;
    void onMidiMessage(int, const unsigned char* data, int size) override
    {
        checker.midi(data, size);
        if (size >= 1 && data[0] == 0xF8)
            midiOut.send(data, 1, -1);
    }
    void onSetPins() override
    {
        if (number.updated)
            Base::setSleep((number.value & 1) != 0);
        if (text.updated && !text.value.empty())
            audioOut.setStreaming(text.value[0] & 1, -1);
    }

    MidiInPin midiIn;
    StringInPin text;
    QzControlPin<int, 0, 8> number;
    AudioInPin audioIn;
    AudioOutPin audioOut;
    MidiOutPin midiOut;
    BlockCheck checker;
};

class Probe1 : public Probe<QzBase> {
public:
    Probe1() { setSubProcess(static_cast<QzBase::SubProcess>(&Probe1::render)); }
    void process(int32_t count, const orvo::QzEvent* events) override
    {
        checker.begin(count, events);
        QzBase::process(count, events);
    }
    void render(int offset, int frames) { checker.span(offset, frames, audioOut.buffer, audioIn); }
};

class Probe2 : public Probe<QzBase2> {
public:
    Probe2()
    {
        savedSubProcess = static_cast<QzBase2::SubProcess>(&Probe2::render);
        currentSubProcess = savedSubProcess;
    }
    void process(int32_t count, const orvo::QzEvent* events) override
    {
        checker.begin(count, events);
        QzBase2::process(count, events);
    }
    void render(int frames) { checker.span(blockPosition, frames, audioOut.buffer, audioIn); }
};

int32_t pick(FuzzInput& in, std::initializer_list<int32_t> table)
{
    return table.begin()[in.byte() % table.size()];
}

template <class P>
void drive(FuzzInput& in, QuietHost& host)
{
    P& probe = *new P; // ends with its last release
    probe.setHost(&host);
    const int32_t length = 1 + in.byte() % 200;
    host.blockSize = length;
    std::unique_ptr<float[]> input(new float[length]()), output(new float[length]());
    probe.setBuffer(3, input.get());
    probe.setBuffer(4, output.get());
    probe.open();
    for (int blocks = 0; blocks < 32 && !in.empty(); ++blocks) {
        const int32_t count = in.flag() ? length : static_cast<int32_t>(in.byte() % (length + 1));
        std::vector<std::unique_ptr<orvo::QzEvent>> events;
        std::vector<std::unique_ptr<uint8_t[]>> data;
        const int n = in.byte() % 10;
        for (int i = 0; i < n && !in.empty(); ++i) {
            auto e = std::make_unique<orvo::QzEvent>();
            std::memset(e.get(), 0, sizeof *e);
            const uint8_t o = in.byte();
            e->frameOffset = o < 0xF0 ? o % (count + 2) : pick(in, {-1, INT_MIN, INT_MAX, count, count + 1});
            e->eventType = 100 + in.byte() % 6;
            e->pinIndex = static_cast<int32_t>(in.byte() % 8) - 1;
            const uint8_t d = in.byte();
            auto bytes = in.bytes(d % 16);
            if (d & 0x80) {
                auto buf = std::make_unique<uint8_t[]>(bytes.size());
                std::memcpy(buf.get(), bytes.data(), bytes.size());
                e->externalData = buf.get();
                data.push_back(std::move(buf));
                e->dataSize = static_cast<int32_t>(bytes.size());
            } else {
                std::memcpy(e->inlineData, bytes.data(), std::min<size_t>(bytes.size(), 8));
                e->dataSize = static_cast<int32_t>(std::min<size_t>(bytes.size(), 8));
            }
            events.push_back(std::move(e));
        }
        for (size_t i = 0; i + 1 < events.size(); ++i)
            events[i]->next = events[i + 1].get();
        probe.process(count, events.empty() ? nullptr : events.front().get());
    }
    check(probe.release() == 0, "the last release answers 0");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    QuietHost host;
    if (in.flag())
        drive<Probe2>(in, host);
    else
        drive<Probe1>(in, host);
    return 0;
}
