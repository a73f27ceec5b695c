// The module against the recording engine and the recording host: set-up, worker passes,
// MIDI decoding, the block walk and onSetPins.
#include "AllocationCounter.h"
#include "ModuleFixture.h"

#include <cmath>
#include <cstring>

namespace module_test {
namespace {

using Lines = std::vector<std::string>;

// The whole engine transcript of a plain open(): construction, four transport defaults, then the
// host's rate and block length. Tests compare against it exactly, so an added, missing or
// reordered call in open() fails them; the last two entries match the values the host answers by
// default.
const Lines kOpenSequence = {
    "Sfizz()", "tempo(0, 0.5)", "timeSignature(0, 4, 4)", "timePosition(0, 0, 0)", "playbackState(0, 0)",
    "setSampleRate(44100)", "setSamplesPerBlock(64)",
};

// ---- lifecycle ---------------------------------------------------------------------------

TEST_F(ModuleFixture, OpenSetsUpTheEngineInOrderAndASecondOpenChangesNothing)
{
    create();
    // Drops what create() asked of the host, so the list checked below holds only the queries made
    // by open().
    host.clearCalls();
    EXPECT_EQ(plugin->open(), orvo::QZ_OK);
    EXPECT_EQ(host.calls(), (Lines {"querySampleRate()", "queryBlockSize()"}));
    EXPECT_EQ(recording_engine::texts(), kOpenSequence);
    // Set-up has to run on the thread that calls open(); a call made from the worker would carry
    // another thread id.
    for (const auto& call : recording_engine::calls())
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.text;

    EXPECT_EQ(plugin->open(), orvo::QZ_OK);
    EXPECT_EQ(recording_engine::texts(), kOpenSequence);
    // Still two calls in total: the second open() returns QZ_OK without querying the host again.
    EXPECT_EQ(host.calls().size(), 2u);
}

// A refused query, or a value the engine cannot take, leaves the engine's own setting.
TEST_F(ModuleFixture, AFailedHostQueryLeavesTheEngineSetting)
{
    // `tail` is the last two engine calls. They are enough to tell which setters ran:
    // playbackState(0, 0) comes right before the setters, so one skipped setter moves it into the
    // tail and two skipped setters bring timePosition in as well.
    struct Case {
        const char* name;
        int32_t rateResult, sizeResult;
        float rate;
        int32_t size;
        Lines tail;
    };
    // The rows pin both ends of the accepted ranges: rates from 8000 to 768000 and block lengths
    // from 1 to 8192. Most rows pair a refused value with an accepted limit of the other one, as
    // 7999 with 8192, which also shows that the two settings are judged independently.
    const Case cases[] = {
        {"rate fails", orvo::QZ_FAIL, orvo::QZ_OK, 44100.0f, 64, {"playbackState(0, 0)", "setSamplesPerBlock(64)"}},
        {"size fails", orvo::QZ_OK, orvo::QZ_NOT_SUPPORTED, 44100.0f, 64, {"playbackState(0, 0)", "setSampleRate(44100)"}},
        {"both fail", orvo::QZ_FAIL, orvo::QZ_FAIL, 44100.0f, 64, {"timePosition(0, 0, 0)", "playbackState(0, 0)"}},
        {"rate too low", orvo::QZ_OK, orvo::QZ_OK, 7999.0f, 8192, {"playbackState(0, 0)", "setSamplesPerBlock(8192)"}},
        {"rate too high", orvo::QZ_OK, orvo::QZ_OK, 768001.0f, 1, {"playbackState(0, 0)", "setSamplesPerBlock(1)"}},
        {"rate not a number", orvo::QZ_OK, orvo::QZ_OK, std::nanf(""), 64, {"playbackState(0, 0)", "setSamplesPerBlock(64)"}},
        {"no block", orvo::QZ_OK, orvo::QZ_OK, 8000.0f, 0, {"playbackState(0, 0)", "setSampleRate(8000)"}},
        {"block too long", orvo::QZ_OK, orvo::QZ_OK, 768000.0f, 8193, {"playbackState(0, 0)", "setSampleRate(768000)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording_engine::clear();
        // The host's answers must be in place before open() asks for them. Each row needs a new
        // instance, because a repeated open() changes nothing.
        host.sampleRateResult = c.rateResult;
        host.blockSizeResult = c.sizeResult;
        host.sampleRate = c.rate;
        host.blockSize = c.size;
        create();
        EXPECT_EQ(plugin->open(), orvo::QZ_OK);
        const Lines calls = recording_engine::texts();
        // Guards the iterator arithmetic below: end() - 2 is undefined on a shorter list.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(Lines(calls.end() - 2, calls.end()), c.tail);
        releaseInstance();
    }
}

TEST_F(ModuleFixture, ReleaseWithoutOpenMakesNoEngineCall)
{
    create();
    releaseInstance();
    // Not even "Sfizz()" or "~Sfizz()" may appear: the engine is built by open(), not by create().
    // The two counts of 0 then show that release gave back both host references.
    EXPECT_TRUE(recording_engine::texts().empty());
    EXPECT_EQ(host.hostRefs(), 0);
    EXPECT_EQ(host.processorHostRefs(), 0);
}

TEST_F(ModuleFixture, ReleaseRightAfterOpenEndsTheWorkerWithoutAnEngineCall)
{
    // Repeated because the outcome depends on timing: the release may find the worker still
    // starting or already waiting. In either state the worker must end without touching the
    // engine.
    for (int i = 0; i < 20; ++i) {
        recording_engine::clear();
        createAndOpen();
        releaseInstance();
        Lines expected = kOpenSequence;
        // The destructor is the only addition to the open sequence, and it must already be
        // recorded when releaseInstance() returns.
        expected.push_back("~Sfizz()");
        ASSERT_EQ(recording_engine::texts(), expected);
    }
}

TEST_F(ModuleFixture, WithoutAWorkerTheInstancePlaysOnAndAppliesNoVoiceCount)
{
    // Raised before the instance exists, so no worker can have started. open() must still succeed,
    // since only the voice count and the oversampling factor depend on that thread.
    SamplePlayerSfz::failWorkerStartForTesting = true;
    create();
    EXPECT_EQ(plugin->open(), orvo::QZ_OK);
    sendWorkerValues(32, 2);
    EventList events;
    events.midi(0, SamplePlayerSfz::PIN_MIDI_IN, {0x90, 0x3C, 0x64});
    run(events);
    // Leaves time for a stray worker call to show up; without the pause the empty list below could
    // be read too early.
    settle();
    EXPECT_TRUE(recording_engine::texts(kWorkerCalls).empty());
    EXPECT_EQ(recording_engine::texts(kMidiCalls), (Lines {"noteOn(0, 60, 100)"}));
    // The recording engine fills a rendered block with 0.25, while a block that is silenced
    // instead holds 0.0. These tests use the two values to tell the cases apart.
    EXPECT_TRUE(all(left, 0.25f));
    EXPECT_TRUE(all(right, 0.25f));
}

// ---- worker ------------------------------------------------------------------------------

struct WorkerStep {
    // An empty optional means that the value is not sent in this step, which differs from sending
    // 0.
    std::optional<int> voices, factor;
    Lines calls; // the worker's engine calls this signal leads to
};

struct WorkerCase {
    const char* name;
    std::vector<WorkerStep> steps;
};

// The worker applies voice count and factor as a pair on each signal, without comparing them with
// the previous pair. A value that was not sent again keeps its last state, the factor starts at 0,
// and a count below 1 leads to no engine call at all.
TEST_F(ModuleFixture, WorkerAppliesEachSignalledPairAnew)
{
    // Example of a kept value, in the last row: factor 8 arrives while no voice count is known, so
    // nothing is applied. When 12 arrives later, the worker calls setNumVoices(12) and then
    // setOversamplingFactor(8).
    const WorkerCase cases[] = {
        {"32 and 2", {{32, 2, {"setNumVoices(32)", "setOversamplingFactor(2)"}}}},
        {"1 voice", {{1, std::nullopt, {"setNumVoices(1)", "setOversamplingFactor(0)"}}}},
        {"factor never sent", {{16, std::nullopt, {"setNumVoices(16)", "setOversamplingFactor(0)"}}}},
        {"0 voices", {{0, 4, {}}}},
        {"negative voices", {{-3, 4, {}}}},
        {"same count twice",
         {{8, 1, {"setNumVoices(8)", "setOversamplingFactor(1)"}},
          {8, std::nullopt, {"setNumVoices(8)", "setOversamplingFactor(1)"}}}},
        {"factor alone",
         {{24, 1, {"setNumVoices(24)", "setOversamplingFactor(1)"}},
          {std::nullopt, 4, {"setNumVoices(24)", "setOversamplingFactor(4)"}}}},
        {"factor alone before any voice count", {{std::nullopt, 8, {}}, {12, std::nullopt, {"setNumVoices(12)", "setOversamplingFactor(8)"}}}},
    };
    for (const WorkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        recording_engine::clear();
        createAndOpen();
        Lines expected;
        for (const WorkerStep& step : c.steps) {
            sendWorkerValues(step.voices, step.factor);
            // The transcript is not cleared between steps, so the expectation grows with it, and
            // its size is the total number of calls to wait for.
            expected.insert(expected.end(), step.calls.begin(), step.calls.end());
            // A step without calls offers nothing to wait for. The pause gives the worker time to
            // take this signal by itself before the next step sends new values.
            if (step.calls.empty())
                settle();
            else
                ASSERT_TRUE(waitForCount(kWorkerCalls, expected.size()));
        }
        // Waiting for a count cannot notice surplus calls; after this pause an extra one would be
        // in the transcript and break the comparison.
        settle();
        EXPECT_EQ(recording_engine::texts(kWorkerCalls), expected);
        for (const auto& call : recording_engine::calls()) {
            if (call.text.rfind("setNumVoices(", 0) == 0) {
                // The voice count must not be set on the thread that runs process(), which here is
                // the test's own.
                EXPECT_NE(call.thread, std::this_thread::get_id());
            }
        }
        releaseInstance();
    }
}

TEST_F(ModuleFixture, ValuesSentBeforeTheWorkerFirstWaitsAreApplied)
{
    // A value arriving in the very first block, while the worker may still be starting.
    for (int i = 0; i < 20; ++i) {
        recording_engine::clear();
        createAndOpen();
        // The counts run from 5 to 24, a different one in each round, so the call waited for can
        // only belong to this round's value.
        sendWorkerValues(5 + i, 2);
        ASSERT_TRUE(recording_engine::waitForCall("setNumVoices(" + std::to_string(5 + i) + ")"));
        // The factor follows the voice count as a second call; the instance is released only after
        // both have been made.
        ASSERT_TRUE(waitForCount(kWorkerCalls, 2));
        releaseInstance();
    }
}

TEST_F(ModuleFixture, AValueStoredBeforeAFailingEventStillReachesTheWorker)
{
    createAndOpen();
    recording_engine::clear();
    // The voice count is stored, then storing the name runs out of memory: onSetPins never
    // runs for the group, yet the worker must still get the value.
    EventList events;
    events.pinSetInt(0, SamplePlayerSfz::PIN_VOICE_COUNT, 12).pinSetText(0, SamplePlayerSfz::PIN_FILENAME, L"some-instrument.sfz");
    // The list is finished and its head taken before the failure is armed, so the next allocation
    // is one made inside process() and not one made by the test's event list.
    const orvo::QzEvent* head = events.head();
    allocation_counter::failNext();
    // The failure must stay inside process(): the caller sees no exception and gets a silent
    // block.
    EXPECT_NO_THROW(plugin->process(kBlock, head));
    ASSERT_TRUE(waitForCount(kWorkerCalls, 2));
    EXPECT_EQ(recording_engine::texts(kWorkerCalls), (Lines {"setNumVoices(12)", "setOversamplingFactor(0)"}));
    EXPECT_TRUE(recording_engine::texts({"loadSfzFile("}).empty());
    EXPECT_TRUE(all(left, 0.0f));

    // The failed group left no flag raised: a later streaming event loads nothing.
    EventList next;
    // A streaming event makes onSetPins run without setting a pin value, so a flag left over from
    // the failed name would cause a load here.
    next.streamingStart(0, SamplePlayerSfz::PIN_OUTPUT_L);
    run(next);
    EXPECT_TRUE(recording_engine::texts({"loadSfzFile("}).empty());
    EXPECT_TRUE(all(left, 0.25f));
}

// ---- MIDI decoding -----------------------------------------------------------------------

struct MidiCase {
    const char* name;
    std::vector<uint8_t> bytes; // the whole event data; dataSize is its size
    Lines calls;
};

// The low four bits of a channel message's status byte are ignored, so 0x9F decodes like 0x90. A
// message shorter than its kind needs is dropped whole, and data bytes are passed on without being
// limited to 127.
TEST_F(ModuleFixture, MidiMessagesBecomeEngineCallsWithTheEventOffset)
{
    // Pitch bend joins two 7-bit halves, low half first, and subtracts 8192. For {0xE0, 0x7F,
    // 0x7F} that is 127 + 127 * 128 - 8192 = 8191, and for {0xE0, 0x00, 0x40} it is 0 + 64 * 128 -
    // 8192 = 0.
    const MidiCase cases[] = {
        {"note-on", {0x90, 0x3C, 0x64}, {"noteOn(3, 60, 100)"}},
        {"note-on channel 16", {0x9F, 0x3C, 0x64}, {"noteOn(3, 60, 100)"}},
        {"note-on velocity 0 is a note-off", {0x90, 0x3C, 0x00}, {"noteOff(3, 60, 0)"}},
        {"note-off keeps its velocity", {0x80, 0x3C, 0x40}, {"noteOff(3, 60, 64)"}},
        {"velocity above 127 unchanged", {0x90, 0x3C, 0xFF}, {"noteOn(3, 60, 255)"}},
        {"control change", {0xB5, 0x07, 0x64}, {"cc(3, 7, 100)"}},
        {"channel pressure, two bytes", {0xD0, 0x50}, {"aftertouch(3, 80)"}},
        {"pitch bend centre", {0xE0, 0x00, 0x40}, {"pitchWheel(3, 0)"}},
        {"pitch bend top", {0xE0, 0x7F, 0x7F}, {"pitchWheel(3, 8191)"}},
        {"pitch bend bottom", {0xE0, 0x00, 0x00}, {"pitchWheel(3, -8192)"}},
        {"polyphonic pressure ignored", {0xA0, 0x3C, 0x20}, {}},
        {"program change ignored", {0xC0, 0x05}, {}},
        {"clock ignored", {0xF8}, {}},
        {"system exclusive ignored", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}, {}},
        {"no status byte", {0x3C, 0x64}, {}},
        {"empty", {}, {}},
        {"note-on of one byte", {0x90}, {}},
        {"note-on of two bytes", {0x90, 0x3C}, {}},
        {"note-off of two bytes", {0x80, 0x3C}, {}},
        {"control change of two bytes", {0xB0, 0x07}, {}},
        {"channel pressure of one byte", {0xD0}, {}},
        {"pitch bend of two bytes", {0xE0, 0x00}, {}},
    };
    createAndOpen();
    for (const MidiCase& c : cases) {
        SCOPED_TRACE(c.name);
        recording_engine::clear();
        // External data of exactly dataSize bytes, so a read past it is caught by ASan.
        orvo::QzEvent fields {};
        // An offset other than 0, so that a lost offset would show as a wrong first argument in
        // the engine call.
        fields.frameOffset = 3;
        fields.eventType = orvo::QZ_EVENT_MIDI;
        fields.pinIndex = SamplePlayerSfz::PIN_MIDI_IN;
        fields.dataSize = static_cast<int32_t>(c.bytes.size());
        EventList events;
        events.raw(fields, c.bytes);
        run(events);
        // The filter leaves out the block's renderBlock call, so an ignored message compares equal
        // to an empty list.
        EXPECT_EQ(recording_engine::texts(kMidiCalls), c.calls);
    }
}

// ---- the block walk ----------------------------------------------------------------------

TEST_F(ModuleFixture, WalkOfTheWorkedExample)
{
    createAndOpen();
    recording_engine::clear();
    EventList events;
    // Time 0 handles the graph start and the name, which is loaded when that group ends. Time 10
    // plays the note-on and stores the voice count, and the note-off listed after it keeps its own
    // offset 5. The event at 64 equals the block length and ends the walk, so neither it nor the
    // one at 70 reaches the engine.
    events.graphStart(0)
        .pinSetText(0, SamplePlayerSfz::PIN_FILENAME, L"/i/piano.sfz")
        .midi(10, SamplePlayerSfz::PIN_MIDI_IN, {0x90, 0x3C, 0x64})
        .pinSetInt(10, SamplePlayerSfz::PIN_VOICE_COUNT, 32)
        .midi(5, SamplePlayerSfz::PIN_MIDI_IN, {0x80, 0x3C, 0x00})
        .midi(64, SamplePlayerSfz::PIN_MIDI_IN, {0x90, 0x40, 0x64})
        .midi(70, SamplePlayerSfz::PIN_MIDI_IN, {0x80, 0x40, 0x00});
    run(events);

    // The note-off at 5 adds no notices of its own, because MIDI alone does not make onSetPins
    // run.
    EXPECT_EQ(host.calls(), (Lines {
                                "sendPinStreaming(0, 4, 1)", "sendPinStreaming(0, 5, 1)", // graph start
                                "resolveFullPath(/i/piano.sfz, 500)",
                                "sendPinStreaming(0, 4, 1)", "sendPinStreaming(0, 5, 1)", // onSetPins, group 1
                                "sendPinStreaming(0, 4, 1)", "sendPinStreaming(0, 5, 1)", // onSetPins, group 2
                            }));
    EXPECT_EQ(recording_engine::texts({"loadSfzFile(", "noteOn(", "noteOff(", "renderBlock("}),
              (Lines {"loadSfzFile(/i/piano.sfz)", "noteOn(10, 60, 100)", "noteOff(5, 60, 0)", "renderBlock(64, 1)"}));
    EXPECT_TRUE(all(left, 0.25f));
    EXPECT_TRUE(all(right, 0.25f));
    // The voice count is applied on the worker's thread at a time of its own, so it is waited for
    // and kept out of the ordered list above.
    ASSERT_TRUE(recording_engine::waitForCall("setNumVoices(32)"));
}

struct WalkCase {
    const char* name;
    int count;
    std::vector<std::pair<int, uint8_t>> notes; // (frameOffset, note) of note-on events, in list order
    Lines calls;                                // MIDI and render calls
};

// The end of the walk is a test for equality, not for "at or beyond". In a block of 64, an event
// at 70 is still dispatched when no event at 64 comes before it, whereas one at 64 also drops what
// follows it, even at smaller offsets. A block of 0 does not stop at its events at 0.
TEST_F(ModuleFixture, WalkStopsOnlyAtALaterHeadExactlyAtTheBlockLength)
{
    // In the last row the count is 2 * 64 - 1 = 127 frames, more than the 64 announced at open(),
    // so the engine is asked for 64 and then 63. The note at 70 keeps that offset and is sent
    // before the first piece.
    const WalkCase cases[] = {
        {"no events", kBlock, {}, {"renderBlock(64, 1)"}},
        {"first event at the block length", kBlock, {{64, 1}, {3, 2}}, {"renderBlock(64, 1)"}},
        {"beyond the length without a head at it", kBlock, {{3, 1}, {70, 2}}, {"noteOn(3, 1, 100)", "noteOn(70, 2, 100)", "renderBlock(64, 1)"}},
        {"stop skips later smaller offsets", kBlock, {{10, 1}, {64, 2}, {5, 3}}, {"noteOn(10, 1, 100)", "renderBlock(64, 1)"}},
        {"out of order keeps its own delay", kBlock, {{10, 1}, {5, 2}, {10, 3}}, {"noteOn(10, 1, 100)", "noteOn(5, 2, 100)", "noteOn(10, 3, 100)", "renderBlock(64, 1)"}},
        {"block of 0 dispatches all", 0, {{0, 1}, {5, 2}, {0, 3}}, {"noteOn(0, 1, 100)", "noteOn(5, 2, 100)", "noteOn(0, 3, 100)", "renderBlock(0, 1)"}},
        {"negative offset joins time 0", kBlock, {{-4, 1}}, {"noteOn(-4, 1, 100)", "renderBlock(64, 1)"}},
        {"longer than announced, in pieces", 2 * kBlock - 1, {{70, 1}}, {"noteOn(70, 1, 100)", "renderBlock(64, 1)", "renderBlock(63, 1)"}},
    };
    createAndOpen();
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        recording_engine::clear();
        EventList events;
        // The note number serves as the event's label: the expected calls show by it which events
        // were dispatched and in what order.
        for (const auto& [offset, note] : c.notes)
            events.midi(offset, SamplePlayerSfz::PIN_MIDI_IN, {0x90, note, 0x64});
        run(events, c.count);
        EXPECT_EQ(recording_engine::texts({"noteOn(", "renderBlock("}), c.calls);
        EXPECT_TRUE(host.calls().empty()); // MIDI alone runs no onSetPins
    }
}

// The event type alone leads to the decoder. An output pin, the unknown pin 99 and the negative
// pin -1 all have to work, so the pin index must not be used to filter or to look anything up for
// MIDI.
TEST_F(ModuleFixture, MidiReachesTheDecoderWhateverPinItNames)
{
    createAndOpen();
    recording_engine::clear();
    EventList events;
    events.midi(2, SamplePlayerSfz::PIN_OUTPUT_R, {0x90, 0x30, 0x10}).midi(4, 99, {0xB0, 0x01, 0x02}).midi(6, -1, {0xD0, 0x05});
    run(events);
    EXPECT_EQ(recording_engine::texts(kMidiCalls), (Lines {"noteOn(2, 48, 16)", "cc(4, 1, 2)", "aftertouch(6, 5)"}));
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(ModuleFixture, OnSetPinsRunsOncePerGroupWithAPinOrStreamingEvent)
{
    struct Case {
        const char* name;
        void (*build)(EventList&);
        Lines hostCalls;
    };
    // One run of onSetPins shows up as this pair of notices, so the number of pairs is the number
    // of runs. The graph start sends the same pair by itself, without a further run.
    const Lines twoNotices = {"sendPinStreaming(0, 4, 1)", "sendPinStreaming(0, 5, 1)"};
    // Voice count and factor are sent as 0 here, which leads to no engine call by the worker. An
    // event type the module does not know, such as 99, sends no notices.
    const Case cases[] = {
        {"graph start alone: first updates only",
         [](EventList& e) { e.graphStart(5); }, twoNotices},
        {"two pin values in one group",
         [](EventList& e) { e.pinSetInt(5, SamplePlayerSfz::PIN_VOICE_COUNT, 0).pinSetInt(5, SamplePlayerSfz::PIN_OVERSAMPLING, 0); },
         twoNotices},
        {"streaming start for any pin", [](EventList& e) { e.streamingStart(5, 3); }, twoNotices},
        {"streaming stop", [](EventList& e) { e.streamingStop(5, SamplePlayerSfz::PIN_OUTPUT_L); }, twoNotices},
        {"a value for the MIDI input", [](EventList& e) { e.pinSetInt(5, SamplePlayerSfz::PIN_MIDI_IN, 1); }, twoNotices},
        {"a value for no pin", [](EventList& e) { e.pinSetInt(5, 6, 1); }, twoNotices},
        {"two groups", [](EventList& e) { e.pinSetInt(5, 6, 1).pinSetInt(9, 6, 1); },
         {"sendPinStreaming(0, 4, 1)", "sendPinStreaming(0, 5, 1)", "sendPinStreaming(0, 4, 1)", "sendPinStreaming(0, 5, 1)"}},
        {"event type 99", [](EventList& e) { orvo::QzEvent f {}; f.eventType = 99; e.raw(f); }, {}},
    };
    createAndOpen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.clearCalls();
        EventList events;
        c.build(events);
        run(events);
        EXPECT_EQ(host.calls(), c.hostCalls);
    }
}

TEST_F(ModuleFixture, AMidiMessageInTheGroupReachesTheEngineBeforeTheLoad)
{
    createAndOpen();
    recording_engine::clear();
    EventList events;
    // Both events share offset 8 and the name is listed first, yet the note arrives first: MIDI is
    // passed on during the group, while the load waits for onSetPins at its end.
    events.pinSetText(8, SamplePlayerSfz::PIN_FILENAME, L"a.sfz").midi(8, SamplePlayerSfz::PIN_MIDI_IN, {0x90, 0x3C, 0x64});
    run(events);
    EXPECT_EQ(recording_engine::texts({"loadSfzFile(", "noteOn("}), (Lines {"noteOn(8, 60, 100)", "loadSfzFile(a.sfz)"}));
}

// ---- onSetPins and loading ---------------------------------------------------------------

TEST_F(ModuleFixture, FileNameIsResolvedLoadedThenBothOutputsNotified)
{
    createAndOpen();
    recording_engine::clear();
    // The load is parked while the transcript is read: resolve has happened, the notices not.
    recording_engine::holdNext("loadSfzFile");
    EventList events;
    events.pinSetText(0, SamplePlayerSfz::PIN_FILENAME, L"/s/a.sfz").pinSetInt(0, SamplePlayerSfz::PIN_VOICE_COUNT, 9);
    // The load blocks inside process(), so the block needs a thread of its own while the test
    // reads the transcript.
    std::thread audio([&] { run(events); });
    ASSERT_TRUE(recording_engine::waitHeld());
    EXPECT_EQ(host.calls(), (Lines {"resolveFullPath(/s/a.sfz, 500)"}));
    // Has to come before join(): the audio thread cannot finish its block while the load is held.
    recording_engine::releaseHeld();
    audio.join();
    EXPECT_EQ(host.calls(), (Lines {"resolveFullPath(/s/a.sfz, 500)", "sendPinStreaming(0, 4, 1)", "sendPinStreaming(0, 5, 1)"}));
    ASSERT_TRUE(waitForCount(kWorkerCalls, 2));
    // The voice count belongs to the same group as the name, but it is applied only after the
    // render: the worker leaves the engine alone until the block that carried the value is done
    // with it.
    EXPECT_EQ(recording_engine::texts({"loadSfzFile(", "setNumVoices(", "renderBlock("}),
              (Lines {"loadSfzFile(/s/a.sfz)", "renderBlock(64, 1)", "setNumVoices(9)"}));
}

TEST_F(ModuleFixture, LoadsWhatTheHostResolvedAsUtf8)
{
    struct Case {
        const char* name;
        std::wstring pinText;
        std::function<int32_t(const wchar_t*, int32_t, wchar_t*)> resolver; // null: the default
        Lines loads;
    };
    // Builds a resolver that writes `text` and returns `result`. It captures by value because the
    // lambda outlives the parameters, and it adds no terminator, so a row that wants one puts
    // L'\0' into its text.
    const auto answer = [](std::wstring text, int32_t result) {
        return [=](const wchar_t*, int32_t maxChars, wchar_t* out) {
            const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(maxChars));
            std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
            return result;
        };
    };
    // The result buffer has 500 places including the null: 499 characters still load, 500 without
    // a null are refused. U+00E9 becomes the bytes C3 A9 and U+1F3B9 becomes F0 9F 8E B9; where
    // wchar_t has 16 bits, the latter is a surrogate pair that must be joined first. An empty name
    // is still passed to the engine.
    const Case cases[] = {
        {"name as it is", L"x.sfz", nullptr, {"loadSfzFile(x.sfz)"}},
        {"empty name", L"", nullptr, {"loadSfzFile()"}},
        {"full path with accents", L"k.sfz", answer(std::wstring(L"/d/\u00e9t\u00e9/\U0001F3B9.sfz") + L'\0', orvo::QZ_OK),
         {"loadSfzFile(/d/\xc3\xa9t\xc3\xa9/\xf0\x9f\x8e\xb9.sfz)"}},
        {"host failure", L"k.sfz", answer(std::wstring(L"/ok.sfz") + L'\0', orvo::QZ_FAIL), {}},
        {"no null within 500 characters", L"k.sfz", answer(std::wstring(500, L'a'), orvo::QZ_OK), {}},
        {"null at the last place", L"k.sfz", answer(std::wstring(499, L'b') + L'\0', orvo::QZ_OK),
         {"loadSfzFile(" + std::string(499, 'b') + ")"}},
    };
    createAndOpen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording_engine::clear();
        host.resolver = c.resolver;
        EventList events;
        events.pinSetText(0, SamplePlayerSfz::PIN_FILENAME, c.pinText);
        run(events);
        EXPECT_EQ(recording_engine::texts({"loadSfzFile("}), c.loads);
        const Lines calls = host.calls();
        ASSERT_GE(calls.size(), 2u);
        // The notices go out even when the host refused the name or its answer was unusable. Only
        // the last two calls are compared, which leaves the resolve call in front of them out.
        EXPECT_EQ(Lines(calls.end() - 2, calls.end()), (Lines {"sendPinStreaming(0, 4, 1)", "sendPinStreaming(0, 5, 1)"}));
        EXPECT_TRUE(all(left, 0.25f)); // the block renders whatever the engine holds
        // Without this, the notices of an earlier row could satisfy the check on the last two
        // calls.
        host.clearCalls();
    }
}

