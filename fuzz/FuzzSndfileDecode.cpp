// Fuzzes the decoding of sample-file bytes held in memory, the way an embedded sample is
// decoded: FLAC, Ogg Vorbis and AIFF through libsndfile's virtual I/O (through the built-in
// readers in a build without libsndfile), WAV through the built-in reader. The bytes lie
// in a buffer of exactly the input's length; a decoded sample must describe itself
// consistently and hold every frame it claims.
#include "SampleChecks.h"

#include <AudioFileReader.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + (data ? size : 0));
    if (auto s = plinth::engine::decodeAudioBytes(bytes.empty() ? nullptr : bytes.data(), bytes.size()))
        plinth::fuzz::checkSample(*s);
    return 0;
}
