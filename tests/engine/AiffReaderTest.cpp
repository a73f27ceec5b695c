// The built-in AIFF and AIFF-C reader: encodings, the 80-bit rate, instrument data, bad files,
// and the same files through libsndfile where the build has it.
#include "EngineTestSupport.h"

#include "AiffReader.h"
#include "AudioFileReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace enginetest;
using plinth::engine::decodeAiff;
using plinth::engine::SampleData;

namespace {

// Builds AIFF and AIFF-C images in memory and checks what decodeAiff makes of them. A test fills
// an AiffSpec, aiffBytes turns it and a set of channels into file bytes, and decode passes them to
// the reader, where a null result means refusal. The sample values are exact in the encoding under
// test, so they are compared for equality, except against libsndfile. Bad input comes from editing
// or cutting a good image. Some specs are filled by position, so the order of the fields matters.
struct AiffSpec {
    int bits = 16;
    const char* compression = nullptr; // AIFF-C type (NONE, sowt, fl32, fl64); null: plain AIFF
    double rate = 44100;
    int rootKey = -1;                 // INST chunk when >= 0
    int64_t loopStart = -1, loopEnd = -1; // sustain loop markers (end exclusive), with INST
    uint32_t offset = 0;               // SSND offset before the sample data
};

// Appends the low `bytes` bytes of v, highest first: 0x1234 in two bytes gives 0x12, 0x34. Higher
// bits are dropped, which is what lets a negative sample cast to uint64_t come out as two's
// complement of the right width. At most 8 bytes, or the shift would exceed the type.
void putBe(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size field holds the length without the pad byte: a 9-byte body is written as size 9, nine
// bytes and a zero. The id must have at least four characters.
void putChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body)
{
    out.insert(out.end(), id, id + 4);
    putBe(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1)
        out.push_back(0);
}

// Splits v into a biased exponent and a 64-bit mantissa whose top bit is explicit. For 44100,
// frexp gives exponent 16, so the first two bytes are 16398 (0x400E) and the mantissa starts
// 0xAC44. The sign bit stays clear, so v must be positive and finite.
void putExtended(std::vector<uint8_t>& out, double v)
{
    int exponent = 0;
    const double m = std::frexp(v, &exponent); // v = m * 2^exponent, m in [0.5, 1)
    putBe(out, static_cast<uint64_t>(exponent - 1 + 16383), 2);
    putBe(out, static_cast<uint64_t>(std::ldexp(m, 64)), 8);
}

// The file image, and the values it holds as the reader should answer them.
std::vector<uint8_t> aiffBytes(const std::vector<std::vector<double>>& channels, const AiffSpec& spec)
{
    const std::string type = spec.compression ? spec.compression : "NONE";
    const bool isFloat = type == "fl32" || type == "fl64";
    // Samples take whole bytes: 12 bits use 2, 20 bits use 3.
    const int bytes = (spec.bits + 7) / 8;
    // The first channel sets the frame count, so there must be one and the others must be at least
    // as long.
    const size_t frames = channels[0].size();
    std::vector<uint8_t> comm;
    putBe(comm, channels.size(), 2);
    putBe(comm, frames, 4);
    putBe(comm, static_cast<uint64_t>(spec.bits), 2);
    putExtended(comm, spec.rate);
    if (spec.compression) {
        comm.insert(comm.end(), type.begin(), type.end());
        comm.push_back(0); // empty name, padded
        comm.push_back(0);
    }
    std::vector<uint8_t> ssnd;
    putBe(ssnd, spec.offset, 4);
    putBe(ssnd, 0, 4);
    // Non-zero filler, so a reader that ignored the offset would take 0xAA bytes for samples and
    // fail the value checks.
    ssnd.insert(ssnd.end(), spec.offset, 0xAA);
    for (size_t i = 0; i < frames; ++i)
        for (const auto& ch : channels) {
            std::vector<uint8_t> value;
            // Floats go through an integer of the same size, so putBe gives big-endian bytes
            // whatever the byte order of the host.
            if (isFloat && spec.bits == 32) {
                const float f = static_cast<float>(ch[i]);
                uint32_t u;
                std::memcpy(&u, &f, 4);
                putBe(value, u, 4);
            } else if (isFloat) {
                uint64_t u;
                std::memcpy(&u, &ch[i], 8);
                putBe(value, u, 8);
            } else {
                const auto q = static_cast<int64_t>(std::llround(ch[i] * std::ldexp(1.0, spec.bits - 1)));
                // Samples narrower than their bytes sit at the top with zero bits below. At 12
                // bits 0.5 becomes 1024 (0x400), shifted by 16 - 12 = 4 to 0x4000. An input of 1.0
                // would overflow into the sign bit, so the largest value used is one step lower.
                putBe(value, static_cast<uint64_t>(q) << (8 * bytes - spec.bits), bytes);
                if (type == "sowt")
                    std::reverse(value.begin(), value.end());
            }
            ssnd.insert(ssnd.end(), value.begin(), value.end());
        }

    std::vector<uint8_t> body;
    const char* form = spec.compression ? "AIFC" : "AIFF";
    body.insert(body.end(), form, form + 4);
    putChunk(body, "COMM", comm);
    if (spec.rootKey >= 0) {
        // Base note, detune, key range, velocity range and a two-byte gain; the two loop records
        // that follow bring the chunk to 20 bytes.
        std::vector<uint8_t> inst = {static_cast<uint8_t>(spec.rootKey), 0, 0, 127, 1, 127, 0, 0};
        const bool loop = spec.loopStart >= 0;
        putBe(inst, loop ? 1 : 0, 2); // sustain loop: forward, markers 1 and 2
        putBe(inst, 1, 2);
        putBe(inst, 2, 2);
        putBe(inst, 0, 6); // no release loop
        // INST comes before MARK, so the reader meets the marker numbers before it knows their
        // positions.
        putChunk(body, "INST", inst);
        if (loop) {
            std::vector<uint8_t> mark;
            putBe(mark, 2, 2);
            // The two names cover both paddings: "beg" takes 4 bytes with its count and needs
            // none, "end loop" takes 9 and gets a pad byte.
            for (auto [id, at, name] : {std::tuple{1, spec.loopStart, "beg"}, std::tuple{2, spec.loopEnd, "end loop"}}) {
                putBe(mark, static_cast<uint64_t>(id), 2);
                putBe(mark, static_cast<uint64_t>(at), 4);
                const size_t n = std::strlen(name);
                mark.push_back(static_cast<uint8_t>(n));
                mark.insert(mark.end(), name, name + n);
                if ((n + 1) & 1)
                    mark.push_back(0);
            }
            putChunk(body, "MARK", mark);
        }
    }
    putChunk(body, "SSND", ssnd);
    std::vector<uint8_t> file = {'F', 'O', 'R', 'M'};
    // The FORM size counts the form type and the chunks but not the 8 bytes of id and size in
    // front.
    putBe(file, body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::shared_ptr<SampleData> decode(const std::vector<uint8_t>& bytes)
{
    // A heap block of exactly the file's size, since a vector may have spare capacity behind its
    // data. A read past the end then leaves the allocation, where a memory checker can see it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    return decodeAiff(exact.get(), bytes.size());
}

// Values each encoding holds exactly; `negated` turns them over (all but -1, which has no
// positive counterpart).
std::vector<double> values(int bits, bool negated = false)
{
    // The smallest step of the encoding, 1/32768 at 16 bits, so 1 - step is the largest positive
    // sample. It is capped at 24 bits because a float could not hold 1 - 2^-31 exactly.
    const double step = std::ldexp(1.0, 1 - std::min(bits, 24));
    std::vector<double> v = {0.0, 0.5, -0.25, -1.0, 1.0 - step, step, -step, 0.125};
    if (negated)
        for (double& x : v)
            x = x == -1.0 ? x : -x;
    return v;
}

} // namespace

TEST(AiffReader, DecodesEveryEncodingExactly)
{
    struct Case {
        int bits;
        const char* compression;
        double rate;
    };
    const Case cases[] = {{8, nullptr, 22050},   {12, nullptr, 44100}, {16, nullptr, 44100}, {20, "NONE", 96000},
                          {24, nullptr, 48000},  {32, "twos", 44100},  {16, "sowt", 44100},  {24, "sowt", 32000},
                          {32, "fl32", 44100},   {64, "fl64", 8000},   {16, nullptr, 11025.5}};
    for (const Case& c : cases)
        for (int channels : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits " << (c.compression ? c.compression : "AIFF") << ", "
                                            << channels << " channels");
            // Channels after the first carry negated values, so swapped or misaligned channels
            // show up as wrong signs.
            std::vector<std::vector<double>> in;
            for (int ch = 0; ch < channels; ++ch)
                in.push_back(values(c.bits, ch > 0));
            AiffSpec spec;
            spec.bits = c.bits;
            spec.compression = c.compression;
            spec.rate = c.rate;
            // Only the three-channel runs have bytes to skip before the samples, so each encoding
            // is read with and without an offset.
            spec.offset = channels == 3 ? 6 : 0;
            auto s = decode(aiffBytes(in, spec));
            ASSERT_TRUE(s);
            EXPECT_EQ(s->sampleRate(), c.rate);
            // Three channels come back as the first two; the third must still be stepped over in
            // every frame.
            ASSERT_EQ(s->channels(), std::min(channels, 2));
            ASSERT_EQ(s->frames(), static_cast<int64_t>(in[0].size()));
            for (int ch = 0; ch < s->channels(); ++ch)
                for (size_t i = 0; i < in[0].size(); ++i)
                    EXPECT_EQ(s->channel(ch)[i], static_cast<float>(in[static_cast<size_t>(ch)][i])) << "frame " << i;
            EXPECT_FALSE(s->hasLoop);
            EXPECT_EQ(s->rootKey, -1);
        }
}

TEST(AiffReader, RootKeyAndSustainLoopFromInstrumentChunks)
{
    const std::vector<std::vector<double>> in = {std::vector<double>(100, 0.25)};
    AiffSpec spec;
    spec.rootKey = 57;
    spec.loopStart = 10;
    // The marker stands in front of frame 90, so frame 89 is the last one in the loop.
    spec.loopEnd = 90;
    auto s = decode(aiffBytes(in, spec));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rootKey, 57);
    ASSERT_TRUE(s->hasLoop);
    EXPECT_EQ(s->loopStart, 10);
    EXPECT_EQ(s->loopEnd, 89) << "the end marker is the frame after the loop";

