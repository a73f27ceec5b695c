// The built-in Ogg Vorbis reader: files written by libsndfile's Vorbis encoder decode to the same
// sound as libsndfile reads back, and damaged files never crash it.
#include "EngineTestSupport.h"

#include "AudioFileReader.h"
#include "OggReader.h"

#include <gtest/gtest.h>

#include <memory>

#if PLINTH_TEST_HAVE_SNDFILE
#include <sndfile.h>
#endif

using namespace enginetest;
using plinth::engine::decodeOggVorbis;

namespace {

#if PLINTH_TEST_HAVE_SNDFILE
// An Ogg Vorbis file of a stereo chord, as libsndfile's encoder writes it.
std::vector<uint8_t> vorbisFile(const fs::path& path, int rate, size_t frames)
{
    // When writing, libsndfile takes rate, channel count and format from the caller, so they must
    // be set before sf_open. A failed open gives an empty vector, which the test asserts against.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* f = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (!f)
        return {};
    std::vector<float> interleaved(frames * 2);
    const auto a = sine(440, rate, frames, 0.4), b = sine(660, rate, frames, 0.3);
    for (size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = a[i];
        // The right channel is the second tone less half of the first, so the channels are related
        // but unequal and a mix-up between them would show.
        interleaved[2 * i + 1] = b[i] - a[i] * 0.5f;
    }
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(frames));
    // Closing writes out what the encoder still holds, so it has to come before the file is read
    // back.
    sf_close(f);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
#endif

// Copies the bytes into a heap block of exactly their size, so that a memory checker can notice a
// read past the end. A vector might have spare capacity there.
std::shared_ptr<plinth::engine::SampleData> decode(const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    return decodeOggVorbis(exact.get(), bytes.size());
}

} // namespace

// Refusal is a null result, expected with or without a decoder in the build: a right first word
// followed by filler, input shorter than that word, and no input.
TEST(OggReader, RefusesWhatIsNotOggVorbis)
{
    std::vector<uint8_t> bytes = {'O', 'g', 'g', 'S'};
    bytes.resize(200, 0x5A);
    EXPECT_FALSE(decode(bytes));
    EXPECT_FALSE(decode({'O', 'g', 'g'}));
    EXPECT_FALSE(decodeOggVorbis(nullptr, 0));
}

TEST(OggReader, DecodesLikeLibsndfileAndSurvivesTruncation)
{
    if (!plinth::engine::haveOggVorbis())
        GTEST_SKIP() << "this build has no Ogg Vorbis decoder";
#if PLINTH_TEST_HAVE_SNDFILE
    TempDir dir;
    const fs::path file = dir / "chord.ogg";
    const std::vector<uint8_t> bytes = vorbisFile(file, 44100, 30000);
    ASSERT_FALSE(bytes.empty());
    auto ours = decode(bytes);
    auto theirs = plinth::engine::readAudioFile(file);
    ASSERT_TRUE(ours);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(ours->sampleRate(), 44100.0);
    ASSERT_EQ(ours->channels(), 2);
    // The loop below indexes both results by this one length, so a mismatch has to stop the test.
    ASSERT_EQ(ours->frames(), theirs->frames());
    for (int c = 0; c < 2; ++c) {
        // The normalised correlation is 1 for equal shapes at any gain, so the largest single
        // difference is kept too and catches a wrong level.
        double dot = 0, a2 = 0, b2 = 0, worst = 0;
        for (int64_t i = 0; i < ours->frames(); ++i) {
            const double a = ours->channel(c)[i], b = theirs->channel(c)[i];
            dot += a * b;
            a2 += a * a;
            b2 += b * b;
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_GT(dot / std::sqrt(a2 * b2), 0.99999) << "channel " << c;
        EXPECT_LT(worst, 1e-3) << "channel " << c;
    }

    // Cuts the file at every 97th byte from 4 on. A cut file may be refused or decoded in part,
    // but may not yield more frames than the whole one.
    for (size_t length = 4; length < bytes.size(); length += 97) {
        auto s = decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
        if (s) {
            EXPECT_LE(s->frames(), ours->frames()) << "length " << length;
        }
    }
#else
    GTEST_SKIP() << "no Vorbis encoder in this build to make a file with";
#endif
}
