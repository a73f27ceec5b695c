#include "PendingEngineWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Replays the store into a transcript: "90 3c 64" per MIDI message, "load <path>" per load.
std::vector<std::string> drainAll(PendingEngineWork& work)
{
    std::vector<std::string> out;
    work.drain(
        [&](const uint8_t* bytes, int size) {
            std::string line;
            char hex[4];
            for (int i = 0; i < size; ++i) {
                std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
                line += hex;
            }
            out.push_back(line);
        },
        [&](std::wstring_view path) { out.push_back("load " + std::string(path.begin(), path.end())); });
    return out;
}

void addMidi(PendingEngineWork& work, std::initializer_list<uint8_t> bytes)
{
    const std::vector<uint8_t> v(bytes);
    work.addMidi(v.data(), static_cast<int>(v.size()));
}

void addLoad(PendingEngineWork& work, const std::wstring& path)
{
    work.addLoad(path.data(), path.size());
}

TEST(PendingEngineWork, KeepsEngineMessagesInOrderAndEmptiesOnDrain)
{
    PendingEngineWork work;
    work.reserve();
    addMidi(work, {0x90, 0x3C, 0x64});
    addMidi(work, {0xC0, 0x05});       // program change: no engine call, not kept
    addMidi(work, {0x90});             // too short: not kept
    addMidi(work, {0xD0, 0x50});       // channel pressure needs two bytes
    addMidi(work, {0xE0, 0x00, 0x40, 0x99}); // only the three bytes of its kind
    addMidi(work, {0x9F, 0x3C, 0x00}); // note-on with velocity 0
    EXPECT_EQ(drainAll(work), (std::vector<std::string> {"90 3c 64", "d0 50", "e0 00 40", "9f 3c 00"}));
    EXPECT_TRUE(work.empty());
    EXPECT_TRUE(drainAll(work).empty());
}

TEST(PendingEngineWork, LatestPathWinsAndKeepsItsPlaceInTheOrder)
{
    PendingEngineWork work;
    work.reserve();
    addLoad(work, L"/a.sfz");
    addMidi(work, {0x90, 0x3C, 0x64});
    addLoad(work, L"/b.sfz");
    addMidi(work, {0x80, 0x3C, 0x00});
    EXPECT_EQ(drainAll(work), (std::vector<std::string> {"90 3c 64", "load /b.sfz", "80 3c 00"}));
}

TEST(PendingEngineWork, FullStoreDropsNoteOnsThenControllersButNeverANoteOff)
{
    PendingEngineWork work;
    work.reserve();
    addMidi(work, {0xB0, 0x40, 0x7F}); // sustain on
    for (std::size_t i = 1; i < PendingEngineWork::kCapacity; ++i)
        addMidi(work, {0x90, static_cast<uint8_t>(i % 128), 0x64});
    ASSERT_EQ(work.size(), PendingEngineWork::kCapacity);

    addMidi(work, {0x90, 0x10, 0x64}); // a further note-on is the one dropped
    addMidi(work, {0xB0, 0x40, 0x00}); // a controller takes a note-on's place
    for (int note = 0; note < 1100; ++note) // more note-offs than places: all kept or redundant
        addMidi(work, {0x80, static_cast<uint8_t>(note % 200), 0x00});
    addLoad(work, L"/x.sfz");

    const std::vector<std::string> out = drainAll(work);
    ASSERT_EQ(out.size(), PendingEngineWork::kCapacity);
    EXPECT_GT(work.dropped(), 0u);
    // Every note's release is still in the store, after every note-on of that note.
    for (int note = 0; note < 200; ++note) {
        char off[16];
        std::snprintf(off, sizeof off, "80 %02x 00", note);
        long lastOn = -1, lastOff = -1;
        for (std::size_t i = 0; i < out.size(); ++i) {
            char on[16];
            std::snprintf(on, sizeof on, "90 %02x 64", note);
            if (out[i] == on)
                lastOn = static_cast<long>(i);
            if (out[i] == off)
                lastOff = static_cast<long>(i);
        }
        SCOPED_TRACE(note);
        EXPECT_GE(lastOff, 0);
        EXPECT_GT(lastOff, lastOn);
    }
    EXPECT_EQ(out.back(), "load /x.sfz");
}

TEST(PendingEngineWork, FullStoreDropsTheNewestNoteOnBeforeAController)
{
    PendingEngineWork work;
    work.reserve();
    addMidi(work, {0xB0, 0x40, 0x7F});
    for (std::size_t i = 1; i < PendingEngineWork::kCapacity; ++i)
        addMidi(work, {0x90, 0x3C, 0x64});
    addMidi(work, {0x90, 0x3E, 0x64}); // dropped: the store is full
    addMidi(work, {0x80, 0x3C, 0x00}); // takes the newest note-on's place

    const std::vector<std::string> out = drainAll(work);
    ASSERT_EQ(out.size(), PendingEngineWork::kCapacity);
    EXPECT_EQ(out.front(), "b0 40 7f");
    EXPECT_EQ(out.back(), "80 3c 00");
    EXPECT_EQ(std::count(out.begin(), out.end(), "90 3e 64"), 0);
    EXPECT_EQ(work.dropped(), 2u);
}

TEST(PendingEngineWork, KeepsNothingWithoutReserve)
{
    PendingEngineWork work;
    addMidi(work, {0x80, 0x3C, 0x00});
    addLoad(work, L"/a.sfz");
    EXPECT_TRUE(work.empty());
}

} // namespace
