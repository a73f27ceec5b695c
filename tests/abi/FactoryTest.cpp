// The factory as a host meets it: the test plug-in files are loaded at run time and
// driven only through QZ_GetFactory and the factory's interface table.
#include "PluginLibrary.h"
#include "RecordingHost.h"
#include "TestJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using plinth::host::PluginLibrary;
using plinth::host::QzGetFactoryFunction;
using plinth::host::RecordingHost;
using namespace plinth::testplugin;
using Calls = std::vector<std::string>;

// Written by the calls under test only when they store something.
void* const kUntouched = reinterpret_cast<void*>(uintptr_t(0x5a5a5a5a));

#if defined(_WIN32)
const std::wstring kSdkText = L"MS Compiler V1933 (Release)";
#else
// 28 characters, so with its null the text needs a capacity of 29.
const std::wstring kSdkText = L"GCC Compiler V1002 (Release)";
#endif

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; callers must check
// for null themselves.
std::unique_ptr<PluginLibrary> loadOrFail(const char* file)
{
    std::string error;
    auto library = PluginLibrary::load(file, error);
    EXPECT_NE(library, nullptr) << error;
    return library;
}

// Loads the test plug-in afresh for each test and fetches the factory through the library. The
// factory lives in the loaded file, so its pointer is good only while library keeps that file
// loaded.
class Factory : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = loadOrFail(QZ_TEST_PLUGIN);
        ASSERT_NE(library, nullptr);
        // The raw entry point is kept beside the library's factory so that tests can call it with
        // a null result and compare its answer with factory.
        entry = reinterpret_cast<QzGetFactoryFunction>(library->symbol("QZ_GetFactory"));
        ASSERT_NE(entry, nullptr);
        factory = library->factory();
        ASSERT_NE(factory, nullptr);
    }

    orvo::IQzUnknown* entryAnswer()
    {
        // Starting from the marker means an entry point that answers QZ_OK without storing
        // anything is caught when the pointer is compared with factory.
        void* answer = kUntouched;
        EXPECT_EQ(entry(&answer), orvo::QZ_OK);
        return static_cast<orvo::IQzUnknown*>(answer);
    }

    // Declared first and therefore destroyed last: the recording host goes before the library
    // does.
    std::unique_ptr<PluginLibrary> library;
    QzGetFactoryFunction entry = nullptr;
    orvo::IQzFactory2* factory = nullptr;
    RecordingHost host;
};

TEST_F(Factory, EntryPointAnswersOneObjectThatReleaseNeverEnds)
{
    orvo::IQzUnknown* first = entryAnswer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(entryAnswer(), first);
    EXPECT_EQ(static_cast<void*>(first), static_cast<void*>(factory));
    // Together with the release after the loop this makes six releases against five addRefs. An
    // object that counted would change its answers or end; the factory answers 1 each time.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(first->release(), 1);
        EXPECT_EQ(first->addRef(), 1);
    }
    EXPECT_EQ(first->release(), 1);
    // Creating an instance after the surplus releases shows that the factory still works, not
    // merely that its pointer is unchanged. The instance does count, so its single release answers
    // 0.
    void* created = nullptr;
    ASSERT_EQ(factory->createInstance2(L"Test Module", 0, &created), orvo::QZ_OK);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(created)->release(), 0);

    EXPECT_EQ(entry(nullptr), orvo::QZ_FAIL);
}

TEST_F(Factory, QueryInterfaceMatchesAllSixteenBytes)
{
    using orvo::QzGuid;
    QzGuid factory2LastByte = orvo::QZ_IID_FACTORY2;
    // Turns the last byte from 0x76 into 0x77, so a comparison that stopped before the sixteenth
    // byte would wrongly accept this id.
    factory2LastByte.data4[7] ^= 1;
    struct Case {
        const char* name;
        QzGuid id;
        bool answered;
    };
    // The "C0 in data4" row is the familiar COM layout of the IUnknown id. QZ_IID_UNKNOWN carries
    // C000 in data3 instead, so the two must not match.
    const Case cases[] = {
        {"unknown", orvo::QZ_IID_UNKNOWN, true},
        {"factory", orvo::QZ_IID_FACTORY, true},
        {"factory2", orvo::QZ_IID_FACTORY2, true},
        {"C0 in data4", {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}, false},
        {"factory2 but the last byte", factory2LastByte, false},
        {"plugin2", orvo::QZ_IID_PLUGIN2, false},
        {"host", orvo::QZ_IID_HOST, false},
    };
    orvo::IQzUnknown* unknown = entryAnswer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a marker that is not null, a refused id passes only if queryInterface really stores
        // null.
        void* answer = kUntouched;
        EXPECT_EQ(unknown->queryInterface(c.id, &answer), c.answered ? orvo::QZ_OK : orvo::QZ_NOT_SUPPORTED);
        EXPECT_EQ(answer, c.answered ? static_cast<void*>(factory) : nullptr);
    }
    EXPECT_EQ(unknown->queryInterface(orvo::QZ_IID_FACTORY, nullptr), orvo::QZ_FAIL);
}

