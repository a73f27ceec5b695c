// One module instance of a plug-in file, driven block by block as an audio host drives
// it: load the file, create the module through its factory, assign output buffers,
// open, send graph start and the initial pin values, then process blocks of MIDI.
#pragma once

#include "Description.h"
#include "MidiFile.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo {
class IQzPlugin2;
}

namespace plinth::host {
class PluginLibrary;
class RecordingHost;
class EventList;
} // namespace plinth::host

namespace plinth::render {

struct SessionSetup {
    std::filesystem::path pluginFile;
    PluginDescription description;
    int sampleRate = 48000;
    int blockSize = 256;
    int voices = 64;
    int oversampling = 1;
    std::filesystem::path instrument; // sent as an absolute name
};

// Host thread (it also plays the audio thread: every call comes from the one thread).
// Owns the loaded library, the host object, the instance's reference and the buffers.
class PluginSession {
public:
    static std::unique_ptr<PluginSession> create(const SessionSetup& setup, std::string& error);
    ~PluginSession(); // releases the instance, then the host, then unloads the file

    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    int channels() const { return int(buffers_.size()); }
    int blockSize() const { return blockSize_; }
    int sampleRate() const { return sampleRate_; }

    // Queues a MIDI message for the next block at frame `offset` (0 .. block length - 1).
    void queueMidi(int offset, const uint8_t* bytes, int size);
    // Processes one block of `frames` (1 .. blockSize) with the queued messages.
    void process(int frames);
    // The output channels of the last block.
    const float* const* outputs() const { return outputPointers_.data(); }

private:
    PluginSession();
    // Renders discarded blocks with the probe note until the output sounds (bounded).
    void waitUntilSounding();

    std::unique_ptr<host::PluginLibrary> library_;
    std::unique_ptr<host::RecordingHost> host_;
    std::unique_ptr<host::EventList> events_;
    orvo::IQzPlugin2* plugin_ = nullptr;
    int midiPin_ = -1;
    int32_t resolveFailedMaxChars_ = -1; // set when the host could not answer resolveFullPath
    int blockSize_ = 0;
    int sampleRate_ = 0;
    std::vector<std::vector<float>> buffers_;
    std::vector<const float*> outputPointers_;
};

struct RenderStats {
    uint64_t frames = 0;
    double wallSeconds = 0.0;      // time spent in processing and writing
    std::vector<float> peaks;      // per channel, absolute, of the finite samples

    // Whether every channel stayed below -100 dBFS throughout.
    bool silent() const;
};

// Receives each rendered block; answers false (with `error` set) to stop.
using BlockSink = std::function<bool(const float* const* channels, int frames, std::string& error)>;
// Progress: frames rendered so far and the length of the song in frames (tail not counted).
using ProgressFn = std::function<void(uint64_t done, uint64_t songFrames, bool inTail)>;

// Plays the song through the session: MIDI at its frames, then a tail until the output
// stays below -100 dBFS for 100 ms, or maxTailSeconds have passed after the song's end.
bool renderSong(PluginSession& session, const MidiSong& song, double maxTailSeconds, const BlockSink& sink,
                const ProgressFn& progress, const std::atomic<bool>* cancel, RenderStats& stats, std::string& error);

} // namespace plinth::render
