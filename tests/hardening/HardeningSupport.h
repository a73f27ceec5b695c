// Shared pieces of the hardening tests: a temporary folder with instrument files, a
// small WAV writer, and one plug-in instance driven through its interface tables.
// Test thread unless a test says otherwise.
#pragma once

#include "EventList.h"
#include "RecordingHost.h"
#include "qz_interfaces.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plinth::hardening {

// A folder under the system's temporary folder, removed with everything in it.
// Test thread; owns the folder.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return dir; }
    // Writes `bytes` to the file `name` inside the folder; answers its full path.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path dir;
};

// A 16-bit PCM WAV image: `frames` frames of a raised sine (0 to 0.5, a tenth of the rate),
// positive throughout, so that voices of one note add up and never cancel.
// `dataSize` and `riffSize` override the chunk sizes written in the header (-1: true sizes).
std::string wavBytes(int frames, int channels = 1, int sampleRate = 48000, int64_t dataSize = -1,
                     int64_t riffSize = -1);

// A mono 32-bit (or 64-bit) float WAV image of `frames` frames, each holding `value`.
std::string floatWavBytes(double value, int frames, int bits = 32);

// The wide form of a path, as a host hands file names to the plug-in.
std::wstring widePath(const std::filesystem::path& path);

// Largest absolute sample value; also false through `finite` when any sample is NaN or infinite.
float peak(const std::vector<float>& samples, bool* finite = nullptr);

// One instance of a plug-in, created through the factory with `host` (and opened unless
// `open` is false), with output buffers of `frames` frames (`host.blockSize` when -1, at
// least 1). The caller wraps the calls it makes in EXPECT_NO_THROW.
// Host thread, then one audio thread at a time; owns one reference to the instance and
// the output buffers; borrows the factory and the host, which must outlive it.
class Instance {
public:
    Instance(orvo::IQzFactory2* factory, plinth::host::RecordingHost& host, bool open = true, int32_t frames = -1);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return plugin != nullptr; }
    orvo::IQzPlugin2* get() const { return plugin; }

    // One block of `count` frames (the buffers' length by default) with these events.
    static constexpr int32_t kWholeBuffer = INT32_MIN;
    void process(plinth::host::EventList& events, int32_t count = kWholeBuffer);
    void process(int32_t count = kWholeBuffer);
    // Sets "Filename", then plays note 60 for `blocks` blocks; answers the output's peak
    // (both channels, the load's block included).
    float loadAndPlay(const std::wstring& name, int blocks = 8, int note = 60);
    // Plays `note` for `blocks` blocks on the instrument already loaded; answers the peak.
    float play(int note, int blocks = 8);
    // As play, again and again for up to a second until the note is heard: the worker
    // applies a voice count whenever it gets to it, and that silences the voices then.
    float playUntilHeard(int note);

    std::vector<float> left, right;

private:
    orvo::IQzPlugin2* plugin = nullptr;
};

} // namespace plinth::hardening
