// The built-in FLAC decoder: every subframe, residual and channel form, exact values, and
// streams that are cut short, damaged or lie about themselves.
#include "EngineTestSupport.h"
#include "FlacWriter.h"

#include "AudioFileReader.h"
#include "FlacReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace enginetest;
using plinth::engine::decodeFlac;
using plinth::engine::SampleData;

namespace {

// Checks the FLAC decoder by encoding known integers with flacBytes and comparing what comes back.
// Each test sets up a FlacEncoding, makes input with signal, may damage or cut the resulting
// bytes, and passes them to decode, where a null result means the stream was refused.
// expectSamples then compares the decoded floats with the integers that went in, so a stream that
// ends early can be checked against the start of its input. The last two tests go further: one
// uses the dispatch over all built-in readers, the other compares files on disk with a second
// decoder.
std::shared_ptr<SampleData> decode(const std::vector<uint8_t>& bytes)
{
    // An exact-size copy, so the address sanitizer sees any read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    return decodeFlac(exact.get(), bytes.size());
}

// A signal that uses the whole range of `bits` (the low `wasted` bits 0): a sine, a step and
// some noise, so every predictor leaves real residuals.
std::vector<int64_t> signal(int bits, size_t frames, int wasted, uint32_t seed)
{
    const int64_t top = (int64_t{1} << (bits - 1)) - 1;
    std::vector<int64_t> s(frames);
    for (size_t i = 0; i < frames; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed produces the same noise in every
        // run. Read as a signed number and scaled, the noise stays within 0.05 of full scale
        // either way.
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<int32_t>(seed) / 2147483648.0) * 0.05;
        const double v = 0.8 * std::sin(0.013 * static_cast<double>(i)) + noise +
                         (i > frames / 2 ? 0.1 : 0.0);
        int64_t q = static_cast<int64_t>(std::llround(v * static_cast<double>(top)));
        // Sine, noise and step add up to at most about 0.95 of full scale, so the clamp only
        // matters if those amplitudes are raised.
        q = std::clamp<int64_t>(q, -top - 1, top);
        // Rounds down to a multiple of 2^wasted: with 3 wasted bits, -5 becomes -1 and then -8.
        // The left shift is done on an unsigned value because q may be negative.
        s[i] = static_cast<int64_t>(static_cast<uint64_t>(q >> wasted) << wasted);
    }
    return s;
}

// Compares only the first `frames` entries of `want`, which may be longer. A failed ASSERT in here
// leaves this helper but not the calling test, so a caller's loop goes on to its next case.
void expectSamples(const SampleData& got, const std::vector<std::vector<int64_t>>& want, int bits, size_t frames)
{
    ASSERT_EQ(got.frames(), static_cast<int64_t>(frames));
    ASSERT_EQ(got.channels(), static_cast<int>(std::min<size_t>(want.size(), 2)));
    // Full scale is 2^(bits-1), so at 16 bits the integer 16384 must come back as 0.5. Dividing by
    // a power of two is exact in double, which leaves the cast to float as the only rounding and
    // lets the test demand equality.
    const double scale = std::ldexp(1.0, bits - 1);
    for (int c = 0; c < got.channels(); ++c)
        for (size_t i = 0; i < frames; ++i)
            if (got.channel(c)[i] != static_cast<float>(static_cast<double>(want[static_cast<size_t>(c)][i]) / scale)) {
                ADD_FAILURE() << "channel " << c << " frame " << i << ": " << got.channel(c)[i] << " for "
                              << want[static_cast<size_t>(c)][i];
                // Stops at the first wrong sample; otherwise one decoding error could print
                // thousands of failures.
                return;
            }
}

// One row of the table: `set` changes a default FlacEncoding, so a row names only the settings
// that differ from 16-bit, fixed order 2, blocks of 1024.
struct Case {
    const char* name;
    std::function<void(FlacEncoding&)> set;
    int channels = 2;
};

} // namespace

