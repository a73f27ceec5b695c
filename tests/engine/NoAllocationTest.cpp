// renderBlock and the event calls allocate nothing: the thread's global operator new calls are counted.
#include "AllocationCounter.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>


using namespace enginetest;

// Loading, setting the voice count and making the buffers come before start(), so the counted
// stretch holds just the event calls and renderBlock. The three regions bring in a released file
// sample, a release-triggered sample and a looping generator.
TEST(RealTime, RenderingAndEventsAllocateNothing)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> lokey=0 hikey=63 sample=sine.wav ampeg_release=0.05\n"
                         "<region> lokey=64 hikey=127 sample=dc.wav trigger=release\n"
                         "<region> lokey=64 hikey=127 sample=*saw loop_mode=loop_sustain\n"));
    rig.synth.setNumVoices(8);
    std::vector<float> left(256), right(256);
    float* buffers[2] = {left.data(), right.data()};
    allocation_counter::start();
    // Six note-ons a block against 8 voices use up the free voices by the second block, so taking
    // a voice from a sounding note is covered as well.
    for (int block = 0; block < 400; ++block) {
        // The delays run from 0 to 200 inside the 256-frame block. The key stays in 40 to 99, on
        // both sides of the split at 64, and the velocity in 1 to 127, since 0 would not be a real
        // strike.
        for (int k = 0; k < 6; ++k)
            rig.synth.noteOn(k * 40, 40 + (block * 7 + k * 13) % 60, 1 + (block * 31) % 127);
        // Releases the key that k = 0 started at the top of this block. Block 14, for example,
        // starts and releases key 78 with the pedal up, which reaches the trigger=release region.
        rig.synth.noteOff(100, 40 + (block * 7) % 60, 0);
        // Ten blocks with the pedal down, then ten with it up, so note-offs are both held back and
        // let through.
        rig.synth.cc(5, 64, (block % 20) < 10 ? 127 : 0);
        rig.synth.cc(9, 7, block % 128);
        rig.synth.pitchWheel(17, (block * 97) % 16384 - 8192);
        rig.synth.renderBlock(buffers, 256, 1);
    }
    EXPECT_EQ(allocation_counter::stop(), 0u);
    EXPECT_TRUE(allFinite(left));
}

// The same with filters, envelopes (flex envelopes too), LFOs, controller targets (smoothed and
// stepped too), a smoothed and stepped bend, controller-triggered regions, chokes and group
// limits, at every resampling kernel.
TEST(RealTime, ModulatedVoicesAllocateNothing)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<region> lokey=0 hikey=63 sample=sine.wav fil_type=lpf_2p cutoff=800 resonance=12 fil_keytrack=50"
                         " fileg_depth=2400 fileg_attack=0.01 fileg_decay=0.2 pitcheg_depth=100 pitcheg_decay=0.1"
                         " amplfo_freq=5 amplfo_depth=3 pitchlfo_freq=6 pitchlfo_depthchanaft=50 fillfo_freq=2"
                         " fillfo_depth=600 gain_cc1=-12 pan_oncc2=50 tune_oncc3=100 cutoff_cc1=1200"
                         " amp_random=3 pitch_random=20 offset_random=100 delay_random=0.001 group=1 polyphony=4"
                         " eg1_ampeg=1 eg1_time1=0.01 eg1_level1=1 eg1_sustain=1 eg1_time2=0.05 eg2_dynamic=1"
                         " eg2_pitch=100 eg2_volume_oncc1=-6 eg2_time1=0.1 eg2_level1=1 eg2_level1_oncc2=-0.5"
                         " gain_smoothcc1=5 tune_stepcc3=25\n"
                         "<region> lokey=64 hikey=127 sample=dc.wav fil_type=hpf_1p cutoff=200 group=2 off_by=1"
                         " note_polyphony=1 amp_velcurve_64=0.8 sw_up=20 bend_smooth=5 bend_step=50\n"
                         "<region> sample=short.wav on_locc4=64 on_hicc4=127 off_by=2 off_mode=time off_time=0.01\n"));
    rig.synth.setNumVoices(8);
    std::vector<float> left(256), right(256);
    float* buffers[2] = {left.data(), right.data()};
    // The factor is changed outside the counted stretch, so the zero applies to playing at a
    // factor and not to switching to it.
    for (int factor : {1, 2, 4, 8}) {
        rig.synth.setOversamplingFactor(factor);
        allocation_counter::start();
        for (int block = 0; block < 100; ++block) {
            for (int k = 0; k < 6; ++k)
                rig.synth.noteOn(k * 40, 40 + (block * 7 + k * 13) % 60, 1 + (block * 31) % 127);
            rig.synth.noteOff(100, 40 + (block * 7) % 60, 0);
            // Controllers 1 to 4 take turns. CC4 enters the third region's 64 to 127 window at
            // block 67, which sends it the value 67.
            rig.synth.cc(5, 1 + block % 4, block % 128);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            rig.synth.aftertouch(30, (block * 13) % 128);
#pragma GCC diagnostic pop
            rig.synth.pitchWheel(17, (block * 97) % 16384 - 8192);
            rig.synth.renderBlock(buffers, 256, 1);
        }
        EXPECT_EQ(allocation_counter::stop(), 0u) << "oversampling " << factor;
        EXPECT_TRUE(allFinite(left) && allFinite(right));
    }
}
