// The factory's registry under exhausted memory: no exception leaves a call the host
// or a static initialiser makes, and a failed registration leaves no half entry.
#include "FailingAllocation.h"
#include "qz_sdk_common.h"

#include <gtest/gtest.h>

namespace {

class Counted final : public orvo::IQzPlugin2 {
public:
    int32_t queryInterface(const orvo::QzGuid&, void** result) override
    {
        *result = nullptr;
        return orvo::QZ_NOT_SUPPORTED;
    }
    int32_t addRef() override { return ++refs; }
    int32_t release() override
    {
        const int32_t left = --refs;
        if (!left)
            delete this;
        return left;
    }
    int32_t setHost(orvo::IQzUnknown*) override { return orvo::QZ_OK; }
    int32_t open() override { return orvo::QZ_OK; }
    int32_t setBuffer(int32_t, float*) override { return orvo::QZ_OK; }
    void process(int32_t, const orvo::QzEvent*) override {}
    int32_t receiveMessageFromGui(int32_t, int32_t, const void*) override { return 0; }
    int32_t refs = 1;
};

orvo::IQzUnknown* createCounted()
{
    return static_cast<orvo::IQzPlugin2*>(new Counted);
}

TEST(FactoryRegistry, ExhaustedMemoryNeitherThrowsNorLeavesAnEntry)
{
    QzFactory factory;
    {
        plinth::test::FailingAllocation failing;
        EXPECT_EQ(factory.RegisterPlugin(L"Late Module", 0, &createCounted), orvo::QZ_OK);
        // Lookup and the information text need no memory.
        void* result = &factory;
        EXPECT_EQ(factory.createInstance2(L"Late Module", 0, &result), orvo::QZ_NOT_SUPPORTED);
        EXPECT_EQ(result, nullptr);
        int32_t version = 0;
        wchar_t text[64];
        EXPECT_EQ(factory.getSdkInformation(version, 64, text), orvo::QZ_OK);
        EXPECT_EQ(version, 30800);
    }
    // The failed registration left nothing behind, so a later one is the first.
    EXPECT_EQ(factory.RegisterPlugin(L"Late Module", 0, &createCounted), orvo::QZ_OK);
    void* result = nullptr;
    {
        // Creation runs inside the guard: its failure is QZ_FAIL, not an exception.
        plinth::test::FailingAllocation failing;
        EXPECT_EQ(factory.createInstance(L"Late Module", 0, nullptr, &result), orvo::QZ_FAIL);
        EXPECT_EQ(result, nullptr);
    }
    ASSERT_EQ(factory.createInstance(L"Late Module", 0, nullptr, &result), orvo::QZ_OK);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(result)->release(), 0);
}

TEST(FactoryRegistry, KeepsItsOwnCopyOfEachIdentifier)
{
    QzFactory factory;
    wchar_t id[] = L"Buffered Module";
    factory.RegisterPlugin(id, 0, &createCounted);
    id[0] = L'X';
    void* result = nullptr;
    ASSERT_EQ(factory.createInstance2(L"Buffered Module", 0, &result), orvo::QZ_OK);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(result)->release(), 0);
    EXPECT_EQ(factory.createInstance2(id, 0, &result), orvo::QZ_NOT_SUPPORTED);
}

} // namespace
