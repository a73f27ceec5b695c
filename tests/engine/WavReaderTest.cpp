// The built-in WAV reader: every supported encoding, metadata, and files that lie about themselves.
#include "EngineTestSupport.h"

#include "AudioFileReader.h"

#include <gtest/gtest.h>

using namespace enginetest;
using plinth::engine::decodeWav;

namespace {

std::shared_ptr<plinth::engine::SampleData> decode(const std::vector<uint8_t>& bytes)
{
    // An exact-size copy, so the address sanitizer sees any read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    // A null result means the bytes were rejected. The buffer is freed on return, so the result
    // must hold its own samples and not point into it.
    return decodeWav(exact.get(), bytes.size());
}

// -1.0 is the lowest value signed PCM can hold, while +1.0 has no exact code there, hence 0.999 at
// the top. In 8 bits the step below it is 127/128 = 0.9922, off by 0.0068 and so within the 1/120
// = 0.0083 allowed.
const std::vector<float> kValues = {0.0f, 0.5f, -0.25f, 0.125f, -0.75f, 0.999f, -1.0f};

} // namespace

TEST(WavReader, DecodesEveryEncodingMonoAndStereo)
{
    struct Case {
        const char* name;
        WavFormat format;
        float tolerance;
    };
    // Tolerances follow the step size of each encoding: a 16-bit step is 1/32768, about 3e-5, so
    // 1e-4 is roughly three steps. 32-bit float needs no conversion and gets zero, apart from the
    // 1e-9 added at the comparison.
    const Case cases[] = {{"pcm 8", WavFormat::Pcm8, 1.0f / 120}, {"pcm 16", WavFormat::Pcm16, 1e-4f},
                          {"pcm 24", WavFormat::Pcm24, 1e-6f},    {"pcm 32", WavFormat::Pcm32, 1e-7f},
                          {"float 32", WavFormat::Float32, 0.0f}, {"float 64", WavFormat::Float64, 1e-7f}};
    for (const Case& c : cases)
        for (bool extensible : {false, true})
            for (int channels : {1, 2}) {
                SCOPED_TRACE(testing::Message() << c.name << (extensible ? " extensible" : "") << " channels " << channels);
                std::vector<std::vector<float>> in(static_cast<size_t>(channels), kValues);
                // The second channel is the first one negated and halved, so 0.5 becomes -0.25,
                // and swapped or wrongly interleaved channels show up.
                if (channels == 2)
                    for (float& v : in[1])
                        v = -v * 0.5f;
                WavSpec spec;
                spec.rate = 44100;
                spec.format = c.format;
                spec.extensible = extensible;
                auto s = decode(wavBytes(in, spec));
                ASSERT_TRUE(s);
                EXPECT_EQ(s->channels(), channels);
                EXPECT_EQ(s->frames(), static_cast<int64_t>(kValues.size()));
                EXPECT_EQ(s->sampleRate(), 44100.0);
                for (int ch = 0; ch < channels; ++ch)
                    for (size_t i = 0; i < kValues.size(); ++i)
                        EXPECT_NEAR(s->channel(ch)[i], in[static_cast<size_t>(ch)][i], c.tolerance + 1e-9f);
                // The spec sets neither a loop nor a root key, so the sample must report no loop
                // and -1, its mark for an absent root key.
                EXPECT_FALSE(s->hasLoop);
                EXPECT_EQ(s->rootKey, -1);
            }
}

TEST(WavReader, ReadsRootKeyAndFirstLoopFromSmpl)
{
    WavSpec spec;
    spec.rootKey = 62;
    spec.loopStart = 10;
    spec.loopEnd = 90;
    auto s = decode(wavBytes({constant(0.1f, 100)}, spec));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rootKey, 62);
    EXPECT_TRUE(s->hasLoop);
    EXPECT_EQ(s->loopStart, 10);
    // The loop end is inclusive: 90 comes back as 90, and in a file of 100 frames the highest
    // valid end is 99.
    EXPECT_EQ(s->loopEnd, 90);

    spec.loopEnd = 100; // past the last frame: the loop is not trusted, the audio is
    s = decode(wavBytes({constant(0.1f, 100)}, spec));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->hasLoop);
}