    // With 100 frames an end marker at 101 lies outside the audio. 50..50 holds no frame and
    // 50..51 a single one, and both are dropped as well, while the root key survives.
    for (auto [start, end] : {std::pair<int64_t, int64_t>{10, 101}, {50, 50}, {50, 51}}) {
        SCOPED_TRACE(testing::Message() << start << ".." << end);
        spec.loopStart = start;
        spec.loopEnd = end;
        s = decode(aiffBytes(in, spec));
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->hasLoop) << "a loop outside the audio or of no length is not trusted";
        EXPECT_EQ(s->rootKey, 57);
    }
}

TEST(AiffReader, ShortSoundDataPlaysAsFarAsItGoesAndBadHeadersAreRefused)
{
    const std::vector<std::vector<double>> in = {values(16), values(16, true)};
    const std::vector<uint8_t> good = aiffBytes(in, AiffSpec{});
    ASSERT_TRUE(decode(good));
    // Layout: FORM 0..11, COMM 12 (size 16, channels 20, frames 22, bits 26, rate 28..37),
    // SSND 38 (size 42, offset 46), samples from 54.
    std::vector<uint8_t> cut(good.begin(), good.end() - 9); // two and a half frames gone
    auto s = decode(cut);
    ASSERT_TRUE(s);
    // The headers still promise 8 frames of 4 bytes, but 23 of the 32 sample bytes remain, which
    // makes 5 whole frames; the partial sixth is dropped.
    EXPECT_EQ(s->frames(), static_cast<int64_t>(in[0].size()) - 3);
    EXPECT_EQ(s->channel(1)[1], static_cast<float>(in[1][1]));

    // Each entry edits the good image at the offsets above. For the rate of 2^40 the exponent
    // field becomes 0x4027, which is 16423, or 40 once the bias of 16383 is taken off.
    const std::pair<const char*, std::function<void(std::vector<uint8_t>&)>> cases[] = {
        {"not AIFF", [](auto& b) { b[8] = 'X'; }},
        {"compressed AIFF-C", [](auto& b) { b[11] = 'C'; }}, // COMM too short for AIFF-C: refused as well
        {"COMM beyond the file", [](auto& b) { b[16] = 0x7F; }},
        {"no channels", [](auto& b) { b[20] = b[21] = 0; }},
        {"0 bits", [](auto& b) { b[26] = b[27] = 0; }},
        {"33 bits", [](auto& b) { b[27] = 33; }},
        {"rate 0", [](auto& b) { std::fill(b.begin() + 28, b.begin() + 38, 0); }},
        {"rate infinite", [](auto& b) { b[28] = 0x7F; b[29] = 0xFF; }},
        {"rate of 2^40 Hz", [](auto& b) { b[28] = 0x40; b[29] = 0x27; }},
        {"offset beyond the sound data", [](auto& b) { b[46] = 0x10; }},
        {"no sample frames", [](auto& b) { b[22] = b[23] = b[24] = b[25] = 0; }},
        {"no SSND", [](auto& b) { b.resize(38); }},
        {"header only", [](auto& b) { b.resize(12); }},
    };
    for (const auto& [name, corrupt] : cases) {
        SCOPED_TRACE(name);
        // A fresh copy for each case, so that only one thing is wrong at a time.
        std::vector<uint8_t> bytes = good;
        corrupt(bytes);
        EXPECT_FALSE(decode(bytes));
    }

    // The image is an ordinary 16-bit one apart from its type code, so the refusal can only come
    // from the code.
    std::vector<uint8_t> aifc = aiffBytes(in, AiffSpec{16, "ulaw"});
    EXPECT_FALSE(decode(aifc)) << "a compressed encoding";
}

