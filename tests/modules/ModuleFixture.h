// A SamplePlayerSfz built against the recording engine, created through the factory with a
// recording host, with two output buffers and helpers to run blocks.
#pragma once

#include "EventList.h"
#include "RecordingEngine.h"
#include "RecordingHost.h"
#include "SamplePlayerSfz.h"
#include "qz_sdk_common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace module_test {

using plinth::host::EventList;
using plinth::host::RecordingHost;

inline constexpr wchar_t kModuleId[] = L"Plinth Sample Player - SFZ";
inline constexpr int kBlock = 64;
inline constexpr float kUntouched = 7.0f; // what the buffers hold before a block

// Engine calls of the MIDI decoder.
inline const std::vector<std::string> kMidiCalls = {"noteOn(", "noteOff(", "cc(", "aftertouch(", "pitchWheel("};
// Engine calls of the worker.
inline const std::vector<std::string> kWorkerCalls = {"setNumVoices(", "setOversamplingFactor("};

inline orvo::IQzFactory2* factory()
{
    void* unknown = nullptr;
    EXPECT_EQ(QZ_GetFactory(&unknown), orvo::QZ_OK);
    void* f = nullptr;
    EXPECT_EQ(static_cast<orvo::IQzUnknown*>(unknown)->queryInterface(orvo::QZ_IID_FACTORY2, &f), orvo::QZ_OK);
    return static_cast<orvo::IQzFactory2*>(f);
}

class ModuleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        recording_engine::clear();
        host.sampleRate = 44100.0f;
        host.blockSize = kBlock;
    }

    void TearDown() override
    {
        recording_engine::releaseHeld();
        releaseInstance();
        SamplePlayerSfz::failWorkerStartForTesting = false;
    }

    // Creates the instance (bound to the host by the factory) and gives it its buffers.
    void create()
    {
        void* out = nullptr;
        ASSERT_EQ(factory()->createInstance(kModuleId, orvo::QZ_SUBTYPE_AUDIO, host.unknown(), &out), orvo::QZ_OK);
        ASSERT_NE(out, nullptr);
        plugin = static_cast<orvo::IQzPlugin2*>(out);
        ASSERT_EQ(plugin->setBuffer(SamplePlayerSfz::PIN_OUTPUT_L, left.data()), orvo::QZ_OK);
        ASSERT_EQ(plugin->setBuffer(SamplePlayerSfz::PIN_OUTPUT_R, right.data()), orvo::QZ_OK);
    }

    void createAndOpen()
    {
        create();
        ASSERT_EQ(plugin->open(), orvo::QZ_OK);
        host.clearCalls();
    }

    void releaseInstance()
    {
        if (plugin)
            plugin->release();
        plugin = nullptr;
    }

    // Runs one block; the buffers hold kUntouched before it.
    void run(EventList& events, int count = kBlock)
    {
        std::fill(left.begin(), left.end(), kUntouched);
        std::fill(right.begin(), right.end(), kUntouched);
        plugin->process(count, events.head());
        events.clear();
    }

    void runEmpty(int count = kBlock)
    {
        EventList none;
        run(none, count);
    }

    // Sends either or both integer pins in one group (which wakes the worker).
    void sendWorkerValues(std::optional<int> voices, std::optional<int> factor)
    {
        EventList events;
        if (voices)
            events.pinSetInt(0, SamplePlayerSfz::PIN_VOICE_COUNT, *voices);
        if (factor)
            events.pinSetInt(0, SamplePlayerSfz::PIN_OVERSAMPLING, *factor);
        run(events);
    }

    // Waits until the log holds at least `count` calls with one of the prefixes.
    static bool waitForCount(const std::vector<std::string>& prefixes, std::size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (recording_engine::texts(prefixes).size() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Waits until the worker has made `count` engine calls in all and left the engine.
    static bool waitWorkerDone(std::size_t count)
    {
        return waitForCount(kWorkerCalls, count) && recording_engine::waitIdle();
    }

    // Long enough for a worker that was signalled to have made its calls, had it any to make.
    static void settle() { std::this_thread::sleep_for(SamplePlayerSfz::kWorkerBackstop * 4); }

    static bool all(const std::vector<float>& buffer, float value, int count = kBlock)
    {
        return std::all_of(buffer.begin(), buffer.begin() + count, [&](float v) { return v == value; });
    }

    RecordingHost host;
    orvo::IQzPlugin2* plugin = nullptr;
    std::vector<float> left = std::vector<float>(kBlock * 2, kUntouched);
    std::vector<float> right = std::vector<float>(kBlock * 2, kUntouched);
};

} // namespace module_test
