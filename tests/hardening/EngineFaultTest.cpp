// The module built against an engine whose members throw (throwing_engine/): whichever
// engine call that may throw fails (the members our header does not declare noexcept), no
// exception leaves a call the host makes, and once the engine behaves again later blocks
// render. The module's sources are linked into this binary.
#include "EventList.h"
#include "RecordingHost.h"
#include "SamplePlayerSfz.h"
#include "ThrowingEngine.h"
#include "qz_sdk_common.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using plinth::host::EventList;
using plinth::host::RecordingHost;

constexpr int32_t kFrames = 64;

orvo::IQzFactory2* factory()
{
    void* unknown = nullptr;
    if (QZ_GetFactory(&unknown) != orvo::QZ_OK || !unknown)
        return nullptr;
    void* f = nullptr;
    static_cast<orvo::IQzUnknown*>(unknown)->queryInterface(orvo::QZ_IID_FACTORY2, &f);
    return static_cast<orvo::IQzFactory2*>(f);
}

// A block with every kind of engine work: a file load, the worker's values, and MIDI.
EventList everything()
{
    EventList e;
    e.pinSetText(0, 1, L"any.sfz").pinSetInt(0, 2, 32).pinSetInt(0, 3, 2)
        .midi(1, 0, {0x90, 60, 100}).midi(2, 0, {0x80, 61, 0}).midi(3, 0, {0xB0, 1, 64})
        .midi(4, 0, {0xD0, 20}).midi(5, 0, {0xE0, 0, 80});
    return e;
}

bool waitFor(const std::string& member, int calls)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (throwing_engine::callsOf(member) < calls && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return throwing_engine::callsOf(member) >= calls;
}

class EngineFault : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { throwing_engine::reset(); }
    void TearDown() override { throwing_engine::reset(); }
};

TEST_P(EngineFault, NoExceptionLeavesTheHostCallsAndLaterBlocksRender)
{
    const std::string member = GetParam();
    RecordingHost host;
    host.recording = false;
    host.blockSize = kFrames;
    std::vector<float> left(kFrames), right(kFrames);
    orvo::IQzFactory2* f = factory();
    ASSERT_NE(f, nullptr);

    throwing_engine::throwFrom(member);
    void* object = nullptr;
    ASSERT_EQ(f->createInstance(L"Plinth Sample Player - SFZ", orvo::QZ_SUBTYPE_AUDIO, host.unknown(), &object), orvo::QZ_OK);
    auto* plugin = static_cast<orvo::IQzPlugin2*>(object);
    plugin->setBuffer(4, left.data());
    plugin->setBuffer(5, right.data());
    EXPECT_NO_THROW(plugin->open());
    for (int block = 0; block < 4; ++block) {
        EventList events = everything();
        EXPECT_NO_THROW(plugin->process(kFrames, events.head())) << "block " << block;
    }
    const bool hasEngine = member != "Sfizz";
    if (hasEngine && throwing_engine::callsOf("setNumVoices") > 0)
        waitFor("setNumVoices", 1);

    throwing_engine::throwFrom("");
    for (int block = 0; block < 3; ++block) {
        left.assign(kFrames, 0.0f);
        EventList events = everything();
        EXPECT_NO_THROW(plugin->process(kFrames, events.head())) << "after the fault, block " << block;
    }
    // A block finds the engine busy while the worker applies the values it was sent; it
    // renders silence then. Empty blocks reach the engine again soon.
    for (int block = 0; block < 200 && left[kFrames - 1] != throwing_engine::kRenderValue; ++block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NO_THROW(plugin->process(kFrames, nullptr));
    }
    if (hasEngine) {
        EXPECT_EQ(left[kFrames - 1], throwing_engine::kRenderValue) << "the engine renders again";
    } else {
        EXPECT_EQ(left[kFrames - 1], 0.0f) << "no engine: silence";
    }
    int32_t count = -1;
    EXPECT_NO_THROW(count = plugin->release());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(host.hostRefs(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hardening, EngineFault,
                         ::testing::Values("Sfizz", "timeSignature", "timePosition", "playbackState", "loadSfzFile"),
                         [](const auto& info) { return std::string(info.param); });

// The worker cannot be started: open still answers, and the instance plays on.
TEST(EngineFaultWorker, WorkerThatCannotStart)
{
    throwing_engine::reset();
    SamplePlayerSfz::failWorkerStartForTesting = true;
    RecordingHost host;
    host.recording = false;
    std::vector<float> left(kFrames), right(kFrames);
    void* object = nullptr;
    ASSERT_EQ(factory()->createInstance(L"Plinth Sample Player - SFZ", 0, host.unknown(), &object), orvo::QZ_OK);
    auto* plugin = static_cast<orvo::IQzPlugin2*>(object);
    plugin->setBuffer(4, left.data());
    plugin->setBuffer(5, right.data());
    int32_t result = -1;
    EXPECT_NO_THROW(result = plugin->open());
    SamplePlayerSfz::failWorkerStartForTesting = false;
    EXPECT_EQ(result, orvo::QZ_OK);
    EventList events = everything();
    EXPECT_NO_THROW(plugin->process(kFrames, events.head()));
    EXPECT_EQ(left[0], throwing_engine::kRenderValue);
    EXPECT_EQ(plugin->release(), 0);
}

} // namespace
