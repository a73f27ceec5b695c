// renderBlock and the event calls allocate nothing: global operator new is counted.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace enginetest;

TEST(RealTime, RenderingAndEventsAllocateNothing)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> lokey=0 hikey=63 sample=sine.wav ampeg_release=0.05\n"
                         "<region> lokey=64 hikey=127 sample=dc.wav trigger=release\n"
                         "<region> lokey=64 hikey=127 sample=*saw loop_mode=loop_sustain\n"));
    rig.synth.setNumVoices(8);
    std::vector<float> left(256), right(256);
    float* buffers[2] = {left.data(), right.data()};
    const long before = allocations.load();
    for (int block = 0; block < 400; ++block) {
        for (int k = 0; k < 6; ++k)
            rig.synth.noteOn(k * 40, 40 + (block * 7 + k * 13) % 60, 1 + (block * 31) % 127);
        rig.synth.noteOff(100, 40 + (block * 7) % 60, 0);
        rig.synth.cc(5, 64, (block % 20) < 10 ? 127 : 0);
        rig.synth.cc(9, 7, block % 128);
        rig.synth.pitchWheel(17, (block * 97) % 16384 - 8192);
        rig.synth.renderBlock(buffers, 256, 1);
    }
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_TRUE(allFinite(left));
}