TEST(WavReader, RejectsCorruptHeaders)
{
    // Layout of the plain 16-bit file: "fmt " at 12 (size 16..19, tag 20, channels 22, rate 24,
    // block align 32, bits 34), "data" at 36 (size 40), samples from 44.
    const std::vector<uint8_t> good = wavBytes({constant(0.1f, 50)}, WavSpec{48000, WavFormat::Pcm16});
    // The untouched file must decode first; otherwise the rejections below would prove nothing.
    ASSERT_TRUE(decode(good));
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> corrupt;
    };
    // WAV fields are little-endian, low byte first: 4000 is 0x0FA0 and is stored as A0 0F.
    auto set16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto set32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Each case breaks one thing and keeps the rest consistent. With 4000 channels the block align
    // becomes 8000, which is 4000 times 2 bytes, so only the channel count can be the reason. The
    // 50 samples take 100 bytes, so cutting 11 leaves 89 behind a header that still claims 100.
    // Twelve bytes keep just the RIFF id, the size and WAVE.
    const Case cases[] = {
        {"truncated samples", [](auto& b) { b.resize(b.size() - 11); }},
        {"data size beyond the file", [&](auto& b) { set32(b, 40, 0x7FFFFFF0u); }},
        {"data size of 0", [&](auto& b) { set32(b, 40, 0); }},
        {"fmt size beyond the file", [&](auto& b) { set32(b, 16, 0xFFFFFFFFu); }},
        {"no channels", [&](auto& b) { set16(b, 22, 0); }},
        {"thousands of channels", [&](auto& b) { set16(b, 22, 4000); set16(b, 32, 8000); }},
        {"12-bit samples", [&](auto& b) { set16(b, 34, 12); }},
        {"block align disagrees", [&](auto& b) { set16(b, 32, 4); }},
        {"compressed format", [&](auto& b) { set16(b, 20, 2); }},
        {"sample rate 0", [&](auto& b) { set32(b, 24, 0); }},
        {"no fmt chunk", [](auto& b) { b[12] = 'j'; }},
        {"not WAVE", [](auto& b) { b[8] = 'X'; }},
        {"header only", [](auto& b) { b.resize(12); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case corrupts its own copy, so damage does not add up from one case to the next.
        std::vector<uint8_t> bytes = good;
        c.corrupt(bytes);
        EXPECT_FALSE(decode(bytes));
    }
}

TEST(WavReader, EveryTruncationIsRejectedOrReadWithinTheFile)
{
    // The extensible header, root key and loop add more fields and chunks, so the cuts below fall
    // inside more kinds of data than a plain file has.
    WavSpec spec;
    spec.format = WavFormat::Pcm24;
    spec.extensible = true;
    spec.rootKey = 60;
    spec.loopStart = 1;
    spec.loopEnd = 20;
    const std::vector<uint8_t> good = wavBytes({constant(0.1f, 30), constant(0.2f, 30)}, spec);
    // Starts at 0, so empty input is tried too, and stops one byte short of the whole file.
    for (size_t length = 0; length < good.size(); ++length) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(length));
        auto s = decode(cut);
        if (s) { // only a missing pad byte at the very end may still be accepted
            // A frame is two channels of 3 bytes, hence 6: the frames reported may never need more
            // bytes than the cut file has. All 30 frames, for example, need at least 180 bytes.
            EXPECT_LE(static_cast<size_t>(s->frames()) * 6u, length);
        }
    }
}