TEST(FlacReader, DecodesEveryFormExactly)
{
    // The coefficients are scaled by 2^12, so they stand for about 1.71 and -0.73. After the
    // samples 90 and 100 the prediction is (7000 * 100 - 3000 * 90) >> 12 = 104. Both fit the
    // 14-bit signed range of -8192 to 8191.
    auto lpc = [](FlacEncoding& s, int bits) {
        s.subframe = FlacSubframe::Lpc;
        s.bitsPerSample = bits;
        s.order = 2;
        s.lpcCoefs = {7000, -3000};
        s.lpcPrecision = 14;
        s.lpcShift = 12;
    };
    const Case cases[] = {
        {"verbatim 16", [](FlacEncoding& s) { s.subframe = FlacSubframe::Verbatim; }},
        {"constant", [](FlacEncoding& s) { s.subframe = FlacSubframe::Constant; }},
        {"fixed order 0", [](FlacEncoding& s) { s.order = 0; }},
        {"fixed order 1", [](FlacEncoding& s) { s.order = 1; }},
        {"fixed order 3", [](FlacEncoding& s) { s.order = 3; }},
        {"fixed order 4, 5-bit rice, 4 partitions", [](FlacEncoding& s) { s.order = 4; s.riceMethod = 1; s.partitionOrder = 2; }},
        {"lpc order 2 at 16 bits", [&](FlacEncoding& s) { lpc(s, 16); }},
        {"lpc order 1 of precision 1", [](FlacEncoding& s) { s.subframe = FlacSubframe::Lpc; s.order = 1; s.lpcCoefs = {-1}; s.lpcPrecision = 1; }},
        {"lpc order 32", [](FlacEncoding& s) {
             // Order 32 gives subframe type 63, the largest the 6-bit field holds. Only the two
             // newest taps are non-zero, so the prediction equals that of fixed order 2, but 32
             // warm-up samples and 32 coefficients must be read correctly first.
             s.subframe = FlacSubframe::Lpc;
             s.order = 32;
             s.lpcCoefs.assign(32, 0);
             s.lpcCoefs[0] = 2;
             s.lpcCoefs[1] = -1;
         }},
        {"escaped residuals, 8 partitions", [](FlacEncoding& s) { s.escape = true; s.partitionOrder = 3; }},
        {"left/side", [](FlacEncoding& s) { s.channels = FlacChannels::LeftSide; }},
        {"side/right", [](FlacEncoding& s) { s.channels = FlacChannels::SideRight; }},
        {"mid/side", [](FlacEncoding& s) { s.channels = FlacChannels::MidSide; }},
        {"wasted bits", [](FlacEncoding& s) { s.wastedBits = 3; s.channels = FlacChannels::LeftSide; }},
        {"8 bits", [](FlacEncoding& s) { s.bitsPerSample = 8; s.channels = FlacChannels::LeftSide; }},
        {"12 bits", [](FlacEncoding& s) { s.bitsPerSample = 12; }},
        {"20 bits", [](FlacEncoding& s) { s.bitsPerSample = 20; s.channels = FlacChannels::SideRight; }},
        {"24 bits lpc mid/side", [&](FlacEncoding& s) { lpc(s, 24); s.channels = FlacChannels::MidSide; }},
        {"32 bits verbatim side/right (33-bit side)", [](FlacEncoding& s) {
             s.bitsPerSample = 32; s.subframe = FlacSubframe::Verbatim; s.channels = FlacChannels::SideRight; }},
        {"32 bits lpc mid/side", [&](FlacEncoding& s) { lpc(s, 32); s.channels = FlacChannels::MidSide; }},
        {"5 bits, a rate from STREAMINFO only", [](FlacEncoding& s) { s.bitsPerSample = 5; s.rate = 22050; }},
        {"block sizes 192 and odd", [](FlacEncoding& s) { s.blockSize = 192; }},
        {"block size 4608", [](FlacEncoding& s) { s.blockSize = 4608; }},
        {"block size 777", [](FlacEncoding& s) { s.blockSize = 777; }},
        {"mono", [](FlacEncoding&) {}, 1},
        {"three channels keep two", [](FlacEncoding&) {}, 3},
        {"metadata blocks skipped", [](FlacEncoding& s) { s.extraMetadata = true; }},
        {"variable blocking, sample numbers of two and three bytes", [](FlacEncoding& s) { s.variableBlocking = true; s.blockSize = 100; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlacEncoding encoding;
        c.set(encoding);
        // With blocks of 1024 this makes four full frames and one of 904. A new length must keep
        // the last block divisible by the partition count of the rows that set one: 904 / 8 = 113.
        const size_t frames = 5000; // several frames and a shorter last one
        std::vector<std::vector<int64_t>> in;
        // A constant subframe stores a single value per block, so its input must not vary. The
        // channels get different values, which exposes a swap.
        for (int ch = 0; ch < c.channels; ++ch)
            in.push_back(encoding.subframe == FlacSubframe::Constant
                             ? std::vector<int64_t>(frames, ch == 0 ? -1234 : 77)
                             : signal(encoding.bitsPerSample, frames, encoding.wastedBits, 7u + static_cast<uint32_t>(ch)));
        auto s = decode(flacBytes(in, encoding));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->sampleRate(), encoding.rate);
        expectSamples(*s, in, encoding.bitsPerSample, frames);
        EXPECT_FALSE(s->hasLoop);
        EXPECT_EQ(s->rootKey, -1);
    }
}

TEST(FlacReader, StreamInfoTotalCapsTheFramesAndALargerOneIsNotTrusted)
{
    const std::vector<std::vector<int64_t>> in = {signal(16, 3000, 0, 1)};
    // A total of 2500 falls inside the third frame (2048 to 2999), so the cut has to work within a
    // block. 0 means unknown and yields everything. 2^35 still fits the 36-bit field but far
    // exceeds the 3000 samples present, so the result must follow the frames decoded.
    for (auto [total, expected] : {std::pair<int64_t, size_t>{2500, 2500}, {0, 3000}, {int64_t{1} << 35, 3000}}) {
        SCOPED_TRACE(total);
        FlacEncoding encoding;
        encoding.totalSamples = total;
        auto s = decode(flacBytes(in, encoding));
        ASSERT_TRUE(s);
        expectSamples(*s, in, 16, expected);
    }
}

TEST(FlacReader, DamagedFrameEndsTheSampleAfterTheFramesBeforeIt)
{
    FlacEncoding encoding;
    encoding.blockSize = 1000;
    const std::vector<std::vector<int64_t>> in = {signal(16, 4000, 0, 3), signal(16, 4000, 0, 4)};
    const std::vector<uint8_t> good = flacBytes(in, encoding);
    // The third frame starts where a file of the first two ends.
    const size_t third = flacBytes({std::vector<int64_t>(in[0].begin(), in[0].begin() + 2000),
                                    std::vector<int64_t>(in[1].begin(), in[1].begin() + 2000)},
                                   encoding)
                             .size();
    struct Damage {
        const char* name;
        size_t at;
    };
    // The prefix file gives the right offset because the header has a fixed size and each frame is
    // coded on its own. Each header here takes 8 bytes, so offset 3 lies inside it (channel and
    // bit depth codes) and offset 40 in the audio behind it.
    const Damage damages[] = {
        {"frame 3 header (CRC-8)", third + 3},
        {"frame 3 audio (CRC-16)", third + 40},
        {"frame 3 sync code", third},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = good;
        // Flips a single bit, a change that both CRCs are certain to detect.
        bytes[d.at] ^= 0x10;
        auto s = decode(bytes);
        ASSERT_TRUE(s);
        expectSamples(*s, in, 16, 2000);
    }
}

TEST(FlacReader, EveryTruncationIsRefusedOrPlaysTheWholeFramesItHolds)
{
    FlacEncoding encoding;
    encoding.blockSize = 300;
    encoding.channels = FlacChannels::MidSide;
    const std::vector<std::vector<int64_t>> in = {signal(16, 1000, 0, 5), signal(16, 1000, 0, 6)};
    const std::vector<uint8_t> good = flacBytes(in, encoding);
    int refused = 0;
    // Tries every length from 0 up to one byte short of the full file.
    for (size_t length = 0; length < good.size(); ++length) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        auto s = decode(cut);
        if (!s) {
            ++refused;
            continue;
        }
        // The input splits into blocks of 300, 300, 300 and 100. The short block is complete only
        // in the uncut file, so a cut one can yield 300, 600 or 900 frames and nothing else.
        ASSERT_EQ(s->frames() % 300, 0) << "length " << length << ": only whole frames";
        expectSamples(*s, in, 16, static_cast<size_t>(s->frames()));
    }
    // Marker, block header and STREAMINFO take 4 + 4 + 34 = 42 bytes. Lengths 0 to 42 hold no
    // frame at all and already make 43 refusals.
    EXPECT_GT(refused, 42) << "the header and the first frame cut short are refused";
    auto whole = decode(good);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->frames(), 1000);
}