TEST_F(ModuleFixture, TheSameNameInTwoBlocksLoadsTwice)
{
    createAndOpen();
    recording_engine::clear();
    // The module does not compare the name with the one already loaded, so sending it again
    // reloads the instrument.
    for (int i = 0; i < 2; ++i) {
        EventList events;
        events.pinSetText(0, SamplePlayerSfz::PIN_FILENAME, L"same.sfz");
        run(events);
    }
    EXPECT_EQ(recording_engine::texts({"loadSfzFile("}), (Lines {"loadSfzFile(same.sfz)", "loadSfzFile(same.sfz)"}));
}

TEST_F(ModuleFixture, AStreamingEventAloneNeitherWakesNorLoads)
{
    createAndOpen();
    // Gives the worker a usable voice count first. A wrong wake-up would then repeat
    // setNumVoices(8) and be seen, whereas without a count it would pass unnoticed.
    sendWorkerValues(8, 1);
    // Both calls must be over before the transcript is cleared, or a late one would look like a
    // call caused by the streaming event.
    ASSERT_TRUE(waitWorkerDone(2));
    recording_engine::clear();
    host.clearCalls();
    EventList events;
    events.streamingStart(0, SamplePlayerSfz::PIN_OUTPUT_L);
    run(events);
    settle();
    EXPECT_EQ(host.calls(), (Lines {"sendPinStreaming(0, 4, 1)", "sendPinStreaming(0, 5, 1)"}));
    EXPECT_EQ(recording_engine::texts(), (Lines {"renderBlock(64, 1)"}));
}