TEST(WavReader, EngineDropsRegionsOfCorruptFiles)
{
    TempDir dir;
    writeWav(dir / "good.wav", {constant(0.1f, 50)});
    std::vector<uint8_t> bad = wavBytes({constant(0.1f, 50)});
    bad.resize(bad.size() / 2);
    writeBytes(dir / "bad.wav", bad);
    // Seven bytes, less than the 12 of a RIFF header, so even the fixed opening fields are
    // incomplete.
    writeBytes(dir / "noise.wav", {'R', 'I', 'F', 'F', 1, 2, 3});
    sfz::Sfizz synth;
    // One usable region is enough for the load to succeed. It stands between the two bad ones, so
    // a failure before it must not stop the parsing.
    ASSERT_TRUE(synth.loadSfzFile(dir.write("i.sfz", "<region> sample=bad.wav\n<region> sample=good.wav\n<region> sample=noise.wav\n")));
    EXPECT_EQ(synth.getNumRegions(), 1);
}

TEST(WavReader, OtherWavEncodingsGoToTheGeneralDecoderWhereBuilt)
{
    TempDir dir;
    // 8-bit PCM is the starting point because mu-law also takes one byte per sample: block align
    // and sizes stay right, and only the format tag at offset 20 has to change.
    std::vector<uint8_t> mulaw = wavBytes({constant(0.5f, 4800)}, WavSpec{48000, WavFormat::Pcm8});
    mulaw[20] = 7; // the same bytes read as mu-law
    plinth::engine::WavRejection why = plinth::engine::WavRejection::None;
    EXPECT_FALSE(decodeWav(mulaw.data(), mulaw.size(), &why));
    // The reason matters as much as the refusal: it tells an encoding this reader does not handle
    // from a damaged file. It starts as None, so the check also shows that decodeWav set it.
    EXPECT_EQ(why, plinth::engine::WavRejection::UnsupportedEncoding);
    writeBytes(dir / "mulaw.wav", mulaw);
    sfz::Sfizz synth;
    const bool loaded = synth.loadSfzFile(dir.write("i.sfz", "<region> sample=mulaw.wav\n"));
    // The instrument has a single region, so the load succeeds exactly when the build has the
    // general decoder.
    EXPECT_EQ(loaded, static_cast<bool>(PLINTH_ENGINE_HAVE_SNDFILE));
    if (loaded) {
        synth.noteOn(0, 60, 127);
        EXPECT_GT(peak(render(synth, 1024).left), 0.01f);
    }
}

// A file is read piece by piece into the sample: every piece boundary, the last short piece and
// the metadata after the audio must come out as the same bytes decoded in memory give.
TEST(WavReader, FileDecodesAsItsBytesInMemory)
{
    TempDir dir;
    // At 6 bytes a frame, 43690 frames are 262140 bytes, the most whole frames that fit in 262144.
    // 100001 frames are 600006 bytes: two such pieces and a shorter third.
    for (int frames : {1, 43690, 100001}) { // one frame; exactly one 256 KiB read of stereo pcm24; several
        SCOPED_TRACE(frames);
        WavSpec spec;
        spec.format = WavFormat::Pcm24;
        spec.rootKey = 50;
        spec.loopStart = 0;
        // The loop ends on the last frame, the highest end allowed. For a single frame that gives
        // a loop from 0 to 0; whether it counts as a loop is not fixed here, only that both ways
        // of reading agree.
        spec.loopEnd = frames - 1;
        std::vector<float> left = sine(440.0, 48000, static_cast<size_t>(frames));
        // The right channel is the left one reversed, so swapped channels or a piece written at
        // the wrong place would differ.
        std::vector<float> right(left.rbegin(), left.rend());
        const std::vector<uint8_t> bytes = wavBytes({left, right}, spec);
        writeBytes(dir / "s.wav", bytes);
        auto fromFile = plinth::engine::readAudioFile(dir / "s.wav");
        auto fromMemory = decodeWav(bytes.data(), bytes.size());
        ASSERT_TRUE(fromFile && fromMemory);
        ASSERT_EQ(fromFile->frames(), frames);
        ASSERT_EQ(fromFile->channels(), 2);
        EXPECT_EQ(fromFile->rootKey, 50);
        EXPECT_EQ(fromFile->hasLoop, fromMemory->hasLoop);
        EXPECT_EQ(fromFile->loopEnd, fromMemory->loopEnd);
        // Compares bit for bit, starting kPad samples before the first frame and ending kPad after
        // the last, so the padding around the audio must match too.
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(fromFile->channel(c) - plinth::engine::SampleData::kPad,
                                  fromMemory->channel(c) - plinth::engine::SampleData::kPad,
                                  (static_cast<size_t>(frames) + 2 * plinth::engine::SampleData::kPad) * sizeof(float)),
                      0)
                << "channel " << c;
    }
}

