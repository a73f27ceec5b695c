// WAV file writer for rendered audio: 32-bit float or 24-bit PCM, interleaved from
// planar channel buffers. The file is written under a temporary name beside the target
// and renamed into place only by commit(), so a failed or interrupted render never
// leaves a half-written file behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace plinth::render {

enum class SampleFormat { Float32, Pcm24 };

// Host thread; owns the temporary file until commit() or destruction (which removes it).
class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    // Creates the temporary file. channels 1..16, sampleRate > 0.
    bool open(const std::filesystem::path& target, int channels, int sampleRate, SampleFormat format, std::string& error);

    // Appends `frames` frames; channels[c] points at that many samples of channel c.
    bool write(const float* const* channels, int frames, std::string& error);

    // Completes the header, closes the file and renames it to the target.
    bool commit(std::string& error);

    // Removes the temporary file, if any, without touching the target.
    void abandon();

    uint64_t framesWritten() const { return frames_; }
    const std::filesystem::path& temporaryPath() const { return temp_; }

private:
    bool writeHeader(std::string& error);

    std::FILE* file_ = nullptr;
    std::filesystem::path target_, temp_;
    int channels_ = 0;
    int sampleRate_ = 0;
    SampleFormat format_ = SampleFormat::Float32;
    uint64_t frames_ = 0;
    std::vector<uint8_t> scratch_;
};

} // namespace plinth::render