// A host built apart calls through the table by position: slot 5 is getSdkInformation,
// slot 6 createInstance2 (counting from 1), each taking the object first.
TEST_F(Factory, TableHoldsTheSixOperationsInOrder)
{
    using SdkInformation = int32_t (*)(void*, int32_t&, int32_t, wchar_t*);
    using CreateInstance2 = int32_t (*)(void*, const wchar_t*, int32_t, void**);
    // The object's first word points to its table. Indices count from 0 here: 0 to 2 are the
    // IQzUnknown operations, 3 is createInstance, 4 getSdkInformation and 5 createInstance2.
    // Reordering or inserting a virtual operation in the interfaces breaks this test.
    void** table = *reinterpret_cast<void***>(factory);

    int32_t version = 0;
    wchar_t text[64] = {};
    EXPECT_EQ(reinterpret_cast<SdkInformation>(table[4])(factory, version, 64, text), orvo::QZ_OK);
    EXPECT_EQ(version, 30800);
    EXPECT_EQ(std::wstring(text), kSdkText);

    void* created = nullptr;
    EXPECT_EQ(reinterpret_cast<CreateInstance2>(table[5])(factory, L"Test Module", 0, &created), orvo::QZ_OK);
    ASSERT_NE(created, nullptr);
    // The test modules answer message 0 with their kind, which tells which creation function made
    // the instance.
    EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(created)->receiveMessageFromGui(0, 0, nullptr), kKindModule);
    EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(created)->release(), 0);
}

// One key with the outcome expected from each creation operation. Three tests share the rows, so a
// new row must hold for createInstance, for createInstance2 and for the run before unloading.
struct CreationCase {
    const char* name;
    const wchar_t* id;
    int32_t subType;
    int32_t answer;         // of createInstance
    int32_t kind;           // 0: result stays null
    int32_t answer2;        // of createInstance2
    int32_t kind2;
    bool boundByFactory;    // createInstance passed the host to setHost
};

// Two rows look alike but differ: a key registered with a null function is QZ_NOT_SUPPORTED, while
// a function that answers null gives QZ_OK with a null result. When setHost throws, createInstance
// answers QZ_FAIL yet leaves the instance in result, so its kind is set and the caller still has
// to release it.
const CreationCase kCreationCases[] = {
    {"registered", L"Test Module", 0, orvo::QZ_OK, kKindModule, orvo::QZ_OK, kKindModule, true},
    {"other sub-type", L"Test Module", 1, orvo::QZ_NOT_SUPPORTED, 0, orvo::QZ_NOT_SUPPORTED, 0, false},
    {"other letter case", L"test module", 0, orvo::QZ_NOT_SUPPORTED, 0, orvo::QZ_NOT_SUPPORTED, 0, false},
    {"trailing blank", L"Test Module ", 0, orvo::QZ_NOT_SUPPORTED, 0, orvo::QZ_NOT_SUPPORTED, 0, false},
    {"prefix", L"Test Modul", 0, orvo::QZ_NOT_SUPPORTED, 0, orvo::QZ_NOT_SUPPORTED, 0, false},
    {"empty", L"", 0, orvo::QZ_NOT_SUPPORTED, 0, orvo::QZ_NOT_SUPPORTED, 0, false},
    {"null function for ever", L"Test Null", 0, orvo::QZ_NOT_SUPPORTED, 0, orvo::QZ_NOT_SUPPORTED, 0, false},
    {"first registration wins", L"Test Twice", 0, orvo::QZ_OK, kKindFirstOfTwice, orvo::QZ_OK,
     kKindFirstOfTwice, true},
    {"throwing constructor", L"Test Throwing Constructor", 0, orvo::QZ_FAIL, 0, orvo::QZ_FAIL, 0, false},
    {"throwing setHost", L"Test Throwing SetHost", 0, orvo::QZ_FAIL, kKindThrowingSetHost, orvo::QZ_OK,
     kKindThrowingSetHost, false},
    {"creation answers null", L"Test Returns Null", 0, orvo::QZ_OK, 0, orvo::QZ_OK, 0, false},
    {"no legacy initialisation", L"Test Plain", 0, orvo::QZ_OK, kKindPlain, orvo::QZ_OK, kKindPlain, false},
};

