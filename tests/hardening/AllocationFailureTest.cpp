// Allocation failures injected into the built plug-in file: this binary replaces the
// global operator new, which the plug-in file uses too, and makes the n-th allocation of
// the calling thread throw std::bad_alloc, for every n until the call completes without
// reaching it. No exception may leave the host call, and the instance must play a good
// instrument afterwards.
#include "HardeningSupport.h"
#include "PluginLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

// Allocations of this thread still to pass before one fails; -1: none fails.
thread_local long allocationsBeforeFailure = -1;

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0)
        throw std::bad_alloc();
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        if (posix_memalign(&p, alignment, size) != 0)
            p = nullptr;
    } else {
        p = std::malloc(size);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Fails the n-th allocation of this thread while it lives; tells whether it did.
class FailNth {
public:
    explicit FailNth(long n) { allocationsBeforeFailure = n; }
    ~FailNth() { allocationsBeforeFailure = -1; }
    bool fired() const { return allocationsBeforeFailure < 0; }
};

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size, static_cast<std::size_t>(a));
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t& t) noexcept { return operator new(size, a, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace plinth::hardening;
using plinth::host::EventList;
using plinth::host::RecordingHost;

// Upper bound on the allocations one step may make before the sweep gives up on it.
constexpr long kMaxSweep = 20000;

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("tone.wav", wavBytes(4800));
        dir.write("inc.sfz", "<group> ampeg_release=0.1\n");
        good = widePath(dir.write("good.sfz", "#define $K 60\n#include \"inc.sfz\"\n"
                                              "<region> sample=tone.wav key=$K\n<region> sample=*sine key=62\n"));
        std::string error;
        library = plinth::host::PluginLibrary::load(PLINTH_PLUGIN_FILE, error);
        ASSERT_TRUE(library) << error;
        host.recording = false;
    }

    TempDir dir;
    std::wstring good;
    std::unique_ptr<plinth::host::PluginLibrary> library;
    RecordingHost host;
};

// The block that loads the instrument (file name, note and voice count in one group).
TEST_F(AllocationFailure, InstrumentLoadInProcess)
{
    long n = 0;
    for (; n < kMaxSweep; ++n) {
        Instance plugin(library->factory(), host);
        ASSERT_TRUE(plugin.valid());
        EventList events;
        events.pinSetText(0, 1, good).pinSetInt(0, 2, 24).midi(0, 0, {0x90, 60, 127});
        bool fired = false;
        {
            FailNth fail(n);
            EXPECT_NO_THROW(plugin.process(events)) << "allocation " << n;
            fired = fail.fired();
        }
        plugin.loadAndPlay(good, 1);
        EXPECT_GT(plugin.playUntilHeard(60), 0.01f) << "after failing allocation " << n;
        if (!fired || HasFailure())
            break;
    }
    EXPECT_LT(n, kMaxSweep) << "the load kept allocating";
    std::printf("the load block survived a failure at each of its %ld allocations\n", n);
}

// open: without an engine or a worker the instance renders silence; it never throws.
TEST_F(AllocationFailure, Open)
{
    long n = 0;
    for (; n < kMaxSweep; ++n) {
        Instance plugin(library->factory(), host, false);
        ASSERT_TRUE(plugin.valid());
        bool fired = false;
        {
            FailNth fail(n);
            EXPECT_NO_THROW(plugin.get()->open()) << "allocation " << n;
            fired = fail.fired();
        }
        float p = 0.0f;
        EXPECT_NO_THROW(p = plugin.loadAndPlay(good));
        if (!fired) {
            EXPECT_GT(p, 0.01f);
            break;
        }
        if (HasFailure())
            break;
    }
    EXPECT_LT(n, kMaxSweep);
    std::printf("open survived a failure at each of its %ld allocations\n", n);
}

// createInstance answers QZ_FAIL and null when construction runs out of memory.
TEST_F(AllocationFailure, CreateInstance)
{
    long n = 0;
    for (; n < kMaxSweep; ++n) {
        void* object = reinterpret_cast<void*>(1);
        int32_t result = 0;
        bool fired = false;
        {
            FailNth fail(n);
            EXPECT_NO_THROW(result = library->factory()->createInstance(L"Plinth Sample Player - SFZ",
                                                                        orvo::QZ_SUBTYPE_AUDIO, host.unknown(), &object));
            fired = fail.fired();
        }
        if (result == orvo::QZ_OK) {
            ASSERT_NE(object, nullptr);
            static_cast<orvo::IQzUnknown*>(object)->release();
        } else {
            EXPECT_EQ(result, orvo::QZ_FAIL);
            EXPECT_EQ(object, nullptr);
        }
        EXPECT_EQ(host.hostRefs(), 0);
        if (!fired) {
            EXPECT_EQ(result, orvo::QZ_OK);
            break;
        }
    }
    EXPECT_LT(n, kMaxSweep);
    std::printf("createInstance survived a failure at each of its %ld allocations\n", n);
}

} // namespace
