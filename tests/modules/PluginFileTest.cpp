// The built plug-in file, loaded through dlopen and driven through its interface tables by
// the recording host: it loads an instrument named on "Filename" and plays it.
#include "EventList.h"
#include "PluginLibrary.h"
#include "RecordingHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using plinth::host::EventList;
using plinth::host::PluginLibrary;
using plinth::host::RecordingHost;

constexpr int kBlock = 256;
constexpr float kRate = 48000.0f;
constexpr int kPinMidi = 0, kPinFilename = 1, kPinVoices = 2, kPinOversampling = 3, kPinLeft = 4, kPinRight = 5;

void put16(std::ofstream& out, uint16_t v)
{
    out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8));
}

void put32(std::ofstream& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// A mono 16-bit WAV of a 440 Hz sine, `seconds` long.
void writeSine(const fs::path& file, double seconds)
{
    const auto frames = static_cast<uint32_t>(seconds * kRate);
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    put32(out, 36 + frames * 2);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, static_cast<uint32_t>(kRate));
    put32(out, static_cast<uint32_t>(kRate) * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
        put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(16000.0 * std::sin(2 * std::numbers::pi * 440.0 * i / kRate)))));
}

float peak(const std::vector<float>& buffer)
{
    float p = 0.0f;
    for (float v : buffer)
        p = std::max(p, std::fabs(v));
    return p;
}

class PluginFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        library = PluginLibrary::load(PLINTH_PLUGIN_FILE, error);
        ASSERT_TRUE(library) << error;
        ASSERT_NE(library->factory(), nullptr);
        dir = fs::temp_directory_path() / ("plinth-module-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                                           + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(dir);
        host.sampleRate = kRate;
        host.blockSize = kBlock;
    }

    void TearDown() override
    {
        if (plugin)
            plugin->release();
        plugin = nullptr;
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // The host answers resolveFullPath with `folder` + the name; a result that does not fit
    // the plug-in's buffer fails.
    void resolveNamesIn(const std::wstring& folder)
    {
        host.resolver = [folder](const wchar_t* name, int32_t maxChars, wchar_t* out) {
            const std::wstring full = folder + name;
            if (static_cast<int32_t>(full.size()) >= maxChars)
                return orvo::QZ_FAIL;
            std::copy(full.c_str(), full.c_str() + full.size() + 1, out);
            return orvo::QZ_OK;
        };
    }

    void createAndOpen()
    {
        void* out = nullptr;
        ASSERT_EQ(library->factory()->createInstance(L"Plinth Sample Player - SFZ", 0, host.unknown(), &out), orvo::QZ_OK);
        ASSERT_NE(out, nullptr);
        plugin = static_cast<orvo::IQzPlugin2*>(out);
        ASSERT_EQ(plugin->setBuffer(kPinLeft, left.data()), orvo::QZ_OK);
        ASSERT_EQ(plugin->setBuffer(kPinRight, right.data()), orvo::QZ_OK);
        ASSERT_EQ(plugin->open(), orvo::QZ_OK);
    }

    // Runs blocks (the first with `events`) and answers the largest sample of both outputs.
    std::pair<float, float> run(int blocks, EventList* events = nullptr)
    {
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < blocks; ++i) {
            plugin->process(kBlock, i == 0 && events ? events->head() : nullptr);
            l = std::max(l, peak(left));
            r = std::max(r, peak(right));
        }
        if (events)
            events->clear();
        return {l, r};
    }

    // The host's start: defaults of the description, then the instrument name.
    void startWithInstrument(const std::wstring& name)
    {
        EventList events;
        events.graphStart(0).pinSetInt(0, kPinVoices, 64).pinSetInt(0, kPinOversampling, 1).pinSetText(0, kPinFilename, name);
        run(1, &events);
        // The worker applies the voice count, which stops sounding voices: let it land first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run(4);
    }

    std::unique_ptr<PluginLibrary> library;
    RecordingHost host;
    orvo::IQzPlugin2* plugin = nullptr;
    fs::path dir;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
};

TEST_F(PluginFile, PlaysAGeneratedInstrumentNamedOnTheFilenamePin)
{
    writeSine(dir / "tone.wav", 2.0);
    std::ofstream(dir / "tone.sfz") << "<region> sample=tone.wav lokey=0 hikey=127 pitch_keycenter=69 ampeg_release=0.01\n";
    // The host resolves the bare name against the instrument folder.
    resolveNamesIn(dir.wstring() + L"/");
    createAndOpen();
    startWithInstrument(L"tone.sfz");

    const auto before = run(2);
    EXPECT_EQ(before.first, 0.0f);
    EXPECT_EQ(before.second, 0.0f);

    EventList on;
    on.midi(17, kPinMidi, {0x90, 69, 100});
    const auto playing = run(20, &on);
    EXPECT_GT(playing.first, 0.05f);
    EXPECT_GT(playing.second, 0.05f);

    EventList off;
    off.midi(0, kPinMidi, {0x80, 69, 0});
    run(40, &off); // about 0.2 s: far past the release
    const auto after = run(4);
    EXPECT_LT(after.first, 1e-5f);
    EXPECT_LT(after.second, 1e-5f);

    const auto calls = host.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "resolveFullPath(tone.sfz, 500)"), calls.end());
}

TEST_F(PluginFile, PlaysARealInstrument)
{
    const fs::path instrument = fs::path(PLINTH_SHARED_TESTDATA) / "ganjo" / "ganjo.sfz";
    if (!fs::exists(instrument))
        GTEST_SKIP() << "no shared test instruments here (" << instrument << ")";
    createAndOpen();
    startWithInstrument(instrument.wstring());
    EventList on;
    on.midi(0, kPinMidi, {0x90, 60, 110});
    const auto playing = run(40, &on);
    EXPECT_GT(playing.first, 0.01f);
    EXPECT_GT(playing.second, 0.01f);
}

// A text pin keeps the whole wide characters of the event's bytes: 10 bytes are 5 UTF-16
// units on Windows and 2 UTF-32 units elsewhere; the incomplete rest is dropped.
TEST_F(PluginFile, FilenameTakesTheWholeWideCharactersOfTheEventData)
{
    createAndOpen();
    const std::wstring text = L"abcdefgh";
    EventList events;
    events.pinSet(0, kPinFilename, text.data(), 10);
    run(1, &events);
    const std::string expected = sizeof(wchar_t) == 2 ? "abcde" : "ab";
    const auto calls = host.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "resolveFullPath(" + expected + ", 500)"), calls.end());
}

// Folder and sample names outside ASCII, one character outside the basic plane (a surrogate
// pair in UTF-16): the name reaches the engine as UTF-8 and the instrument plays.
TEST_F(PluginFile, PlaysAnInstrumentWhoseFolderNameHoldsASurrogatePair)
{
    const fs::path folder = dir / fs::path(u8"Fl\u00fcgel-\U0001F3B9");
    fs::create_directories(folder);
    writeSine(folder / fs::path(u8"t\u00f6n.wav"), 2.0);
    std::ofstream(folder / "tone.sfz") << "<region> sample=t\xC3\xB6n.wav pitch_keycenter=69\n";
    resolveNamesIn(dir.wstring() + L"/Fl\u00fcgel-\U0001F3B9/");
    createAndOpen();
    startWithInstrument(L"tone.sfz");
    EventList on;
    on.midi(0, kPinMidi, {0x90, 69, 100});
    const auto playing = run(20, &on);
    EXPECT_GT(playing.first, 0.05f);
    EXPECT_GT(playing.second, 0.05f);
}

} // namespace
