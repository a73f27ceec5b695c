// Many instances at once: host threads create, open, play and release instances of the
// built plug-in file, each instance driven by an audio thread of its own, while the
// instances' workers apply voice counts. Run under ThreadSanitizer by the threaded label.
#include "HardeningSupport.h"
#include "PluginLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plinth::hardening;
using plinth::host::EventList;
using plinth::host::RecordingHost;

constexpr int kHostThreads = 4;
constexpr int kRounds = 4;             // per host thread
constexpr int kInstancesPerRound = 3;  // alive at once, each with its audio thread
constexpr int kBlocks = 400;
constexpr int32_t kFrames = 128;

// The audio thread of one instance: loads, notes and worker values over kBlocks blocks.
void playBlocks(Instance& plugin, const std::wstring (&names)[3], int seed, std::atomic<int>& failures,
                std::atomic<int>& sounding)
{
    EventList events;
    bool heard = false;
    try {
        for (int b = 0; b < kBlocks; ++b) {
            events.clear();
            if (b % 100 == 0)
                events.pinSetText(0, 1, names[(seed + b / 100) % 3]);
            if (b % 10 == 1)
                events.pinSetInt(0, 2, 4 + (b % 7) * 8).pinSetInt(0, 3, 1 << (b % 4));
            if (b % 4 == 2)
                events.midi(b % kFrames, 0, {0x90, static_cast<uint8_t>(48 + b % 24), 100});
            if (b % 4 == 0)
                events.midi(3, 0, {0x80, static_cast<uint8_t>(48 + (b + 22) % 24), 0});
            plugin.process(events, kFrames);
            heard = heard || peak(plugin.left) > 0.0f;
            if (b == 1) // as a real-time host's first blocks would, give the worker time for the
                        // first values, which the module waits for before it plays a note
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (...) {
        ++failures;
    }
    if (heard)
        ++sounding;
}

TEST(Soak, InstancesOnManyThreads)
{
    TempDir dir;
    dir.write("tone.wav", wavBytes(4800));
    const std::wstring names[3] = {
        widePath(dir.write("good.sfz", "<region> sample=tone.wav lokey=0 hikey=127 pitch_keycenter=60\n")),
        widePath(dir.write("gen.sfz", "<region> sample=*sine ampeg_release=0.05\n")),
        widePath(dir.write("bad.sfz", "<region> sample=missing.wav\n")),
    };
    std::string error;
    auto library = plinth::host::PluginLibrary::load(PLINTH_PLUGIN_FILE, error);
    ASSERT_TRUE(library) << error;
    orvo::IQzFactory2* factory = library->factory();
    ASSERT_NE(factory, nullptr);

    std::atomic<int> failures{0};
    std::atomic<int> sounding{0};
    auto hostThread = [&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::unique_ptr<RecordingHost>> hosts;
            std::vector<std::unique_ptr<Instance>> instances;
            std::vector<std::thread> audio;
            for (int i = 0; i < kInstancesPerRound; ++i) {
                hosts.push_back(std::make_unique<RecordingHost>());
                hosts.back()->recording = false;
                hosts.back()->blockSize = kFrames;
                instances.push_back(std::make_unique<Instance>(factory, *hosts.back()));
                if (!instances.back()->valid()) {
                    ++failures;
                    return;
                }
                // The host does not touch an instance while its audio thread runs.
                audio.emplace_back(playBlocks, std::ref(*instances.back()), std::cref(names), t + round + i,
                                   std::ref(failures), std::ref(sounding));
            }
            for (auto& a : audio)
                a.join();
            instances.clear(); // released on the host thread
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kHostThreads; ++t)
        threads.emplace_back(hostThread, t);
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // Blocks come far faster than in real time, so a busy worker may keep an instance's
    // blocks silent for most of its life; some instances are heard all the same.
    EXPECT_GT(sounding.load(), 0) << "no instance made a sound";
    std::printf("%d of %d instances were heard\n", sounding.load(), kHostThreads * kRounds * kInstancesPerRound);
}

} // namespace