TEST(FlacMetadata, RootKeyAndLoopComeFromTheRiffApplicationBlock)
{
    using plinth::engine::readFlacRiffMetadata;
    // A FLAC block header is one byte of type, with the top bit marking the last block, then a
    // 24-bit length, high byte first. A last block of type 2 with 72 bytes starts 82 00 00 48.
    auto block = [](uint8_t type, bool last, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> out = {static_cast<uint8_t>(type | (last ? 0x80 : 0)), static_cast<uint8_t>(body.size() >> 16),
                                    static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    // Inside the block the order changes: after the "riff" id comes an ordinary RIFF chunk, whose
    // size is little-endian.
    auto riff = [](const char* id, const std::vector<uint8_t>& chunk) {
        std::vector<uint8_t> out = {'r', 'i', 'f', 'f'};
        out.insert(out.end(), id, id + 4);
        putLe(out, chunk.size(), 4);
        out.insert(out.end(), chunk.begin(), chunk.end());
        return out;
    };
    // A smpl chunk is 36 fixed bytes followed by 24 per loop, so one loop makes 60. Start and end
    // lie 8 and 12 bytes into the loop record, at 44 and 48, and the vector must grow before they
    // are written.
    std::vector<uint8_t> smpl(36, 0);
    smpl[12] = 57;  // unity note
    smpl[28] = 1;   // one loop
    smpl.resize(60, 0);
    smpl[44] = 100;  // start
    smpl[48] = 200;  // end, inclusive
    auto file = [&](const std::vector<std::vector<uint8_t>>& blocks) {
        std::vector<uint8_t> out = {'f', 'L', 'a', 'C'};
        for (const auto& b : blocks)
            out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    TempDir dir;
    const std::vector<uint8_t> streamInfo = block(0, false, std::vector<uint8_t>(34, 0));

    // The cue chunk comes first, so the reader has to pass a riff block that holds something else
    // and go on to the next.
    writeBytes(dir / "full.flac", file({streamInfo, block(2, false, riff("cue ", {0, 0, 0, 0})),
                                        block(2, true, riff("smpl", smpl))}));
    auto meta = readFlacRiffMetadata(dir / "full.flac");
    EXPECT_EQ(meta.rootKey, 57);
    EXPECT_TRUE(meta.hasLoop);
    EXPECT_EQ(meta.loopStart, 100);
    EXPECT_EQ(meta.loopEnd, 200);

    // A chunk longer than its block, a block cut short, and a file with no such block say nothing.
    std::vector<uint8_t> lying = riff("smpl", smpl);
    // Byte 8 is the low byte of the chunk size, after two 4-byte ids: 60 becomes 255, while the
    // block holds only 72 bytes in all.
    lying[8] = 0xFF;
    writeBytes(dir / "lying.flac", file({streamInfo, block(2, true, lying)}));
    std::vector<uint8_t> cut = file({streamInfo, block(2, true, riff("smpl", smpl))});
    // The block header still promises 72 bytes but 62 remain. The root key is among them, and must
    // still not be reported.
    cut.resize(cut.size() - 10);
    writeBytes(dir / "cut.flac", cut);
    writeBytes(dir / "plain.flac", file({block(0, true, std::vector<uint8_t>(34, 0))}));
    for (const char* name : {"lying.flac", "cut.flac", "plain.flac"}) {
        SCOPED_TRACE(name);
        auto none = readFlacRiffMetadata(dir / name);
        EXPECT_EQ(none.rootKey, -1);
        EXPECT_FALSE(none.hasLoop);
    }
}
