/*
 * Short files are written through WavWriter and read back with readWav, so header fields, sample
 * values and padding are checked against what really reached the disk. The writer is driven in the
 * order open, write, commit, and the output path must not exist until commit. The fixture gives
 * each test its own directory, which lets the tests count files to see whether a temporary file is
 * present or has gone.
 */
#include "WavReader.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fs = std::filesystem;
using plinth::render::SampleFormat;
using plinth::render::WavWriter;
using plinth::test::readWav;

namespace {

class WavWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test name keeps the directories of this fixture's tests apart. Whatever an earlier
        // run left under the same name is removed before use, since a stray file would upset the
        // counts from filesInDir.
        dir = fs::temp_directory_path() / ("plinth-wav-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    size_t filesInDir() const { return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

    fs::path dir;
};

// Two channels, written in two calls, interleaved in the file.
const std::vector<float> kLeft = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, 0.25f};
// The values beyond 1 in size and the final NaN are there for the integer format, which has to
// clamp the former and turn the latter into 0. The float format must pass 2.0 and -3.0 through
// unchanged.
const std::vector<float> kRight = {0.1f, -0.25f, 0.75f, -1.0f, 1.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()};

// Three frames and then four are written, with the pointers moved on by three for the second call,
// so the sizes in the header are right only if the writer adds up its calls. A failed ASSERT here
// leaves this helper but not the test that called it.
void writeBoth(WavWriter& w)
{
    std::string error;
    const float* first[] = {kLeft.data(), kRight.data()};
    ASSERT_TRUE(w.write(first, 3, error)) << error;
    const float* rest[] = {kLeft.data() + 3, kRight.data() + 3};
    ASSERT_TRUE(w.write(rest, 4, error)) << error;
}

} // namespace

TEST_F(WavWriterTest, FloatHeaderAndSamples)
{
    const fs::path out = dir / "f.wav";
    WavWriter w;
    std::string error;
    ASSERT_TRUE(w.open(out, 2, 44100, SampleFormat::Float32, error)) << error;
    writeBoth(w);
    EXPECT_FALSE(fs::exists(out)); // only the temporary file exists before commit
    ASSERT_TRUE(w.commit(error)) << error;
    // A count of one after commit shows that the temporary file no longer exists beside the
    // finished one.
    EXPECT_EQ(filesInDir(), 1u);

    const auto wav = readWav(out);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.formatTag, 3);
    EXPECT_EQ(wav.fmtSize, 18u);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 44100u);
    // A frame is two channels of 4 bytes, so 8 bytes, and the byte rate is the sample rate times
    // that.
    EXPECT_EQ(wav.byteRate, 44100u * 8);
    EXPECT_EQ(wav.blockAlign, 8);
    EXPECT_EQ(wav.bitsPerSample, 32);
    EXPECT_TRUE(wav.hasFact);
    EXPECT_EQ(wav.factFrames, 7u);
    EXPECT_EQ(wav.dataSize, 7u * 8);
    // The RIFF size leaves out the 8 bytes taken by the RIFF tag and the size field itself.
    EXPECT_EQ(wav.riffSize, wav.fileSize - 8);
    // The loop stops before the seventh frame because its right sample is NaN, which never
    // compares equal, even to itself.
    for (size_t i = 0; i < 6; ++i) { // float keeps every value as it is
        EXPECT_EQ(wav.samples[0][i], kLeft[i]) << i;
        EXPECT_EQ(wav.samples[1][i], kRight[i]) << i;
    }
}

TEST_F(WavWriterTest, Pcm24HeaderAndClampedRoundedSamples)
{
    const fs::path out = dir / "i.wav";
    WavWriter w;
    std::string error;
    ASSERT_TRUE(w.open(out, 2, 48000, SampleFormat::Pcm24, error)) << error;
    writeBoth(w);
    ASSERT_TRUE(w.commit(error)) << error;

    const auto wav = readWav(out);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.formatTag, 1);
    EXPECT_EQ(wav.fmtSize, 16u);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.byteRate, 48000u * 6);
    EXPECT_EQ(wav.blockAlign, 6);
    EXPECT_EQ(wav.bitsPerSample, 24);
    EXPECT_FALSE(wav.hasFact);
    EXPECT_EQ(wav.dataSize, 7u * 6);
    EXPECT_EQ(wav.riffSize, wav.fileSize - 8);
    // The expected values assume scaling by 8388607 on writing, while readWav divides by 8388608,
    // so 1.0 comes back slightly below 1. Halves round away from zero: 0.5 * 8388607 = 4194303.5
    // is stored as 4194304.
    const double full = 8388607.0 / 8388608.0;
    const double expectLeft[] = {0.0, 4194304.0 / 8388608.0, -4194304.0 / 8388608.0, full, -full, full, 0.25};
    const double expectRight[] = {std::round(0.1 * 8388607.0) / 8388608.0, -2097152.0 / 8388608.0, 6291455.0 / 8388608.0, -full, full, -full, 0.0};
    for (size_t i = 0; i < 7; ++i) {
        // One 24-bit step is about 1.2e-7, so this tolerance still catches a sample that is off by
        // a single step.
        EXPECT_NEAR(wav.samples[0][i], expectLeft[i], 1e-9) << i;
        EXPECT_NEAR(wav.samples[1][i], expectRight[i], 1e-9) << i;
    }
}

TEST_F(WavWriterTest, NothingIsLeftWithoutCommit)
{
    {
        WavWriter w;
        std::string error;
        ASSERT_TRUE(w.open(dir / "a.wav", 1, 48000, SampleFormat::Float32, error));
        const float x[] = {0.5f};
        const float* ch[] = {x};
        ASSERT_TRUE(w.write(ch, 1, error));
        EXPECT_EQ(filesInDir(), 1u); // the temporary file
    }
    // Leaving the scope destroys the writer without a commit, and its temporary file has to go
    // with it.
    EXPECT_EQ(filesInDir(), 0u);

    WavWriter w;
    std::string error;
    // The parent folder does not exist, and open must report that as an error.
    EXPECT_FALSE(w.open(dir / "missing-folder" / "a.wav", 2, 48000, SampleFormat::Float32, error));
    EXPECT_NE(error.find("cannot create output file"), std::string::npos) << error;
}

TEST_F(WavWriterTest, OddSizedDataIsPaddedToAnEvenChunk)
{
    const fs::path out = dir / "odd.wav";
    WavWriter w;
    std::string error;
    ASSERT_TRUE(w.open(out, 1, 48000, SampleFormat::Pcm24, error));
    const float x[] = {0.25f, -0.25f, 0.5f};
    const float* ch[] = {x};
    ASSERT_TRUE(w.write(ch, 3, error));
    ASSERT_TRUE(w.commit(error)) << error;
    const auto wav = readWav(out);
    ASSERT_TRUE(wav.ok);
    // Three mono 24-bit frames make 9 bytes. The data size stays at 9, while the pad byte counts
    // towards the file size and the RIFF size.
    EXPECT_EQ(wav.dataSize, 9u);
    EXPECT_EQ(wav.fileSize % 2, 0u);
    EXPECT_EQ(wav.riffSize, wav.fileSize - 8);
    EXPECT_EQ(wav.samples[0].size(), 3u);
}