// Checks what one creation left behind and gives the instance back.
void expectCreated(void* result, int32_t kind, RecordingHost& host, bool bound)
{
    if (kind == 0) {
        EXPECT_EQ(result, nullptr);
    } else {
        // A failed ASSERT leaves only this helper, so the host checks and clearCalls below are
        // then skipped and the next row may report leftover calls.
        ASSERT_NE(result, nullptr);
        auto* instance = static_cast<orvo::IQzPlugin2*>(result);
        EXPECT_EQ(instance->receiveMessageFromGui(0, 0, nullptr), kind);
        // Must come before the host checks: a bound instance gives back its two host references
        // only when this release deletes it.
        EXPECT_EQ(instance->release(), 0) << "a new instance holds exactly one reference";
    }
    // The interfaces are released in the reverse of the order in which they were obtained. An
    // unbound instance must leave the list empty.
    const Calls bindCalls{"queryInterface(PROCESSOR_HOST)", "queryInterface(HOST)",
                          "release(HOST)", "release(PROCESSOR_HOST)"};
    EXPECT_EQ(host.calls(), bound ? bindCalls : Calls{});
    EXPECT_EQ(host.hostRefs(), 0);
    EXPECT_EQ(host.processorHostRefs(), 0);
    // The host is shared by all rows, so its record is emptied for the next one.
    host.clearCalls();
}

TEST_F(Factory, CreateInstanceLooksUpTheExactKeyAndBindsTheHost)
{
    for (const CreationCase& c : kCreationCases) {
        SCOPED_TRACE(c.name);
        // Reset for each row, so that a kind of 0 proves the factory itself stored null.
        void* result = kUntouched;
        EXPECT_EQ(factory->createInstance(c.id, c.subType, host.unknown(), &result), c.answer);
        expectCreated(result, c.kind, host, c.boundByFactory);
    }
}

TEST_F(Factory, CreateInstance2CreatesWithoutBinding)
{
    for (const CreationCase& c : kCreationCases) {
        SCOPED_TRACE(c.name);
        void* result = kUntouched;
        EXPECT_EQ(factory->createInstance2(c.id, c.subType, &result), c.answer2);
        // No row expects binding, since createInstance2 takes no host. For the same reason the
        // throwing setHost row succeeds here: setHost is not called.
        expectCreated(result, c.kind2, host, false);
    }
}

TEST_F(Factory, NullArgumentsAreRefused)
{
    void* result = kUntouched;
    // A null id is refused only after result has been nulled, whereas a null result is refused
    // first and with QZ_FAIL.
    EXPECT_EQ(factory->createInstance(nullptr, 0, host.unknown(), &result), orvo::QZ_NOT_SUPPORTED);
    EXPECT_EQ(result, nullptr);
    result = kUntouched;
    EXPECT_EQ(factory->createInstance2(nullptr, 0, &result), orvo::QZ_NOT_SUPPORTED);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(factory->createInstance(L"Test Module", 0, host.unknown(), nullptr), orvo::QZ_FAIL);
    EXPECT_EQ(factory->createInstance2(L"Test Module", 0, nullptr), orvo::QZ_FAIL);
    EXPECT_TRUE(host.calls().empty()) << "nothing was created";
}

