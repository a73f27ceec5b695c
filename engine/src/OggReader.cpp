/*
 * Decodes a whole Ogg Vorbis file from memory into a SampleData, using stb_vorbis when the build
 * has it. The bytes are checked and opened, decoded piece by piece into growing float buffers,
 * then copied into a sample of exactly the decoded length. Without the decoder, the stubs at the
 * end report that and answer null.
 */
#include "OggReader.h"

#include "GainLimits.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if PLINTH_ENGINE_HAVE_STB_VORBIS
#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include PLINTH_STB_VORBIS_H
#endif

namespace plinth::engine {

#if PLINTH_ENGINE_HAVE_STB_VORBIS

bool haveOggVorbis() noexcept { return true; }

std::shared_ptr<SampleData> decodeOggVorbis(const uint8_t* data, size_t size)
{
    // The size test precedes memcmp so that four bytes exist to compare; the upper limit is there
    // because stb_vorbis takes the length as an int.
    if (data == nullptr || size < 4 || size > static_cast<size_t>(INT_MAX) || std::memcmp(data, "OggS", 4) != 0)
        return nullptr;
    int error = 0;
    stb_vorbis* file = nullptr;
    {
        // Opening fills the decoder's one global table (its CRC table); files decoded on
        // several loader threads at once take turns for that step only.
        static std::mutex opening;
        std::lock_guard<std::mutex> lock(opening);
        file = stb_vorbis_open_memory(data, static_cast<int>(size), &error, nullptr);
    }
    if (file == nullptr)
        return nullptr;
    // Closes the decoder on every way out below, including an exception from an allocation.
    struct Closer {
        stb_vorbis* f;
        ~Closer() { stb_vorbis_close(f); }
    } closer{file};
    const stb_vorbis_info info = stb_vorbis_get_info(file);
    if (info.channels < 1 || info.sample_rate < 1 || info.sample_rate > 1536000)
        return nullptr;

    const int kept = info.channels >= 2 ? 2 : 1;
    constexpr int kPiece = 4096;
    std::vector<float> decoded[2];
    for (int c = 0; c < kept; ++c)
        decoded[c].resize(kPiece);
    size_t frames = 0;
    for (;;) {
        float* to[2] = {};
        for (int c = 0; c < kept; ++c) {
            // One doubling is always enough, as the buffer holds at least `frames` and at least
            // kPiece values: after a full first piece, 4096 grows to 8192.
            if (decoded[c].size() < frames + kPiece)
                decoded[c].resize(decoded[c].size() * 2);
            // Taken after the resize, which may move the storage.
            to[c] = decoded[c].data() + frames;
        }
        const int got = stb_vorbis_get_samples_float(file, kept, to, kPiece);
        // What was decoded before the end or an unreadable part is kept.
        if (got <= 0)
            break;
        frames += static_cast<size_t>(got);
    }
    if (frames == 0)
        return nullptr;
    auto sample = std::make_shared<SampleData>(kept, static_cast<int64_t>(frames), static_cast<double>(info.sample_rate));
    for (int c = 0; c < kept; ++c) {
        float* out = sample->channel(c);
        for (size_t i = 0; i < frames; ++i)
            out[i] = sampleValue(decoded[c][i]);
    }
    return sample;
}

#else

bool haveOggVorbis() noexcept { return false; }

std::shared_ptr<SampleData> decodeOggVorbis(const uint8_t*, size_t) { return nullptr; }

#endif

} // namespace plinth::engine