TEST_F(ModuleFixture, AThrowingLoadSilencesOnlyItsBlock)
{
    createAndOpen();
    recording_engine::clear();
    recording_engine::setLoadThrowsFor("bad.sfz");
    EventList events;
    events.midi(0, SamplePlayerSfz::PIN_MIDI_IN, {0x90, 0x3C, 0x64})
        .pinSetText(4, SamplePlayerSfz::PIN_FILENAME, L"bad.sfz")
        .midi(9, SamplePlayerSfz::PIN_MIDI_IN, {0x80, 0x3C, 0x00})
        .pinSetInt(12, SamplePlayerSfz::PIN_VOICE_COUNT, 3);
    run(events);
    // Silence is written in place of rendering: the expected engine calls below contain no
    // renderBlock.
    EXPECT_TRUE(all(left, 0.0f));
    EXPECT_TRUE(all(right, 0.0f));
    // The walk went on: the later note-off and pin value arrived, and notices were sent.
    EXPECT_EQ(recording_engine::texts({"noteOn(", "noteOff(", "loadSfzFile(", "renderBlock("}),
              (Lines {"noteOn(0, 60, 100)", "loadSfzFile(bad.sfz)", "noteOff(9, 60, 0)"}));
    // Five calls: one resolveFullPath for the name, two notices for the group at 4, where the load
    // threw, and two for the group at 12.
    EXPECT_EQ(host.calls().size(), 5u);
    // The worker must be finished with the engine before the next block, which is expected to
    // render and not to find the engine taken.
    ASSERT_TRUE(waitWorkerDone(2));

    // The next block has the engine and renders; a group without a name loads nothing.
    EventList next;
    // Any pin value makes onSetPins run. If the throwing load had left the name marked as new,
    // this group would try it a second time and the count of loads below would be 2.
    next.pinSetInt(0, SamplePlayerSfz::PIN_MIDI_IN, 2);
    run(next);
    EXPECT_TRUE(all(left, 0.25f));
    EXPECT_TRUE(all(right, 0.25f));
    EXPECT_EQ(recording_engine::texts({"loadSfzFile("}).size(), 1u);
}