TEST_F(Factory, SdkInformationFitsOrIsEmpty)
{
    const int32_t length = int32_t(kSdkText.size());
    struct Case {
        int32_t capacity;
        const wchar_t* expected; // null: the area stays untouched
    };
    // With the 28-character text, 29 is the smallest capacity that holds it. At 28 the null has no
    // room, and the answer is an empty text, not a shortened one. At 1 only the null is written,
    // at 0 and -1 nothing.
    const Case cases[] = {
        {length + 1, kSdkText.c_str()}, {200, kSdkText.c_str()}, {length, L""},
        {1, L""},                       {0, nullptr},            {-1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        // Larger than the biggest capacity in the table, 200, so that writes past the text still
        // land in the area and show up as a missing '#'.
        std::vector<wchar_t> area(256, L'#');
        int32_t version = 0;
        EXPECT_EQ(factory->getSdkInformation(version, c.capacity, area.data()), orvo::QZ_OK);
        EXPECT_EQ(version, 30800);
        if (c.expected) {
            EXPECT_EQ(std::wstring(area.data()), c.expected);
        }
        // Counts the null: 29 for the 28-character text, 1 for the empty text and 0 where the area
        // must stay untouched.
        const size_t written = c.expected ? std::wcslen(c.expected) + 1 : 0;
        EXPECT_TRUE(std::all_of(area.begin() + written, area.end(), [](wchar_t ch) { return ch == L'#'; }))
            << "nothing is written past the text and its null";
    }
    // A null text is no error, and the version is still stored.
    int32_t version = 0;
    EXPECT_EQ(factory->getSdkInformation(version, 64, nullptr), orvo::QZ_OK);
    EXPECT_EQ(version, 30800);
}

TEST(PluginLibraryLoad, RefusesMissingFilesAndFilesWithoutTheEntryPoint)
{
    std::string error;
    EXPECT_EQ(PluginLibrary::load("no-such-plugin-file.so", error), nullptr);
    EXPECT_FALSE(error.empty());
    // Emptied so that the next check sees only the second load's message, which must name the
    // missing symbol.
    error.clear();
    EXPECT_EQ(PluginLibrary::load(QZ_TEST_NO_ENTRY, error), nullptr);
    EXPECT_NE(error.find("QZ_GetFactory"), std::string::npos) << error;
}

// Both orders of static initialisation (the module's registration first, or the SDK's
// clean-up object first) give the same factory, and unloading deletes it once without
// calling any creation function. Answers the journal's events of the unloading.
std::vector<int32_t> runAndUnload(const char* file, Journal& journal)
{
    // The early returns answer an empty list after a failure that is already reported. The journal
    // belongs to the caller because the plug-in file still writes to it while unloading.
    auto library = loadOrFail(file);
    if (!library)
        return {};
    orvo::IQzFactory2* factory = library->factory();
    EXPECT_NE(factory, nullptr);
    if (!factory)
        return {};
    // Hands the journal's address to the code inside the file through a module made for that
    // purpose. It is released before the check below, which also shows that neither its creation
    // nor its end is recorded.
    void* attacher = nullptr;
    EXPECT_EQ(factory->createInstance2(kJournalModuleId, orvo::QZ_SUBTYPE_AUDIO, &attacher), orvo::QZ_OK);
    if (!attacher)
        return {};
    auto* plugin = static_cast<orvo::IQzPlugin2*>(static_cast<orvo::IQzUnknown*>(attacher));
    EXPECT_EQ(plugin->receiveMessageFromGui(kAttachJournalMessage, int32_t(sizeof(Journal*)), &journal), orvo::QZ_OK);
    plugin->release();
    EXPECT_EQ(std::vector<int32_t>(journal.events, journal.events + journal.count),
              std::vector<int32_t>{kModuleRegistered})
        << "loading calls no creation function";
    RecordingHost host;
    // Uses the factory fully before unloading, so that instances have come and gone. Each one is
    // released in expectCreated; none is alive when the file goes.
    for (const CreationCase& c : kCreationCases) {
        SCOPED_TRACE(c.name);
        void* result = nullptr;
        EXPECT_EQ(factory->createInstance(c.id, c.subType, host.unknown(), &result), c.answer);
        expectCreated(result, c.kind, host, c.boundByFactory);
    }
    // Marks where the unload events begin: with 9 events before and 11 after, atUnload holds the
    // last two. Events from the rows above stay out of the counts.
    const int32_t beforeUnload = journal.count;
    // Unloads the file and runs its static destructors. The factory pointer must not be used from
    // here on.
    library.reset();
    const std::vector<int32_t> all(journal.events, journal.events + journal.count);
    const std::vector<int32_t> atUnload(all.begin() + beforeUnload, all.end());
    EXPECT_EQ(std::count(atUnload.begin(), atUnload.end(), kFactoryDeleted), 1);
    EXPECT_EQ(std::count(atUnload.begin(), atUnload.end(), kCreated), 0);
    EXPECT_EQ(std::count(atUnload.begin(), atUnload.end(), kInstanceDeleted), 0);
    return atUnload;
}

TEST(FactoryStartUp, BothOrdersGiveTheSameFactoryAndOneDeletion)
{
    // One journal for each file, so that the two unload orders can be compared.
    Journal moduleFirst, sdkFirst;
    const std::vector<int32_t> moduleFirstUnload = runAndUnload(QZ_TEST_PLUGIN, moduleFirst);
    const std::vector<int32_t> sdkFirstUnload = runAndUnload(QZ_TEST_PLUGIN_SDK_FIRST, sdkFirst);
    // Static objects go in the reverse order of their construction, so the unload order
    // shows which initialiser ran first.
    EXPECT_NE(moduleFirstUnload, sdkFirstUnload) << "the two files must start up in opposite orders";
#if !defined(_WIN32)
    // Here the module's static object was constructed first and so goes last, after the clean-up
    // object has deleted the factory. The second file shows the reverse. Elsewhere than on Windows
    // the exact order is checked; on Windows only that the two differ.
    EXPECT_EQ(moduleFirstUnload, (std::vector<int32_t>{kFactoryDeleted, kModuleUnloaded}));
    EXPECT_EQ(sdkFirstUnload, (std::vector<int32_t>{kModuleUnloaded, kFactoryDeleted}));
#endif
}

} // namespace