TEST(AiffReader, EveryTruncationIsRefusedOrReadWithinTheFile)
{
    AiffSpec spec;
    spec.bits = 24;
    spec.rootKey = 60;
    spec.loopStart = 1;
    spec.loopEnd = 6;
    const std::vector<uint8_t> good = aiffBytes({values(24), values(24, true)}, spec);
    const std::vector<double> want = values(24);
    // Runs from an empty file to the whole one, cutting through every header, INST and MARK on the
    // way. A result may be null or shorter, but the frames it has must be the right ones.
    for (size_t length = 0; length <= good.size(); ++length) {
        auto s = decode(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
        if (!s)
            continue;
        ASSERT_LE(s->frames(), 8) << "length " << length;
        for (int64_t i = 0; i < s->frames(); ++i)
            EXPECT_EQ(s->channel(0)[i], static_cast<float>(want[static_cast<size_t>(i)])) << "length " << length;
    }
}

// The same files read by libsndfile: the values, the rate, the root key and the loop agree.
TEST(AiffReader, AgreesWithLibsndfile)
{
    if (!PLINTH_ENGINE_HAVE_SNDFILE)
        GTEST_SKIP() << "no libsndfile in this build to compare with";
    TempDir dir;
    // By position: bits, compression, rate, root key, loop start, loop end. The second spec is the
    // only one with a root key and a loop.
    const AiffSpec specs[] = {{8}, {16, nullptr, 44100, 60, 2, 7}, {24, "sowt", 48000}, {32}, {32, "fl32"}};
    int n = 0;
    for (const AiffSpec& spec : specs) {
        SCOPED_TRACE(testing::Message() << spec.bits << " bits " << (spec.compression ? spec.compression : "AIFF"));
        const std::vector<uint8_t> bytes = aiffBytes({values(spec.bits), values(spec.bits, true)}, spec);
        const fs::path file = dir / ("f" + std::to_string(n++) + ".aif");
        writeBytes(file, bytes);
        auto ours = decode(bytes);
        auto theirs = plinth::engine::readAudioFile(file);
        ASSERT_TRUE(ours);
        ASSERT_TRUE(theirs);
        ASSERT_EQ(ours->frames(), theirs->frames());
        EXPECT_EQ(ours->sampleRate(), theirs->sampleRate());
        EXPECT_EQ(ours->rootKey, theirs->rootKey);
        EXPECT_EQ(ours->hasLoop, theirs->hasLoop);
        EXPECT_EQ(ours->loopStart, theirs->loopStart);
        EXPECT_EQ(ours->loopEnd, theirs->loopEnd);
        // Compared within a few units in the last place rather than for equality, unlike the
        // decoder's own tests.
        for (int c = 0; c < 2; ++c)
            for (int64_t i = 0; i < ours->frames(); ++i)
                EXPECT_FLOAT_EQ(ours->channel(c)[i], theirs->channel(c)[i]) << "channel " << c << " frame " << i;
    }
}
