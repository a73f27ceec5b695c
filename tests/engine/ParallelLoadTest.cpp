// Many large sample files are decoded on several threads: every region still gets its own file's
// data, each file is decoded once however it is spelt, and a missing one is reported.
#include "EngineTestSupport.h"

#include "InstrumentLoader.h"
#include "Synth.h"

#include <gtest/gtest.h>

using namespace enginetest;
using plinth::engine::InstrumentLoader;
using plinth::engine::Synth;

namespace {

// A 16-bit mono WAV file of `frames` times the value `v`, written without building it value by value.
void writeConstantWav(const fs::path& path, float v, size_t frames)
{
    std::vector<uint8_t> bytes = wavBytes({constant(v, 1)}, WavSpec{48000, WavFormat::Pcm16}); // header, one frame
    const std::vector<uint8_t> frame(bytes.end() - 2, bytes.end());
    const uint32_t dataSize = static_cast<uint32_t>(frames * 2);
    for (int i = 0; i < 4; ++i) {
        bytes[40 + i] = static_cast<uint8_t>(dataSize >> (8 * i));
        bytes[4 + i] = static_cast<uint8_t>((dataSize + 36) >> (8 * i));
    }
    bytes.resize(44);
    bytes.reserve(44 + dataSize);
    for (size_t f = 0; f < frames; ++f)
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    writeBytes(path, bytes);
}

} // namespace

TEST(ParallelLoad, EveryRegionGetsItsOwnFileDecodedOnce)
{
    constexpr int kFiles = 10;
    // Enough bytes for three workers: 16-bit mono, two bytes a frame.
    constexpr size_t kFrames = 3 * InstrumentLoader::kBytesPerWorker / (2 * kFiles) + 1000;
    TempDir dir;
    std::string text;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".wav";
        writeConstantWav(dir / name, static_cast<float>(i + 1) / 16.0f, kFrames);
        text += "<region> key=" + std::to_string(40 + i) + " sample=" + name + "\n";
    }
    text += "<region> key=70 sample=sub/../f3.wav\n<region> key=71 sample=missing.wav\n";
    fs::create_directories(dir / "sub");

    Synth synth;
    ASSERT_TRUE(synth.loadSfzFile(dir.write("many.sfz", text)));
    const auto& regions = synth.currentInstrument()->regions;
    ASSERT_EQ(regions.size(), static_cast<size_t>(kFiles + 1));
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const auto& data = *regions[static_cast<size_t>(i)].data;
        ASSERT_EQ(data.frames(), static_cast<int64_t>(kFrames));
        const float want = static_cast<float>(i + 1) / 16.0f;
        EXPECT_NEAR(data.channel(0)[0], want, 1e-4f);
        EXPECT_NEAR(data.channel(0)[kFrames - 1], want, 1e-4f);
    }
    EXPECT_EQ(regions[kFiles].data, regions[3].data) << "one file, two spellings, one decode";
    EXPECT_EQ(synth.currentInstrument()->missingSamples, std::vector<std::string>{"missing.wav"});
}
