// A plug-in file built on the SDK base classes, loaded as a host loads it: the four views
// of one object, their shared count, the host binding and the forwarding entries, seen only
// through the interface tables and the recording host's transcript.
#include "EventList.h"
#include "PluginLibrary.h"
#include "RecordingHost.h"
#include "qz_interfaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using plinth::host::EventList;
using plinth::host::PluginLibrary;
using plinth::host::RecordingHost;
using Strings = std::vector<std::string>;

constexpr const wchar_t* kProbe = L"Plinth SDK Probe";

// Each test loads the library afresh. Members are destroyed in reverse order, the host before the
// library, so a test has to release every reference it took before it ends.
class ProbeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        library = PluginLibrary::load(QZ_SDK_PROBE_PLUGIN, error);
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use factory
        // without checking it for null.
        ASSERT_NE(library, nullptr) << error;
        factory = library->factory();
        ASSERT_NE(factory, nullptr);
    }

    // Each successful query adds one reference that the caller must release. View has to match id,
    // because the void pointer holds the address of exactly that view and the static_cast adjusts
    // nothing. On a failed query the EXPECT records the error and the function still returns, with
    // null if the callee wrote nothing.
    template <class View>
    View* query(orvo::IQzUnknown* object, const orvo::QzGuid& id)
    {
        void* answer = nullptr;
        EXPECT_EQ(object->queryInterface(id, &answer), orvo::QZ_OK);
        return static_cast<View*>(answer);
    }

    std::unique_ptr<PluginLibrary> library;
    orvo::IQzFactory2* factory = nullptr;
    RecordingHost host;
};

TEST_F(ProbeFile, CreateInstanceBindsTheHostAndTheLastReleaseGivesBothBack)
{
    void* answer = nullptr;
    ASSERT_EQ(factory->createInstance(kProbe, orvo::QZ_SUBTYPE_AUDIO, host.unknown(), &answer), orvo::QZ_OK);
    auto* object = static_cast<orvo::IQzUnknown*>(answer);
    EXPECT_EQ(host.calls(), (Strings {"queryInterface(PROCESSOR_HOST)", "queryInterface(HOST)"}))
        << "the factory's cast reached setHost";
    // The plug-in holds one reference on each host interface it obtained from the single pointer
    // passed in.
    EXPECT_EQ(host.hostRefs(), 1);
    EXPECT_EQ(host.processorHostRefs(), 1);

    auto* plugin = query<orvo::IQzPlugin>(object, orvo::QZ_IID_PLUGIN);
    auto* unknown = query<orvo::IQzUnknown>(object, orvo::QZ_IID_UNKNOWN);
    auto* plugin2 = query<orvo::IQzPlugin2>(object, orvo::QZ_IID_PLUGIN2);
    // This query starts from the plugin view and the one for IQzPlugin2 below starts from the
    // legacy view, which shows that any view can lead to any other.
    auto* legacy = query<orvo::IQzLegacyInitialization>(plugin, orvo::QZ_IID_LEGACY_INITIALIZATION);
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(plugin));
    EXPECT_EQ(static_cast<void*>(plugin2), answer) << "the creation function hands out the IQzPlugin2 view";
    EXPECT_NE(static_cast<void*>(legacy), static_cast<void*>(plugin));
    EXPECT_NE(static_cast<void*>(legacy), static_cast<void*>(plugin2));
    EXPECT_EQ(query<orvo::IQzPlugin2>(legacy, orvo::QZ_IID_PLUGIN2), plugin2);

    // One count behind all views: 1 (creation) + 5 queries so far.
    EXPECT_EQ(legacy->addRef(), 7);
    EXPECT_EQ(plugin->addRef(), 8);
    // Starting from a non-null pointer proves that the refused query clears its output.
    void* none = plugin;
    constexpr orvo::QzGuid kLookAlike = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    EXPECT_EQ(plugin2->queryInterface(kLookAlike, &none), orvo::QZ_NOT_SUPPORTED);
    EXPECT_EQ(none, nullptr);
    // The count was 8 before the refused query, so 9 here means the refusal took no reference.
    EXPECT_EQ(plugin2->addRef(), 9);

    host.clearCalls();
    // The unknown pointer is left out because it equals plugin. Eight releases rotate through the
    // three views and take the count from 9 to 1, so a view with a count of its own would break
    // the sequence at once.
    orvo::IQzUnknown* views[] = {plugin, plugin2, legacy};
    int32_t count = 9;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(views[i % 3]->release(), --count);
    EXPECT_TRUE(host.calls().empty());
    // The ninth release is the last one, and only then does the host get its references back, in
    // the reverse of the order in which they were acquired.
    EXPECT_EQ(plugin2->release(), 0);
    EXPECT_EQ(host.calls(), (Strings {"release(HOST)", "release(PROCESSOR_HOST)"}));
    EXPECT_EQ(host.hostRefs(), 0);
    EXPECT_EQ(host.processorHostRefs(), 0);
}

