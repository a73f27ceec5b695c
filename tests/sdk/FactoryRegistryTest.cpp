// The factory's registry under exhausted memory: no exception leaves a call the host
// or a static initialiser makes, and a failed registration leaves no half entry.
#include "AllocationCounter.h"
#include "BarePlugin.h"
#include "qz_sdk_common.h"

#include <gtest/gtest.h>

namespace {

orvo::IQzUnknown* createBare()
{
    return static_cast<orvo::IQzPlugin2*>(new plinth::test::BarePlugin);
}

TEST(FactoryRegistry, ExhaustedMemoryNeitherThrowsNorLeavesAnEntry)
{
    QzFactory factory;
    allocation_counter::failNext();
    EXPECT_EQ(factory.RegisterPlugin(L"Late Module", 0, &createBare), orvo::QZ_OK);
    {
        // Lookup and the information text need no memory.
        void* result = &factory;
        int32_t version = 0;
        wchar_t text[64];
        allocation_counter::start();
        const int32_t created = factory.createInstance2(L"Late Module", 0, &result);
        const int32_t informed = factory.getSdkInformation(version, 64, text);
        EXPECT_EQ(allocation_counter::stop(), 0u);
        EXPECT_EQ(created, orvo::QZ_NOT_SUPPORTED);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(informed, orvo::QZ_OK);
        EXPECT_EQ(version, 30800);
    }
    // The failed registration left nothing behind, so a later one is the first.
    EXPECT_EQ(factory.RegisterPlugin(L"Late Module", 0, &createBare), orvo::QZ_OK);
    void* result = nullptr;
    // Creation runs inside the guard: its failure is QZ_FAIL, not an exception.
    allocation_counter::failNext();
    EXPECT_EQ(factory.createInstance(L"Late Module", 0, nullptr, &result), orvo::QZ_FAIL);
    EXPECT_EQ(result, nullptr);
    ASSERT_EQ(factory.createInstance(L"Late Module", 0, nullptr, &result), orvo::QZ_OK);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(result)->release(), 0);
}

TEST(FactoryRegistry, KeepsItsOwnCopyOfEachIdentifier)
{
    QzFactory factory;
    wchar_t id[] = L"Buffered Module";
    factory.RegisterPlugin(id, 0, &createBare);
    id[0] = L'X';
    void* result = nullptr;
    ASSERT_EQ(factory.createInstance2(L"Buffered Module", 0, &result), orvo::QZ_OK);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(result)->release(), 0);
    EXPECT_EQ(factory.createInstance2(id, 0, &result), orvo::QZ_NOT_SUPPORTED);
}

} // namespace
