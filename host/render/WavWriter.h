// WAV file writer for rendered audio: 32-bit float or 24-bit PCM, interleaved from
// planar channel buffers, into an OutputFile: a regular file appears only once commit()
// has completed it; a stream (standard output, a FIFO, a device) gets a header whose
// sizes say "unknown", as streamed WAV does, since it cannot be rewritten at the end.
#pragma once

#include "OutputFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plinth::render {

enum class SampleFormat { Float32, Pcm24 };

// Host thread; owns its output until commit() or destruction (which abandons it).
class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    // Opens the output (see OutputFile). channels 1..16, sampleRate > 0.
    bool open(const std::filesystem::path& target, int channels, int sampleRate, SampleFormat format, std::string& error);

    // Appends `frames` frames; channels[c] points at that many samples of channel c.
    // A sample that is not finite is written as 0; in 24-bit PCM one beyond full scale is
    // clipped to it. Both are counted.
    bool write(const float* const* channels, int frames, std::string& error);

    // Completes the header (of a file that can be rewritten) and commits the output.
    bool commit(std::string& error);

    // Abandons the output: a temporary file is removed, the target is not touched.
    void abandon();

    uint64_t framesWritten() const { return frames_; }
    uint64_t clippedSamples() const { return clipped_; }
    uint64_t nonFiniteSamples() const { return nonFinite_; }
    const OutputFile& output() const { return out_; }

private:
    bool writeHeader(std::string& error);

    OutputFile out_;
    int channels_ = 0;
    int sampleRate_ = 0;
    SampleFormat format_ = SampleFormat::Float32;
    uint64_t frames_ = 0;
    uint64_t clipped_ = 0;
    uint64_t nonFinite_ = 0;
    std::vector<uint8_t> scratch_;
};

} // namespace plinth::render
