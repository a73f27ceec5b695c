// The host library that the ABI tests and tools rely on: the recording host's answers and
// transcript, and the event lists it builds.
#include "EventList.h"
#include "RecordingHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using plinth::host::EventList;
using plinth::host::RecordingHost;
using Calls = std::vector<std::string>;

// Drives the recording host through its interfaces and compares the transcript, the stored pin
// data and the two reference counts with exact expectations, then does the same with its settings
// changed to refuse, fail or stay quiet. The event list is checked by building chains of events
// and walking them through their next pointers. Each test owns its host or list, so no state
// passes between tests.
TEST(RecordingHost, RecordsEachCallInTheAgreedForm)
{
    RecordingHost host;
    void* answer = nullptr;
    ASSERT_EQ(host.unknown()->queryInterface(orvo::QZ_IID_PROCESSOR_HOST, &answer), orvo::QZ_OK);
    auto* processorHost = static_cast<IQzProcessorHost*>(answer);
    ASSERT_EQ(host.unknown()->queryInterface(orvo::QZ_IID_HOST, &answer), orvo::QZ_OK);
    auto* iHost = static_cast<IQzHost*>(answer);
    // An interface the host does not offer must clear the output, which still holds the HOST
    // pointer from the query before.
    EXPECT_EQ(host.unknown()->queryInterface(orvo::QZ_IID_PLUGIN2, &answer), orvo::QZ_NOT_SUPPORTED);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(host.hostRefs(), 1);
    EXPECT_EQ(host.processorHostRefs(), 1);

    const uint8_t payload[3] = {1, 2, 3};
    iHost->sendPinData(7, 2, 3, payload);
    iHost->sendPinStreaming(0, 4, 1);
    iHost->requestSleep();
    int32_t blockSize = 0;
    float rate = 0;
    iHost->queryBlockSize(&blockSize);
    iHost->querySampleRate(&rate);
    wchar_t path[8];
    EXPECT_EQ(iHost->resolveFullPath(L"f\u00e9.sfz", 5, path), orvo::QZ_OK);
    EXPECT_EQ(std::wstring(path), L"f\u00e9.s") << "truncated to maxChars - 1 characters and the null";
    // Slots the plug-in never calls, reached by position (7 and 10 to 17, counting from 1).
    using Slot = int32_t (*)(void*);
    // The object's first word is taken as the pointer to its function table. Indices count from 0,
    // so table[6] is slot 7 and table[16] is slot 17, the numbers the transcript shows.
    void** table = *reinterpret_cast<void***>(iHost);
    reinterpret_cast<Slot>(table[6])(iHost);
    reinterpret_cast<Slot>(table[16])(iHost);
    // The query left one reference, so this raises the count to 2 and the two releases below bring
    // it back to 0.
    processorHost->addRef();
    processorHost->release();
    processorHost->release();
    iHost->release();

    EXPECT_EQ(blockSize, 256);
    EXPECT_EQ(rate, 48000.0f);
    // The whole vector is compared, so order counts as well as content. The refused query appears
    // with its id in braces, where the two offered interfaces appear by name.
    EXPECT_EQ(host.calls(), (Calls{"queryInterface(PROCESSOR_HOST)", "queryInterface(HOST)",
                                   "queryInterface({1E07E3E8-8118-457F-A63C-D4F282A0F519})",
                                   "sendPinData(7, 2, 3)", "sendPinStreaming(0, 4, 1)", "requestSleep()",
                                   "queryBlockSize()", "querySampleRate()", "resolveFullPath(f\xc3\xa9.sfz, 5)",
                                   "unexpected(7)", "unexpected(17)", "addRef(PROCESSOR_HOST)",
                                   "release(PROCESSOR_HOST)", "release(PROCESSOR_HOST)", "release(HOST)"}));
    EXPECT_EQ(host.pinData(2), (std::vector<std::vector<uint8_t>>{{1, 2, 3}}));
    EXPECT_EQ(host.hostRefs(), 0);
    EXPECT_EQ(host.processorHostRefs(), 0);
}

TEST(RecordingHost, SettingsShapeTheAnswers)
{
    // offerHost affects only the HOST query; PROCESSOR_HOST is still answered below. Switching
    // recording off empties both the transcript and the stored pin data, but not the reference
    // counts.
    RecordingHost host;
    host.offerHost = false;
    host.blockSizeResult = orvo::QZ_FAIL;
    host.resolver = [](const wchar_t*, int32_t, wchar_t*) { return orvo::QZ_FAIL; };
    host.recording = false;

    // Starts as a non-null pointer, so the later null check proves that the refusal wrote to it.
    void* answer = &host;
    EXPECT_EQ(host.unknown()->queryInterface(orvo::QZ_IID_HOST, &answer), orvo::QZ_NOT_SUPPORTED);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(host.unknown()->queryInterface(orvo::QZ_IID_PROCESSOR_HOST, &answer), orvo::QZ_OK);
    EXPECT_EQ(host.processorHostRefs(), 1) << "references are counted while not recording";
    int32_t blockSize = -5;
    EXPECT_EQ(host.queryBlockSize(&blockSize), orvo::QZ_FAIL);
    EXPECT_EQ(blockSize, -5) << "a failing query writes nothing";
    wchar_t path[4] = L"abc";
    EXPECT_EQ(host.resolveFullPath(L"x", 4, path), orvo::QZ_FAIL);
    host.sendPinData(0, 1, 1, "x");
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(host.pinData(1).empty());
}

