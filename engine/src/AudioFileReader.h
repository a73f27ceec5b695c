// Decoding of sample files into SampleData, and the built-in generators.
#pragma once

#include "SampleData.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace plinth::engine {

// Why decodeWav answered null: a sound file in an encoding it does not read (another decoder
// may), or a file whose structure cannot be trusted (nobody should read it).
enum class WavRejection { None, UnsupportedEncoding, Corrupt };

// Built-in WAV decoder over bytes held in memory: PCM 8/16/24/32, float 32/64,
// WAVE_FORMAT_EXTENSIBLE, any channel count (the first two are kept), smpl root key and first
// loop. Reads only inside [data, data + size); answers null for anything it cannot trust.
std::shared_ptr<SampleData> decodeWav(const uint8_t* data, size_t size, WavRejection* why = nullptr);

// Decodes sample bytes held in memory with the built-in readers, chosen by the file's first bytes:
// WAV (decodeWav), FLAC, AIFF/AIFF-C, and Ogg Vorbis where the build has its decoder. Null when
// none of them reads the bytes.
std::shared_ptr<SampleData> decodeWithBuiltInReaders(const uint8_t* data, size_t size, WavRejection* why = nullptr);

// Decodes the file at `path` (control thread or a loader worker), opened once; WAV audio goes
// through one read buffer into the sample's own storage. With libsndfile in the build: RIFF/WAVE
// through decodeWav's decoder, other formats (and WAV encodings it does not read, such as A-law
// or ADPCM) through libsndfile. Without it (Windows): through decodeWithBuiltInReaders. Null when
// the file is missing, unsupported or corrupt.
// Decoders that know a sample's size before they write it take its storage from `arena` when given.
class SampleArena;
std::shared_ptr<SampleData> readAudioFile(const std::filesystem::path& path, SampleArena* arena = nullptr);

// The same decoders over a file's bytes held in memory (a sample embedded in an SFZ file); no
// file is written. Reads only inside [data, data + size); null when it cannot be decoded.
std::shared_ptr<SampleData> decodeAudioBytes(const uint8_t* data, size_t size);

// Root key and first loop (end inclusive) a sample file carries outside its audio data.
struct SampleMetadata {
    int rootKey = -1;
    bool hasLoop = false;
    int64_t loopStart = 0, loopEnd = 0;
};

// A FLAC file's `smpl` chunk, kept by encoders in an APPLICATION block "riff" when they convert
// a WAV file. Reads only the metadata blocks; empty for anything else.
SampleMetadata readFlacRiffMetadata(const std::filesystem::path& path);

// Generators named `*sine`, `*saw`, `*square`, `*triangle` (`*tri`), `*noise`, `*silence`: one
// looped table that plays at the frequency of key 60 (261.63 Hz) at unity pitch. Null for others.
std::shared_ptr<SampleData> makeGenerator(std::string_view name);


} // namespace plinth::engine
