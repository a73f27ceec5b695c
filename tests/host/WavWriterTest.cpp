/*
 * Writes short known signals through WavWriter and reads the result back with readWav, so that
 * headers, sample values and the files on disk are checked independently of the writer. Each test
 * gets an empty directory of its own, which makes the number of entries in it a check for leftover
 * temporary files. The usual order is open, write, commit, then readWav; other cases stop before
 * commit or fail to open. The POSIX cases cover symbolic links, FIFOs and partial files left by
 * dead processes.
 */
#include "WavReader.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using plinth::render::SampleFormat;
using plinth::render::WavWriter;
using plinth::test::readWav;

namespace {

class WavWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("plinth-wav-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same name may have left, since the tests rely on
        // exact entry counts.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Counts direct entries only: a subdirectory or a link counts as one, and files inside a
    // subdirectory are not seen.
    size_t filesInDir() const { return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

    fs::path dir;
};

// Two channels, written in two calls, interleaved in the file.
const std::vector<float> kLeft = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, 0.25f};
// 2.0 and -3.0 lie outside full scale to exercise clamping. The NaN comes last, so a test can
// compare the six frames before it by equality.
const std::vector<float> kRight = {0.1f, -0.25f, 0.75f, -1.0f, 1.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()};

// Writes the seven frames as 3 + 4, so a gap or a restart between calls would show in the samples.
// A failed ASSERT here leaves only this helper, not the calling test.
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
    EXPECT_EQ(filesInDir(), 1u);

    const auto wav = readWav(out);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.formatTag, 3);
    // 16 bytes of basic format fields plus the 2-byte extension size.
    EXPECT_EQ(wav.fmtSize, 18u);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 44100u);
    EXPECT_EQ(wav.byteRate, 44100u * 8);
    EXPECT_EQ(wav.blockAlign, 8);
    EXPECT_EQ(wav.bitsPerSample, 32);
    EXPECT_TRUE(wav.hasFact);
    EXPECT_EQ(wav.factFrames, 7u);
    EXPECT_EQ(wav.dataSize, 7u * 8);
    // The RIFF size leaves out its own 8 bytes, the tag and the size field.
    EXPECT_EQ(wav.riffSize, wav.fileSize - 8);
    // Stops before frame 6, where kRight holds NaN, which never compares equal to itself.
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
    // The expected values scale by 8388607 while readWav divides by 8388608, so 1.0 comes back
    // just below 1 and -1.0 just above -1.
    const double full = 8388607.0 / 8388608.0;
    // 0.5 * 8388607 is 4194303.5, which rounds away from zero to 4194304. The 2.0 is clamped to
    // full scale.
    const double expectLeft[] = {0.0, 4194304.0 / 8388608.0, -4194304.0 / 8388608.0, full, -full, full, 0.25};
    // 0.75 * 8388607 is 6291455.25 and rounds down to 6291455. The NaN is expected as 0.
    const double expectRight[] = {std::round(0.1 * 8388607.0) / 8388608.0, -2097152.0 / 8388608.0, 6291455.0 / 8388608.0, -full, full, -full, 0.0};
    for (size_t i = 0; i < 7; ++i) {
        // One 24-bit step is about 1.2e-7, so this tolerance rejects a result that is off by a
        // single step.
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
    // The writer went out of scope without a commit, and its temporary file must have gone with
    // it.
    EXPECT_EQ(filesInDir(), 0u);

    WavWriter w;
    std::string error;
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
    // Three mono frames of 3 bytes. The pad byte is counted in riffSize but not in dataSize.
    EXPECT_EQ(wav.dataSize, 9u);
    EXPECT_EQ(wav.fileSize % 2, 0u);
    EXPECT_EQ(wav.riffSize, wav.fileSize - 8);
    EXPECT_EQ(wav.samples[0].size(), 3u);
}

TEST_F(WavWriterTest, CountsClippedAndNonFiniteSamples)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float x[] = {1.0f, -1.0f, 1.5f, -2.0f, 0.5f, inf, std::numeric_limits<float>::quiet_NaN()};
    const float* ch[] = {x};
    // Only 1.5 and -2.0 count as clipped in Pcm24; infinity is counted as non-finite instead.
    // Float32 can hold both overs, so it expects 0.
    const struct { SampleFormat format; uint64_t clipped; } cases[] = {{SampleFormat::Pcm24, 2}, {SampleFormat::Float32, 0}};
    for (const auto& c : cases) {
        // Both cases use the same name, so the second commit also has to replace an existing file.
        const fs::path out = dir / "c.wav";
        WavWriter w;
        std::string error;
        ASSERT_TRUE(w.open(out, 1, 48000, c.format, error)) << error;
        ASSERT_TRUE(w.write(ch, 7, error)) << error;
        EXPECT_EQ(w.clippedSamples(), c.clipped); // full scale itself is no clip
        EXPECT_EQ(w.nonFiniteSamples(), 2u);
        ASSERT_TRUE(w.commit(error)) << error;
        const auto wav = readWav(out);
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.samples[0][5], 0.0f); // non-finite samples become 0
        EXPECT_EQ(wav.samples[0][6], 0.0f);
        // Index 2 holds 1.5: Float32 returns it unchanged, while Pcm24 returns 8388607 / 8388608,
        // which is below 1.
        EXPECT_EQ(wav.samples[0][2] > 1.0f, c.format == SampleFormat::Float32); // float keeps overs
    }
}