// Copies an event's data wherever it is stored. dataSize is taken at its word, so it must not
// exceed the bytes really present; the deliberately oversized events of the raw test must not be
// passed here.
std::vector<uint8_t> dataOf(const orvo::QzEvent& e)
{
    const auto* bytes = static_cast<const uint8_t*>(orvo::eventData(&e));
    return std::vector<uint8_t>(bytes, bytes + e.dataSize);
}

TEST(EventList, PlacesDataInlineUpToEightBytesElseExternally)
{
    const uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint8_t ten[10] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7};
    EventList list;
    // 8 and 9 bytes sit on either side of the inline limit. The MIDI events repeat the check with
    // 3 and 10 bytes.
    list.pinSet(0, 1, nine, 8)
        .pinSet(0, 1, nine, 9)
        .pinSetInt(1, 2, 64)
        .pinSetText(2, 3, L"ab")
        .pinSetText(2, 3, L"")
        .midi(3, 0, {0x90, 60, 100})
        .midi(3, 0, std::span<const uint8_t>(ten))
        .streamingStart(4, 5)
        .streamingStop(4, 5)
        .graphStart(6);
    struct Expected {
        int32_t offset, type, pin, size;
        bool external;
    };
    // One row per builder call, in call order. Text is external whatever its length, even when
    // empty, and its size is in bytes without the terminator: two characters, so 4 bytes where
    // wchar_t has 2.
    const Expected expected[] = {
        {0, orvo::QZ_EVENT_PIN_SET, 1, 8, false},
        {0, orvo::QZ_EVENT_PIN_SET, 1, 9, true},
        {1, orvo::QZ_EVENT_PIN_SET, 2, 4, false},
        {2, orvo::QZ_EVENT_PIN_SET, 3, int32_t(2 * sizeof(wchar_t)), true},
        {2, orvo::QZ_EVENT_PIN_SET, 3, 0, true},
        {3, orvo::QZ_EVENT_MIDI, 0, 3, false},
        {3, orvo::QZ_EVENT_MIDI, 0, 10, true},
        {4, orvo::QZ_EVENT_PIN_STREAMING_START, 5, 0, false},
        {4, orvo::QZ_EVENT_PIN_STREAMING_STOP, 5, 0, false},
        {6, orvo::QZ_EVENT_GRAPH_START, 0, 0, false},
    };
    ASSERT_EQ(list.size(), std::size(expected));
    const orvo::QzEvent* e = list.head();
    for (const Expected& x : expected) {
        ASSERT_NE(e, nullptr);
        SCOPED_TRACE(std::to_string(x.offset) + "/" + std::to_string(x.type));
        EXPECT_EQ(e->frameOffset, x.offset);
        EXPECT_EQ(e->eventType, x.type);
        EXPECT_EQ(e->pinIndex, x.pin);
        EXPECT_EQ(e->dataSize, x.size);
        EXPECT_EQ(e->externalData != nullptr, x.external);
        e = e->next;
    }
    EXPECT_EQ(e, nullptr);

    const orvo::QzEvent* first = list.head();
    EXPECT_EQ(dataOf(*first->next), std::vector<uint8_t>(nine, nine + 9));
    int32_t value = 0;
    // The third event holds the integer 64 in its inline bytes; memcpy reads it without relying on
    // their alignment or type.
    std::memcpy(&value, first->next->next->inlineData, 4);
    EXPECT_EQ(value, 64);
    // The length is passed explicitly because the event's size does not count a terminator.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(first->next->next->next->externalData), 2), L"ab");
}

TEST(EventList, RawKeepsTheFieldsAndClearEmpties)
{
    EventList list;
    EXPECT_EQ(list.head(), nullptr);
    orvo::QzEvent odd{};
    odd.frameOffset = -3;
    odd.eventType = 999;
    odd.dataSize = 1000; // more than the data: for tests of the plug-in's reading
    odd.next = &odd;     // replaced by the builder
    // The first event goes in without data and keeps a null externalData; the second gets two
    // bytes, so index 1 reads 8. The false size of 1000 is kept, not corrected.
    list.raw(odd).raw(odd, {7, 8});
    const orvo::QzEvent* head = list.head();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->eventType, 999);
    EXPECT_EQ(head->dataSize, 1000);
    EXPECT_EQ(head->externalData, nullptr);
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(head->next->externalData)[1], 8);
    EXPECT_EQ(head->next->next, nullptr);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.head(), nullptr);
}

} // namespace
