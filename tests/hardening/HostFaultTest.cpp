// Hosts that fail the plug-in, through the built plug-in file: refused queries, missing
// interfaces, odd settings and calls out of order. No exception leaves a host call, no
// sample is not a number, and later blocks render.
#include "HardeningSupport.h"
#include "PluginLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

using namespace plinth::hardening;
using plinth::host::EventList;
using plinth::host::RecordingHost;

class HostFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("tone.wav", wavBytes(4800));
        good = widePath(dir.write("good.sfz", "<region> sample=tone.wav key=60\n"));
        std::string error;
        library = plinth::host::PluginLibrary::load(PLINTH_PLUGIN_FILE, error);
        ASSERT_TRUE(library) << error;
        host.recording = false;
    }

    // A block with every kind of event the module handles.
    EventList everything()
    {
        EventList e;
        e.graphStart(0).pinSetText(0, 1, good).pinSetInt(0, 2, 16).pinSetInt(0, 3, 2)
            .streamingStart(0, 4).midi(1, 0, {0x90, 60, 127}).midi(2, 0, {0xB0, 7, 127})
            .midi(3, 0, {0xE0, 0, 64}).midi(4, 0, {0xD0, 30}).streamingStop(5, 5);
        return e;
    }

    // Drives the instance through a few blocks of everything; answers whether every output
    // sample was a number.
    bool drive(Instance& plugin, int32_t count = Instance::kWholeBuffer)
    {
        bool finite = true;
        for (int block = 0; block < 4; ++block) {
            EventList events = everything();
            EXPECT_NO_THROW(plugin.process(events, count));
            bool f1 = true, f2 = true;
            peak(plugin.left, &f1);
            peak(plugin.right, &f2);
            finite = finite && f1 && f2;
        }
        return finite;
    }

    TempDir dir;
    std::wstring good;
    std::unique_ptr<plinth::host::PluginLibrary> library;
    RecordingHost host;
};

// Every query refused, every path lookup refused: silence, and the instrument loads
// once the host answers again.
TEST_F(HostFault, HostThatRefusesEverything)
{
    host.sampleRateResult = orvo::QZ_FAIL;
    host.blockSizeResult = orvo::QZ_FAIL;
    host.resolver = [](const wchar_t*, int32_t, wchar_t*) { return orvo::QZ_FAIL; };
    Instance plugin(library->factory(), host);
    ASSERT_TRUE(plugin.valid());
    EXPECT_TRUE(drive(plugin));
    EXPECT_EQ(plugin.play(60), 0.0f);

    host.resolver = nullptr;
    plugin.loadAndPlay(good, 1);
    EXPECT_GT(plugin.playUntilHeard(60), 0.01f);
}

// A lookup that fills the whole buffer without a terminator is not a path.
TEST_F(HostFault, PathLookupWithoutTerminator)
{
    Instance plugin(library->factory(), host);
    ASSERT_TRUE(plugin.valid());
    host.resolver = [](const wchar_t*, int32_t maxChars, wchar_t* out) {
        std::fill(out, out + maxChars, L'a');
        return orvo::QZ_OK;
    };
    EXPECT_NO_THROW(plugin.loadAndPlay(good));
    host.resolver = nullptr;
    EXPECT_GT(plugin.loadAndPlay(good), 0.01f);
}

