// Test modules for the factory: a plain module, keys registered twice or without a
// function, creation that throws, setHost that throws, an object without the legacy
// initialisation base. Built into the test plug-in files with the SDK's common code.
#include "BarePlugin.h"
#include "TestJournal.h"
#include "qz_sdk_common.h"

#include <mutex>
#include <stdexcept>

namespace plinth::testplugin {
namespace {

// Constant-initialised, so it is usable by every static initialiser of the file.
Journal localJournal;
Journal* attachedJournal = nullptr;

// Instances may be created on several host threads at once.
std::mutex journalMutex;

void note(JournalEvent event)
{
    std::lock_guard lock(journalMutex);
    for (Journal* journal : {&localJournal, attachedJournal})
        if (journal && journal->count < int32_t(sizeof journal->events / sizeof journal->events[0]))
            journal->events[journal->count++] = event;
}

// Host thread; counts its own references and holds the two host references setHost got.
template <int32_t Kind, bool ThrowInSetHost = false>
class TestInstance : public orvo::IQzPlugin2, public orvo::IQzLegacyInitialization {
public:
    TestInstance() { note(kCreated); }
    TestInstance(const TestInstance&) = delete;
    TestInstance& operator=(const TestInstance&) = delete;
    virtual ~TestInstance()
    {
        if (host_)
            host_->release();
        if (processorHost_)
            processorHost_->release();
        note(kInstanceDeleted);
    }

    int32_t queryInterface(const orvo::QzGuid& iid, void** result) override
    {
        if (!result)
            return orvo::QZ_FAIL;
        if (iid == orvo::QZ_IID_UNKNOWN || iid == orvo::QZ_IID_PLUGIN2)
            *result = static_cast<orvo::IQzPlugin2*>(this);
        else if (iid == orvo::QZ_IID_LEGACY_INITIALIZATION)
            *result = static_cast<orvo::IQzLegacyInitialization*>(this);
        else {
            *result = nullptr;
            return orvo::QZ_NOT_SUPPORTED;
        }
        addRef();
        return orvo::QZ_OK;
    }
    int32_t addRef() override { return ++refs_; }
    int32_t release() override
    {
        const int32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    int32_t setHost(orvo::IQzUnknown* host) override
    {
        if constexpr (ThrowInSetHost)
            throw std::runtime_error("setHost refused");
        if (!host)
            return orvo::QZ_FAIL;
        void* answer = nullptr;
        host->queryInterface(orvo::QZ_IID_PROCESSOR_HOST, &answer);
        processorHost_ = static_cast<orvo::IQzUnknown*>(answer);
        answer = nullptr;
        const int32_t rc = host->queryInterface(orvo::QZ_IID_HOST, &answer);
        host_ = static_cast<orvo::IQzUnknown*>(answer);
        return rc;
    }
    int32_t open() override { return orvo::QZ_OK; }
    int32_t setBuffer(int32_t, float*) override { return orvo::QZ_OK; }
    void process(int32_t, const orvo::QzEvent*) override {}
    int32_t receiveMessageFromGui(int32_t, int32_t, const void*) override { return Kind; }

private:
    int32_t refs_ = 1;
    orvo::IQzUnknown* host_ = nullptr;
    orvo::IQzUnknown* processorHost_ = nullptr;
};

class ThrowingConstructor : public TestInstance<0> {
public:
    ThrowingConstructor() { throw std::runtime_error("constructor refused"); }
};

// Only IQzPlugin2: the factory has no IQzLegacyInitialization to call setHost through.
class PlainInstance final : public plinth::test::BarePlugin {
public:
    PlainInstance() { note(kCreated); }
    int32_t receiveMessageFromGui(int32_t, int32_t, const void*) override { return kKindPlain; }

private:
    ~PlainInstance() override { note(kInstanceDeleted); }
};

// Attaches the test's journal (see TestJournal.h); leaves no trace in the journal itself.
class JournalInstance final : public plinth::test::BarePlugin {
public:
    int32_t receiveMessageFromGui(int32_t message, int32_t, const void* data) override
    {
        if (message != kAttachJournalMessage)
            return kKindJournal;
        // The journal is the test's own writable memory; the interface passes it as const.
        Journal* journal = static_cast<Journal*>(const_cast<void*>(data));
        std::lock_guard lock(journalMutex);
        attachedJournal = journal;
        if (journal)
            *journal = localJournal;
        return orvo::QZ_OK;
    }

private:
    ~JournalInstance() override = default;
};

template <class T>
orvo::IQzUnknown* create()
{
    return static_cast<orvo::IQzPlugin2*>(new T);
}

orvo::IQzUnknown* createNull()
{
    note(kCreated);
    return nullptr;
}

bool registerModules()
{
    orvo::Register<TestInstance<kKindModule>>::withId(L"Test Module");
    orvo::Register<ThrowingConstructor>::withId(L"Test Throwing Constructor");
    RegisterPlugin(orvo::QZ_SUBTYPE_AUDIO, L"Test Null", nullptr);
    RegisterPlugin(orvo::QZ_SUBTYPE_AUDIO, L"Test Null", &create<TestInstance<kKindSecondOfNull>>);
    RegisterPlugin(orvo::QZ_SUBTYPE_AUDIO, L"Test Twice", &create<TestInstance<kKindFirstOfTwice>>);
    RegisterPlugin(orvo::QZ_SUBTYPE_AUDIO, L"Test Twice", &create<TestInstance<kKindSecondOfTwice>>);
    RegisterPlugin(orvo::QZ_SUBTYPE_AUDIO, L"Test Throwing SetHost",
                   &create<TestInstance<kKindThrowingSetHost, true>>);
    RegisterPlugin(orvo::QZ_SUBTYPE_AUDIO, L"Test Returns Null", &createNull);
    RegisterPlugin(orvo::QZ_SUBTYPE_AUDIO, L"Test Plain", &create<PlainInstance>);
    RegisterPlugin(orvo::QZ_SUBTYPE_AUDIO, kJournalModuleId, &create<JournalInstance>);
    orvo::detail::factoryDeletedHook = [] { note(kFactoryDeleted); };
    note(kModuleRegistered);
    return true;
}

// Constructed right after the registrations, so its destruction shows where the file's
// clean-up object stands in the order of static initialisation.
struct UnloadWitness {
    ~UnloadWitness() { note(kModuleUnloaded); }
};

[[maybe_unused]] const bool registered = registerModules();
UnloadWitness witness;

} // namespace
} // namespace plinth::testplugin
