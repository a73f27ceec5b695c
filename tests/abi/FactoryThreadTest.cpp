// Once the file is loaded the factory is read-only, so host threads may use it at once.
#include "PluginLibrary.h"
#include "RecordingHost.h"
#include "TestJournal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Four threads each run 200 rounds against one shared factory and one shared recording host: fetch
// the factory, create and destroy a hosted instance, provoke a throwing constructor and read the
// SDK version. The threads report through one atomic counter, and the host's totals are read only
// after the joins. The library is declared first, so it goes out of scope last, after the host and
// the threads that run its code.
TEST(FactoryThreads, ConcurrentCreationAndQueries)
{
    std::string error;
    auto library = plinth::host::PluginLibrary::load(QZ_TEST_PLUGIN, error);
    ASSERT_NE(library, nullptr) << error;
    auto entry = reinterpret_cast<plinth::host::QzGetFactoryFunction>(library->symbol("QZ_GetFactory"));
    ASSERT_NE(entry, nullptr);

    plinth::host::RecordingHost host;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                void* unknown = nullptr;
                void* factory = nullptr;
                if (entry(&unknown) != orvo::QZ_OK ||
                    static_cast<orvo::IQzUnknown*>(unknown)->queryInterface(orvo::QZ_IID_FACTORY2, &factory) !=
                        orvo::QZ_OK) {
                    ++failures;
                    continue;
                }
                auto* f = static_cast<orvo::IQzFactory2*>(factory);
                void* instance = nullptr;
                // release() must answer 0, which holds only if createInstance handed over the sole
                // reference. The null test comes first so that an empty answer is not
                // dereferenced.
                if (f->createInstance(L"Test Module", 0, host.unknown(), &instance) != orvo::QZ_OK || !instance ||
                    static_cast<orvo::IQzPlugin2*>(instance)->release() != 0)
                    ++failures;
                if (f->createInstance2(L"Test Throwing Constructor", 0, &instance) != orvo::QZ_FAIL)
                    ++failures;
                int32_t version = 0;
                wchar_t text[64];
                f->getSdkInformation(version, 64, text);
                if (version != 30800)
                    ++failures;
                f->release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(host.hostRefs(), 0);
    // 4 threads, 200 instances each and 4 host calls per instance give 3200 entries, so a lost or
    // doubled entry changes the total.
    EXPECT_EQ(host.calls().size(), 4u * 200u * 4u) << "two queries and two releases per bound instance";
}

} // namespace