TEST(FlacReader, RefusesStreamsThatCannotBeTrusted)
{
    const std::vector<uint8_t> good = flacBytes({signal(16, 500, 0, 8)}, FlacEncoding{});
    // The undamaged stream has to decode, or the refusals below would prove nothing.
    ASSERT_TRUE(decode(good));
    // STREAMINFO sits at bytes 8..41: block sizes 8..11, rate 18..20 (20 bits), then channels,
    // bits and the total.
    const std::pair<const char*, std::function<void(std::vector<uint8_t>&)>> cases[] = {
        {"not FLAC", [](auto& b) { b[0] = 'f'; b[1] = 'L'; b[2] = 'a'; b[3] = 'x'; }},
        {"magic only", [](auto& b) { b.resize(4); }},
        {"STREAMINFO beyond the file", [](auto& b) { b.resize(30); }},
        {"metadata length beyond the file", [](auto& b) { b[5] = 0x7F; }},
        {"first block not STREAMINFO", [](auto& b) { b[4] = 0x81; }},
        {"sample rate 0", [](auto& b) { b[18] = 0; b[19] = 0; b[20] &= 0x0F; }},
        {"maximum block size 0", [](auto& b) { b[8] = b[9] = b[10] = b[11] = 0; }},
        {"stream bit depth differs from the frames'", [](auto& b) { b[20] ^= 0x01; }},
        {"no frames", [](auto& b) { b.resize(42); }},
    };
    // Every case starts from a new copy of the good stream, so damage does not add up. In the bit
    // depth case, the lowest bit of byte 20 is the top bit of the 5-bit depth field: 15 (16 bits)
    // turns into 31 (32 bits), while the frames still say 16.
    for (const auto& [name, corrupt] : cases) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = good;
        corrupt(bytes);
        EXPECT_FALSE(decode(bytes));
    }
}