TEST_F(ProbeFile, CreateInstance2LeavesBindingToTheHostThroughAnyView)
{
    for (int view = 0; view < 2; ++view) {
        SCOPED_TRACE(view == 0 ? "IQzPlugin2::setHost" : "IQzLegacyInitialization::setHost");
        void* answer = nullptr;
        ASSERT_EQ(factory->createInstance2(kProbe, orvo::QZ_SUBTYPE_AUDIO, &answer), orvo::QZ_OK);
        // The cast goes straight to IQzPlugin2, which is right only because the creation functions
        // hand out that view.
        auto* plugin2 = static_cast<orvo::IQzPlugin2*>(answer);
        // Creation without a host makes no host call. On the second pass this also depends on the
        // clearCalls at the end of the loop.
        EXPECT_TRUE(host.calls().empty());
        int32_t result = orvo::QZ_FAIL;
        if (view == 0) {
            result = plugin2->setHost(host.unknown());
        } else {
            auto* legacy = query<orvo::IQzLegacyInitialization>(plugin2, orvo::QZ_IID_LEGACY_INITIALIZATION);
            result = legacy->setHost(host.unknown());
            // The queried view holds its own reference. Without this release the plugin2 release
            // below would return 1 and the host would stay bound.
            legacy->release();
        }
        EXPECT_EQ(result, orvo::QZ_OK);
        EXPECT_EQ(host.calls(), (Strings {"queryInterface(PROCESSOR_HOST)", "queryInterface(HOST)"}));
        host.clearCalls();
        EXPECT_EQ(plugin2->release(), 0);
        EXPECT_EQ(host.calls(), (Strings {"release(HOST)", "release(PROCESSOR_HOST)"}));
        host.clearCalls();
    }
}

TEST_F(ProbeFile, BothProcessEntriesReachTheWalk)
{
    void* answer = nullptr;
    ASSERT_EQ(factory->createInstance(kProbe, orvo::QZ_SUBTYPE_AUDIO, host.unknown(), &answer), orvo::QZ_OK);
    auto* plugin2 = static_cast<orvo::IQzPlugin2*>(answer);
    auto* plugin = query<orvo::IQzPlugin>(plugin2, orvo::QZ_IID_PLUGIN);
    float samples[16] = {};
    EXPECT_EQ(plugin->setBuffer(0, samples), orvo::QZ_OK);
    // The probe registers pins 0 to 2, so 3 is the first index out of range.
    EXPECT_EQ(plugin2->setBuffer(3, samples), orvo::QZ_FAIL);
    EXPECT_EQ(plugin->open(), orvo::QZ_OK);
    EXPECT_EQ(plugin2->open(), orvo::QZ_OK);
    EXPECT_EQ(plugin->receiveMessageFromGui(1, 2, nullptr), orvo::QZ_OK);
    host.clearCalls();

    EventList ev;
    ev.graphStart(4).midi(8, 1, {0x90, 0x40, 0x7F});
    // The older entry takes a non-const event pointer, hence the cast. The same list is passed
    // again through plugin2, so the expected transcript holds only if the first walk leaves the
    // events as they were.
    plugin->process(16, const_cast<orvo::QzEvent*>(ev.head()));
    plugin2->process(16, ev.head());
    // Output pin 0 starts streaming at frame 4, where the graph start lies, and the three MIDI
    // bytes leave on pin 2 at frame 8, the offset at which they arrived on pin 1.
    const Strings oneBlock = {"sendPinStreaming(4, 0, 1)", "sendPinData(8, 2, 3)"};
    Strings expected = oneBlock;
    expected.insert(expected.end(), oneBlock.begin(), oneBlock.end());
    EXPECT_EQ(host.calls(), expected);
    // One message per process call. The ASSERT guards the index in the next line.
    ASSERT_EQ(host.pinData(2).size(), 2u);
    EXPECT_EQ(host.pinData(2)[1], (std::vector<uint8_t> {0x90, 0x40, 0x7F}));

    plugin->release();
    EXPECT_EQ(plugin2->release(), 0);
}

} // namespace
