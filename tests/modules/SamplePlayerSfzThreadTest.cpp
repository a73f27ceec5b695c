// The module's threads: blocks that find the engine taken by the worker, release while the
// worker is inside an engine call, overlapping process calls, and a stress run of
// voice-count values sent while rendering.
#include "ModuleFixture.h"

#include <atomic>

namespace module_test {
namespace {

using Lines = std::vector<std::string>;

class ThreadFixture : public ModuleFixture {
protected:
    // Parks the worker inside setNumVoices, where it holds the engine.
    void parkWorker(int voices)
    {
        recording_engine::holdNext("setNumVoices");
        sendWorkerValues(voices, 1);
        ASSERT_TRUE(recording_engine::waitHeld());
        host.clearCalls();
    }
};

TEST_F(ThreadFixture, BlocksWithoutTheEngineAreSilentAndReplayedInOrder)
{
    createAndOpen();
    parkWorker(8);
    recording_engine::clear();

    EventList events;
    events.midi(0, SamplePlayerSfz::PIN_MIDI_IN, {0x90, 0x3C, 0x64})
        .pinSetText(5, SamplePlayerSfz::PIN_FILENAME, L"first.sfz")
        .midi(9, SamplePlayerSfz::PIN_MIDI_IN, {0xE0, 0x00, 0x50})
        .midi(9, SamplePlayerSfz::PIN_MIDI_IN, {0xC0, 0x01});
    run(events);
    EXPECT_TRUE(all(left, 0.0f));
    EXPECT_TRUE(all(right, 0.0f));
    EventList second;
    second.midi(1, SamplePlayerSfz::PIN_MIDI_IN, {0x80, 0x3C, 0x00}).pinSetText(2, SamplePlayerSfz::PIN_FILENAME, L"second.sfz");
    run(second);
    EXPECT_TRUE(all(left, 0.0f));
    EXPECT_TRUE(recording_engine::texts().empty()); // nothing reached the engine
    EXPECT_EQ(host.calls().size(), 6u);             // but the host saw both blocks' calls

    recording_engine::releaseHeld();
    ASSERT_TRUE(waitWorkerDone(1)); // setOversamplingFactor; the parked call was cleared
    recording_engine::clear();

    EventList third;
    third.midi(7, SamplePlayerSfz::PIN_MIDI_IN, {0x90, 0x40, 0x64});
    run(third);
    EXPECT_EQ(recording_engine::texts(), (Lines {"noteOn(0, 60, 100)", "pitchWheel(0, 2048)", "noteOff(0, 60, 0)",
                                                 "loadSfzFile(second.sfz)", "noteOn(7, 64, 100)", "renderBlock(64, 1)"}));
    EXPECT_TRUE(all(left, 0.25f));
    for (const auto& call : recording_engine::calls())
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.text;
    EXPECT_FALSE(recording_engine::overlapSeen());
}

TEST_F(ThreadFixture, ABusyEngineNeverLosesANoteOff)
{
    createAndOpen();
    parkWorker(8);
    recording_engine::clear();
    // More note-ons than the replay store holds, then the releases.
    for (int block = 0; block < 12; ++block) {
        EventList events;
        for (int i = 0; i < 100; ++i)
            events.midi(i % kBlock, SamplePlayerSfz::PIN_MIDI_IN, {0x90, static_cast<uint8_t>(i), 0x64});
        run(events);
    }
    EventList releases;
    for (int note = 0; note < 100; ++note)
        releases.midi(3, SamplePlayerSfz::PIN_MIDI_IN, {0x80, static_cast<uint8_t>(note), 0x00});
    run(releases);
    recording_engine::releaseHeld();
    ASSERT_TRUE(waitWorkerDone(1)); // setOversamplingFactor; the parked call was cleared
    recording_engine::clear();
    runEmpty();

    const Lines offs = recording_engine::texts({"noteOff("});
    ASSERT_EQ(offs.size(), 100u);
    for (int note = 0; note < 100; ++note)
        EXPECT_EQ(offs[static_cast<std::size_t>(note)], "noteOff(0, " + std::to_string(note) + ", 0)");
    // The store kept as many messages as it holds, the releases last.
    const Lines calls = recording_engine::texts(kMidiCalls);
    EXPECT_EQ(calls.size(), 1024u); // the store's capacity
    EXPECT_EQ(calls.back(), "noteOff(0, 99, 0)");
}

TEST_F(ThreadFixture, ReleaseWaitsForTheWorkersEngineCall)
{
    createAndOpen();
    parkWorker(32);
    std::atomic<bool> released {false};
    std::thread host([&] {
        releaseInstance();
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released);
    recording_engine::releaseHeld();
    host.join();
    const Lines calls = recording_engine::texts();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(Lines(calls.end() - 3, calls.end()), (Lines {"setNumVoices(32)", "setOversamplingFactor(1)", "~Sfizz()"}));
    EXPECT_FALSE(recording_engine::overlapSeen());
}

TEST_F(ThreadFixture, AnOverlappingProcessCallWritesSilenceAndKeepsOffTheEngine)
{
    createAndOpen();
    recording_engine::clear();
    recording_engine::holdNext("renderBlock");
    std::thread first([&] { plugin->process(kBlock, nullptr); });
    ASSERT_TRUE(recording_engine::waitHeld());

    std::fill(left.begin(), left.end(), kUntouched);
    std::fill(right.begin(), right.end(), kUntouched);
    EventList events;
    events.midi(0, SamplePlayerSfz::PIN_MIDI_IN, {0x90, 0x3C, 0x64}).pinSetText(1, SamplePlayerSfz::PIN_FILENAME, L"x.sfz");
    std::thread second([&] { plugin->process(16, events.head()); });
    second.join();
    EXPECT_TRUE(all(left, 0.0f, 16));
    EXPECT_EQ(left[16], kUntouched);
    EXPECT_TRUE(all(right, 0.0f, 16));
    EXPECT_EQ(right[16], kUntouched);
    EXPECT_EQ(recording_engine::texts(), (Lines {"renderBlock(64, 1)"}));

    std::thread third([&] { plugin->process(0, nullptr); }); // busy with 0 frames: nothing written
    third.join();
    EXPECT_EQ(left[0], 0.0f);

    recording_engine::releaseHeld();
    first.join();
    EXPECT_FALSE(recording_engine::overlapSeen());
}

TEST_F(ThreadFixture, StressTheLastVoiceCountSentIsApplied)
{
    constexpr int kBlocks = 4000;
    createAndOpen();
    recording_engine::setRecordRenders(false);
    int lastSent = 0;
    int notes = 0; // note-on and note-off pairs sent
    for (int block = 0; block < kBlocks; ++block) {
        EventList events;
        lastSent = block + 1;
        events.pinSetInt(block % kBlock, SamplePlayerSfz::PIN_VOICE_COUNT, lastSent);
        if (block % 7 == 0)
            events.pinSetInt(block % kBlock, SamplePlayerSfz::PIN_OVERSAMPLING, 1 << (block % 4));
        events.midi(kBlock - 1, SamplePlayerSfz::PIN_MIDI_IN, {0x90, 0x3C, 0x64});
        events.midi(kBlock - 1, SamplePlayerSfz::PIN_MIDI_IN, {0x80, 0x3C, 0x00});
        ++notes;
        run(events);
    }
    const std::string last = "setNumVoices(" + std::to_string(lastSent) + ")";
    ASSERT_TRUE(recording_engine::waitForCall(last));
    // The first block that gets the engine again replays what the last busy blocks kept.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (runEmpty(); left[0] != 0.25f; runEmpty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const Lines voices = recording_engine::texts({"setNumVoices("});
    EXPECT_EQ(voices.back(), last);
    int previous = 0;
    for (const std::string& v : voices) { // applied in the order sent, none from the future
        const int n = std::stoi(v.substr(13));
        EXPECT_GE(n, previous);
        previous = n;
    }
    // Blocks back to back keep the worker busy, so many find the engine taken and the replay
    // store may run full: note-ons may go, but the note always ends released.
    const Lines midi = recording_engine::texts({"noteOn(", "noteOff("});
    ASSERT_FALSE(midi.empty());
    EXPECT_EQ(midi.back().rfind("noteOff(", 0), 0u) << midi.back();
    EXPECT_LE(recording_engine::texts({"noteOn("}).size(), static_cast<std::size_t>(notes));
    EXPECT_LE(recording_engine::texts({"noteOff("}).size(), static_cast<std::size_t>(notes));
    for (const auto& call : recording_engine::calls()) {
        const bool worker = call.text.rfind("setNumVoices(", 0) == 0 || call.text.rfind("setOversamplingFactor(", 0) == 0;
        EXPECT_EQ(worker, call.thread != std::this_thread::get_id()) << call.text;
    }
    EXPECT_FALSE(recording_engine::overlapSeen());
}

} // namespace
} // namespace module_test