#if !defined(_WIN32)
// A link is followed: its target receives the file and the link stays a link.
TEST_F(WavWriterTest, SymbolicLinkIsFollowed)
{
    fs::create_directory(dir / "real");
    // A relative target is resolved from the folder that holds the link, not from the working
    // directory.
    fs::create_symlink("real/target.wav", dir / "link.wav"); // relative, to a name that does not exist yet
    for (int run = 0; run < 2; ++run) { // then to the file the first run made
        WavWriter w;
        std::string error;
        ASSERT_TRUE(w.open(dir / "link.wav", 2, 48000, SampleFormat::Float32, error)) << error;
        writeBoth(w);
        ASSERT_TRUE(w.commit(error)) << error;
        EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
        const auto wav = readWav(dir / "real" / "target.wav");
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.samples[0].size(), 7u);
        // The two entries are the folder "real" and the link; a temporary file left beside the
        // link would make three.
        EXPECT_EQ(filesInDir(), 2u);
    }
}

// A FIFO receives the stream in one pass: a header with the sizes left open, then the
// samples; the FIFO itself stays.
TEST_F(WavWriterTest, FifoReceivesTheStream)
{
    const fs::path fifo = dir / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader needs its own
    // thread and must start before w.open.
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    WavWriter w;
    std::string error;
    // The result is kept rather than asserted here: returning from the test before join would
    // destroy a joinable thread and end the process.
    const bool opened = w.open(fifo, 2, 48000, SampleFormat::Pcm24, error);
    if (opened) {
        writeBoth(w);
        EXPECT_TRUE(w.commit(error)) << error;
    } else {
        // Opening and closing the write end gives the reader an end of file, without which join
        // could wait forever.
        std::ofstream unblock(fifo); // lets the reader end
    }
    // received belongs to the reader thread until this join.
    reader.join();
    ASSERT_TRUE(opened) << error;
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(filesInDir(), 1u);
    const fs::path copy = dir / "copy.wav";
    // The unnamed stream is closed at the end of this statement, so readWav sees the complete
    // copy.
    std::ofstream(copy, std::ios::binary) << received;
    const auto wav = readWav(copy);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.riffSize, 0xFFFFFFFFu);
    EXPECT_EQ(wav.dataSize, 7u * 6); // to the end of the stream, with no pad byte
    // 0.75 is stored as 6291455 / 8388608, about 1.2e-7 too low, hence the wider tolerance.
    EXPECT_NEAR(wav.samples[1][2], 0.75, 1e-6);
}

// Partial files of runs that were killed are removed by the next run to the same name;
// those of a process that still runs are left alone.
TEST_F(WavWriterTest, NextRunRemovesPartialsOfDeadRuns)
{
    // Makes a process id that belongs to no running process: the child exits at once and is reaped
    // below. _exit keeps it from running the parent's exit handlers or flushing its copied
    // buffers.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const fs::path out = dir / "o.wav";
    const std::string dead = "o.wav.partial-" + std::to_string(child);
    // The parent process is running during the test, so its id stands for a live owner.
    const std::string alive = "o.wav.partial-" + std::to_string(::getppid());
    // The last two names must survive for other reasons: "x1" is not a process id, and other.wav
    // is a different output.
    for (const std::string& name : {dead, alive, std::string("o.wav.partial-x1"), std::string("other.wav.partial-") + std::to_string(child)})
        std::ofstream(dir / name) << "stale";
    WavWriter w;
    std::string error;
    ASSERT_TRUE(w.open(out, 1, 48000, SampleFormat::Float32, error)) << error;
    EXPECT_FALSE(fs::exists(dir / dead));
    EXPECT_TRUE(fs::exists(dir / alive));
    EXPECT_TRUE(fs::exists(dir / "o.wav.partial-x1"));
    EXPECT_TRUE(fs::exists(dir / ("other.wav.partial-" + std::to_string(child))));
    w.abandon();
}
#endif