TEST_F(ModuleFixture, NullEventListRendersTheWholeBlock)
{
    createAndOpen();
    recording_engine::clear();
    // A null list stands for a block without events; the full transcript shows that rendering is
    // the only engine call.
    plugin->process(kBlock, nullptr);
    EXPECT_EQ(recording_engine::texts(), (Lines {"renderBlock(64, 1)"}));
    EXPECT_TRUE(all(left, 0.25f));
    EXPECT_TRUE(all(right, 0.25f));
}

// ---- real time ---------------------------------------------------------------------------

TEST_F(ModuleFixture, ProcessAllocatesNothingWithOrWithoutTheEngine)
{
    // Recording a call stores text and so allocates. It is switched off for the host here and for
    // the engine below, or the counter would measure the test's own recorders.
    host.recording = false;
    createAndOpen();
    recording_engine::setRecording(false);
    // One block of each kind the audio thread meets, built in advance.
    std::vector<EventList> blocks(4);
    blocks[0].graphStart(0).midi(0, SamplePlayerSfz::PIN_MIDI_IN, {0x90, 0x3C, 0x64}).midi(9, SamplePlayerSfz::PIN_MIDI_IN, {0xB0, 0x40, 0x7F});
    blocks[1].pinSetInt(3, SamplePlayerSfz::PIN_VOICE_COUNT, 0).streamingStart(5, 2).midi(7, SamplePlayerSfz::PIN_MIDI_IN, {0xE0, 0x00, 0x50});
    blocks[2].midi(1, SamplePlayerSfz::PIN_MIDI_IN, {0xD0, 0x20}).midi(1, SamplePlayerSfz::PIN_MIDI_IN, {0x80, 0x3C, 0x00});
    // Taken once the lists are complete. The lists stay alive and unchanged to the end of the
    // test, so the counted loops reuse the same events and build nothing.
    const orvo::QzEvent* heads[4];
    for (int i = 0; i < 4; ++i)
        heads[i] = blocks[static_cast<std::size_t>(i)].head();
    // Two rounds of the four blocks, so that one-time allocations on first use fall outside the
    // count. The fourth block has an empty event list.
    for (int i = 0; i < 8; ++i) // warm-up
        plugin->process(kBlock, heads[i % 4]);

    allocation_counter::start();
    for (int i = 0; i < 400; ++i)
        plugin->process(kBlock, heads[i % 4]);
    EXPECT_EQ(allocation_counter::stop(), 0u) << "with the engine";

    // The worker holds the engine: the blocks keep their MIDI for later, still without allocating.
    recording_engine::holdNext("setNumVoices");
    EventList wake;
    wake.pinSetInt(0, SamplePlayerSfz::PIN_VOICE_COUNT, 4);
    plugin->process(kBlock, wake.head());
    // From here on the worker is parked inside setNumVoices and keeps the engine, so the counted
    // blocks below cannot obtain it.
    ASSERT_TRUE(recording_engine::waitHeld());
    allocation_counter::start();
    // One round of the four blocks carries 2 + 1 + 2 + 0 = 5 MIDI messages, so these 100 rounds
    // offer 500 of them while the engine is away.
    for (int i = 0; i < 400; ++i)
        plugin->process(kBlock, heads[i % 4]);
    EXPECT_EQ(allocation_counter::stop(), 0u) << "without the engine";
    recording_engine::releaseHeld();

    // The first block that gets the engine again replays the kept messages.
    std::fill(left.begin(), left.end(), kUntouched);
    allocation_counter::start();
    // The worker gives the engine back at a moment of its own, so several blocks may pass before
    // one renders. The limit of 1000 tries keeps the test from hanging if that never happens, and
    // the check after the loop then fails.
    for (int i = 0; i < 1000 && left[0] != 0.25f; ++i) {
        plugin->process(kBlock, nullptr);
        if (left[0] != 0.25f)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(allocation_counter::stop(), 0u) << "replay";
    EXPECT_EQ(left[0], 0.25f);
}

} // namespace
} // namespace module_test