// A host that offers neither interface (or one of them): setHost keeps null, and every
// later call that would reach the host is skipped instead of crashing.
TEST_F(HostFault, HostWithoutInterfaces)
{
    const struct {
        const char* name;
        bool offerHost, offerProcessorHost;
    } cases[] = {{"neither", false, false}, {"no host", false, true}, {"no processor host", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost h;
        h.recording = false;
        h.offerHost = c.offerHost;
        h.offerProcessorHost = c.offerProcessorHost;
        {
            Instance plugin(library->factory(), h);
            ASSERT_TRUE(plugin.valid());
            EXPECT_TRUE(drive(plugin));
            if (c.offerHost) {
                EXPECT_GT(plugin.playUntilHeard(60), 0.01f);
            }
        }
        EXPECT_EQ(h.hostRefs(), 0);
        EXPECT_EQ(h.processorHostRefs(), 0);
    }
}

// An instance made with createInstance2 whose host never calls setHost.
TEST_F(HostFault, InstanceNeverBound)
{
    void* object = nullptr;
    ASSERT_EQ(library->factory()->createInstance2(L"Plinth Sample Player - SFZ", orvo::QZ_SUBTYPE_AUDIO, &object), orvo::QZ_OK);
    auto* plugin = static_cast<orvo::IQzPlugin2*>(object);
    std::vector<float> left(256), right(256);
    plugin->setBuffer(4, left.data());
    plugin->setBuffer(5, right.data());
    EXPECT_NO_THROW(plugin->open());
    for (int block = 0; block < 3; ++block) {
        EventList events = everything();
        EXPECT_NO_THROW(plugin->process(256, events.head()));
    }
    EXPECT_EQ(plugin->release(), 0);
}

// Settings no host should send never reach the engine: it keeps its default rate and
// block size and plays. Blocks longer than the block size the host announced sound too.
TEST_F(HostFault, OddSampleRatesAndBlockSizes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float rate;
        int32_t blockSize;
    } cases[] = {{0.0f, 256}, {-48000.0f, 256}, {nan, 256}, {inf, 256}, {-inf, 256}, {1.0f, 256},
                 {7999.0f, 256}, {8000.0f, 256}, {768000.0f, 256}, {768001.0f, 256}, {1e9f, 256},
                 {48000.0f, 0}, {48000.0f, -1}, {48000.0f, 1}, {48000.0f, 100}, {48000.0f, 8192},
                 {48000.0f, 8193}, {48000.0f, 1 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << ", block size " << c.blockSize);
        RecordingHost h;
        h.recording = false;
        h.sampleRate = c.rate;
        h.blockSize = c.blockSize;
        Instance plugin(library->factory(), h, true, 256);
        ASSERT_TRUE(plugin.valid());
        EXPECT_TRUE(drive(plugin));
        plugin.loadAndPlay(good, 1);
        EXPECT_GT(plugin.playUntilHeard(60), 0.01f);
    }
}

// Calls out of the host's order: process before open, without buffers, with counts of 0
// and below, open twice, buffers for pins that do not take them.
TEST_F(HostFault, CallsOutOfOrder)
{
    {
        Instance plugin(library->factory(), host, false);
        ASSERT_TRUE(plugin.valid());
        EXPECT_TRUE(drive(plugin)) << "before open";
        EXPECT_NO_THROW(plugin.get()->open());
        plugin.loadAndPlay(good, 1);
        EXPECT_GT(plugin.playUntilHeard(60), 0.01f);
    }
    {
        void* object = nullptr;
        ASSERT_EQ(library->factory()->createInstance(L"Plinth Sample Player - SFZ", 0, host.unknown(), &object), orvo::QZ_OK);
        auto* plugin = static_cast<orvo::IQzPlugin2*>(object);
        EXPECT_NO_THROW(plugin->open());
        for (int32_t count : {256, 0, -1, -256}) {
            EventList events = everything();
            EXPECT_NO_THROW(plugin->process(count, events.head())) << "no buffers, count " << count;
        }
        plugin->release();
    }
    {
        Instance plugin(library->factory(), host);
        ASSERT_TRUE(plugin.valid());
        EXPECT_NO_THROW(plugin.get()->open());
        float spare[4] = {};
        for (int32_t pin : {-1, 0, 1, 2, 3, 6, 1000})
            EXPECT_NO_THROW(plugin.get()->setBuffer(pin, spare));
        plugin.left.assign(plugin.left.size(), 7.0f);
        for (int32_t count : {0, -1, -256}) {
            EventList events = everything();
            EXPECT_NO_THROW(plugin.process(events, count));
        }
        EXPECT_EQ(plugin.left[0], 7.0f) << "a block of no frames writes nothing";
        plugin.loadAndPlay(good, 1);
        EXPECT_GT(plugin.playUntilHeard(60), 0.01f);
    }
}

} // namespace