// Through the dispatch that the Windows build reads sample files with: by its magic, and after
// an ID3v2 tag (a header of 10 bytes whose last four give the body's length, 7 bits each).
TEST(FlacReader, BuiltInReadersDispatchFlacAlsoAfterAnId3Tag)
{
    const std::vector<std::vector<int64_t>> in = {signal(24, 800, 0, 9)};
    FlacEncoding encoding;
    encoding.bitsPerSample = 24;
    const std::vector<uint8_t> flac = flacBytes(in, encoding);
    auto withTag = [&](uint8_t flags, uint8_t lengthLow, size_t body) {
        // The last two length bytes, 1 and lengthLow, state 1 * 128 + lengthLow, so 2 means 130.
        // Flag 0x10 announces a 10-byte footer which that length leaves out; hence the footer case
        // appends 140 bytes.
        std::vector<uint8_t> bytes = {'I', 'D', '3', 4, 0, flags, 0, 0, 1, lengthLow};
        bytes.resize(bytes.size() + body, 0x55);
        bytes.insert(bytes.end(), flac.begin(), flac.end());
        return bytes;
    };
    const std::pair<const char*, std::vector<uint8_t>> readable[] = {
        {"plain", flac},
        {"tag of 130 bytes", withTag(0, 2, 130)},
        {"tag with a footer", withTag(0x10, 2, 140)},
    };
    for (const auto& [name, bytes] : readable) {
        SCOPED_TRACE(name);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        auto s = plinth::engine::decodeWithBuiltInReaders(exact.get(), bytes.size());
        ASSERT_TRUE(s);
        expectSamples(*s, in, 24, 800);
    }
    std::vector<uint8_t> huge = withTag(0, 0, 0);
    // Four bytes of 0x7F state a length of 2^28 - 1, far past the end of these bytes.
    std::fill(huge.begin() + 6, huge.begin() + 10, 0x7F);
    EXPECT_FALSE(decode(huge).get()) << "a tag longer than the file";
    // The tag states 130 bytes but has 129, so skipping by the stated length lands on the second
    // byte of the FLAC marker.
    EXPECT_FALSE(decode(withTag(0, 2, 129)).get()) << "a tag of another length than stated";
}

// Every FLAC file of the shared instruments decodes to exactly libsndfile's values.
TEST(FlacReader, SharedFilesMatchLibsndfileExactly)
{
    const fs::path root = sharedTestData();
    if (root.empty())
        GTEST_SKIP() << "no shared test data at " PLINTH_SHARED_TESTDATA;
    if (!PLINTH_ENGINE_HAVE_SNDFILE)
        GTEST_SKIP() << "no libsndfile in this build to compare with";
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string ext = entry.path().extension().string();
        // Lower-cases the extension so that names ending in .FLAC count too. The lambda takes
        // unsigned char because tolower must not be given a negative value other than EOF.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (ext != ".flac")
            continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto ours = decode(bytes);
        auto theirs = plinth::engine::readAudioFile(entry.path());
        ASSERT_TRUE(theirs);
        ASSERT_TRUE(ours);
        ASSERT_EQ(ours->channels(), theirs->channels());
        ASSERT_EQ(ours->frames(), theirs->frames());
        EXPECT_EQ(ours->sampleRate(), theirs->sampleRate());
        // Compares the bytes of the floats, so even 0.0 against -0.0 counts as a difference.
        for (int c = 0; c < ours->channels(); ++c)
            ASSERT_EQ(std::memcmp(ours->channel(c), theirs->channel(c), static_cast<size_t>(ours->frames()) * sizeof(float)), 0)
                << "channel " << c;
        ++compared;
    }
    // Without a minimum, a folder with few or no FLAC files would pass with hardly anything
    // compared.
    EXPECT_GE(compared, 250);
}
