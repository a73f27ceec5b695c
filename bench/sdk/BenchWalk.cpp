// Cost of one QzBase2 block walk: 64 frames, 8 events in 5 groups (pin values, MIDI,
// graph start), spans through the normal routine. Reported per block and per event.
#include "QzBase.h"
#include "QzPins.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

namespace {

// Audio thread only; owns its pins and its scratch output.
class Walker : public QzBase2 {
public:
    Walker()
    {
        // The indices are what the events' pinIndex refers to: the pin-set events below address 1
        // and 2.
        initializePin(0, midiIn, nullptr);
        initializePin(1, first, nullptr);
        initializePin(2, second, nullptr);
        initializePin(3, output, nullptr);
        savedSubProcess = currentSubProcess = static_cast<SubProcess>(&Walker::render);
    }
    using QzBase2::onMidiMessage;
    // Adding up the status bytes gives the callback a visible effect at little cost. An event of
    // size 0 is not read.
    void onMidiMessage(int, unsigned char* data, int size) override { midiBytes += size > 0 ? data[0] : 0; }
    void onSetPins() override { setPinsCalls += first.updated ? 1 : 0; }
    void render(int frames)
    {
        // Each span writes from blockPosition on, so position plus frames must stay within the 64
        // samples.
        for (int i = 0; i < frames; ++i)
            samples[blockPosition + i] = static_cast<float>(first.value);
    }

    MidiInPin midiIn;
    QzControlPin<int, 0, 8> first;
    QzControlPin<int, 0, 8> second;
    AudioOutPin output; // no host: its first update reaches only the plug-in
    std::array<float, 64> samples {};
    long midiBytes = 0;
    long setPinsCalls = 0;
};

// The byte list must fit into inlineData, and `size` should agree with its length, since the copy
// goes by the list alone.
orvo::QzEvent event(int offset, int type, int pin, int size, std::initializer_list<uint8_t> bytes)
{
    orvo::QzEvent e {};
    e.frameOffset = offset;
    e.eventType = type;
    e.pinIndex = pin;
    e.dataSize = size;
    std::memcpy(e.inlineData, bytes.begin(), bytes.size());
    return e;
}

void BM_QzBase2Walk64Frames8Events(benchmark::State& state)
{
    // The offsets 0, 8, 16, 32 and 48 form the five groups and cut the block into spans of 8, 8,
    // 16, 16 and 16 frames. Events are listed in ascending offset.
    std::array<orvo::QzEvent, 8> events = {
        event(0, orvo::QZ_EVENT_GRAPH_START, 0, 0, {}),
        event(0, orvo::QZ_EVENT_PIN_SET, 1, 4, {1, 0, 0, 0}),
        event(8, orvo::QZ_EVENT_MIDI, 0, 3, {0x90, 60, 100}),
        event(16, orvo::QZ_EVENT_PIN_SET, 2, 4, {2, 0, 0, 0}),
        event(16, orvo::QZ_EVENT_MIDI, 0, 3, {0x90, 64, 100}),
        event(32, orvo::QZ_EVENT_MIDI, 0, 3, {0x80, 60, 0}),
        event(48, orvo::QZ_EVENT_PIN_SET, 1, 4, {3, 0, 0, 0}),
        event(48, orvo::QZ_EVENT_MIDI, 0, 3, {0x80, 64, 0}),
    };
    // The links point into the array, so it must not be copied or moved afterwards. The last event
    // keeps the null `next` from its zero initialisation and ends the list.
    for (size_t i = 0; i + 1 < events.size(); ++i)
        events[i].next = &events[i + 1];

    // One walker serves all iterations, so its pin values and counters carry over from block to
    // block while the same events are replayed.
    Walker walker;
    for (auto _ : state) {
        walker.process(64, events.data());
        benchmark::DoNotOptimize(walker.samples.data());
        benchmark::ClobberMemory();
    }
    // Eight items per iteration make the reported item rate a rate of events, while the time per
    // iteration is the cost of a block.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 64.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QzBase2Walk64Frames8Events);

} // namespace
