#include "PluginSession.h"

#include "EventList.h"
#include "PluginLibrary.h"
#include "RecordingHost.h"
#include "WideText.h"

#include <qz_host.h>
#include <qz_interfaces.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

namespace plinth::render {
namespace {

constexpr float kSilence = 1e-5f; // -100 dBFS
constexpr uint8_t kProbeNote = 60;

// The probe instrument of the setup: a sine generator on every key, in a folder of its own
// (created exclusively, so no other user's file is written through a planted link),
// removed again with the folder. Empty path when it cannot be made.
// Host thread; owns the folder.
class ProbeInstrument {
public:
    ProbeInstrument()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec)
            return;
        std::random_device random;
        for (int attempt = 0; attempt < 16 && dir_.empty(); ++attempt) {
            const fs::path candidate = base / ("plinth-render-" + std::to_string(random()));
            if (fs::create_directory(candidate, ec))
                dir_ = candidate;
        }
        if (dir_.empty())
            return;
        std::ofstream out(dir_ / "probe.sfz", std::ios::binary);
        out << "<region> sample=*sine\n";
        if (out.flush())
            path_ = dir_ / "probe.sfz";
    }
    ~ProbeInstrument()
    {
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    ProbeInstrument(const ProbeInstrument&) = delete;
    ProbeInstrument& operator=(const ProbeInstrument&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path dir_, path_;
};

using host::utf8ToWide;
using host::wideToUtf8;

// The host's answer to resolveFullPath: the name made absolute against the working
// folder; a path that does not fit the plug-in's buffer is a failure, never truncated.
int32_t resolvePath(const wchar_t* name, int32_t maxChars, wchar_t* out)
{
    if (!name || !out || maxChars <= 0)
        return orvo::QZ_FAIL;
    std::error_code ec;
#if defined(_WIN32)
    const std::filesystem::path given(name);
#else
    const std::filesystem::path given(wideToUtf8(name));
#endif
    // An empty name stays empty and is answered with QZ_OK, without consulting the working folder.
    const std::filesystem::path full = given.empty() ? given : std::filesystem::absolute(given, ec);
    if (ec)
        return orvo::QZ_FAIL;
#if defined(_WIN32)
    const std::wstring text = full.wstring();
#else
    const std::wstring text = utf8ToWide(full.string());
#endif
    // The extra unit is for the terminator: with maxChars 260, a name of 259 units fits and one of
    // 260 fails.
    if (text.size() + 1 > size_t(maxChars))
        return orvo::QZ_FAIL;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = L'\0';
    return orvo::QZ_OK;
}

std::wstring toWide(const std::filesystem::path& p)
{
#if defined(_WIN32)
    return p.wstring();
#else
    return utf8ToWide(p.string());
#endif
}

// Prefers the pin with the given name, whatever its datatype, and falls back to the first input of
// that datatype. Answers -1 when neither exists.
int findPin(const PluginDescription& d, const char* name, const char* datatype)
{
    const int byName = d.pinIndex(name);
    if (byName >= 0)
        return byName;
    for (size_t i = 0; i < d.pins.size(); ++i)
        if (!d.pins[i].output && d.pins[i].datatype == datatype)
            return int(i);
    return -1;
}

} // namespace

bool RenderStats::silent() const
{
    return std::all_of(peaks.begin(), peaks.end(), [](float p) { return p < kSilence; });
}

PluginSession::PluginSession() = default;

PluginSession::~PluginSession()
{
    // plugin_ is null when create() gave up early. The sample buffers are members, so they are
    // freed after this body, once the instance that was given pointers to them is released.
    if (plugin_)
        plugin_->release();
    plugin_ = nullptr;
    host_.reset();
    library_.reset();
}

std::unique_ptr<PluginSession> PluginSession::create(const SessionSetup& setup, std::string& error)
{
    const PluginDescription& desc = setup.description;
    std::unique_ptr<PluginSession> s(new PluginSession());
    s->blockSize_ = setup.blockSize;
    s->sampleRate_ = setup.sampleRate;

    s->midiPin_ = findPin(desc, "MIDI In", "midi");
    const int filenamePin = findPin(desc, "Filename", "string");
    const std::vector<int> outputs = desc.audioOutputs();
    if (s->midiPin_ < 0 || filenamePin < 0 || outputs.empty()) {
        error = "the plug-in description lacks a MIDI input, a file-name pin or an audio output";
        return nullptr;
    }

    std::string loadError;
    s->library_ = host::PluginLibrary::load(setup.pluginFile, loadError);
    if (!s->library_) {
        error = loadError; // names the file and the reason
        return nullptr;
    }
    orvo::IQzFactory2* factory = s->library_->factory();
    if (!factory) {
        error = "plug-in file '" + setup.pluginFile.string() + "' offers no factory interface";
        return nullptr;
    }

    s->host_ = std::make_unique<host::RecordingHost>();
    s->host_->recording = false;
    s->host_->sampleRate = float(setup.sampleRate);
    s->host_->blockSize = setup.blockSize;
    PluginSession* self = s.get();
    s->host_->resolver = [self](const wchar_t* name, int32_t maxChars, wchar_t* out) {
        const int32_t rc = resolvePath(name, maxChars, out);
        if (rc != orvo::QZ_OK)
            self->resolveFailedMaxChars_ = maxChars;
        return rc;
    };

    void* created = nullptr;
    const std::wstring id = utf8ToWide(desc.id);
    const int32_t rc = factory->createInstance(id.c_str(), orvo::QZ_SUBTYPE_AUDIO, s->host_->unknown(), &created);
    if (rc != orvo::QZ_OK || !created) {
        error = "the plug-in file cannot create module '" + desc.id + "' (result " + std::to_string(rc) + ")";
        return nullptr;
    }
    auto* unknown = static_cast<orvo::IQzUnknown*>(created);
    void* view = nullptr;
    const int32_t qi = unknown->queryInterface(orvo::QZ_IID_PLUGIN2, &view);
    unknown->release(); // the view, when there is one, holds its own reference
    if (qi != orvo::QZ_OK || !view) {
        error = "module '" + desc.id + "' does not offer the plug-in interface";
        return nullptr;
    }
    s->plugin_ = static_cast<orvo::IQzPlugin2*>(view);

    for (int pin : outputs) {
        s->buffers_.emplace_back(size_t(setup.blockSize), 0.0f);
        s->plugin_->setBuffer(pin, s->buffers_.back().data());
    }
    for (auto& b : s->buffers_)
        s->outputPointers_.push_back(b.data());
    s->plugin_->open();

    // Setup, rendered and discarded, in three steps, so that the first note of the song
    // meets the loaded instrument and the engine already set to the voice count and
    // oversampling asked for:
    // 1. graph start, the description's defaults (or the caller's values) on the integer
    //    pins, and a probe instrument (one generator region) as the file name;
    // 2. one probe note, rendered block by block until it sounds. The module hands voice
    //    count and oversampling to its engine from a worker thread; until the worker has
    //    done so, its process renders silence and keeps the note for a later block. The
    //    first block that sounds shows the worker done: the wait lasts as long as the
    //    worker needs and no longer;
    // 3. the note released, then the instrument's name in the next block.
    s->events_ = std::make_unique<host::EventList>();
    host::EventList& ev = *s->events_;
    ev.graphStart(0);
    for (size_t i = 0; i < desc.pins.size(); ++i) {
        const PinDescription& pin = desc.pins[i];
        if (pin.output || !pin.defaultValue || (pin.datatype != "int" && pin.datatype != "enum"))
            continue;
        int value = std::atoi(pin.defaultValue->c_str());
        if (pin.name == "Voice Count")
            value = setup.voices;
        else if (pin.name == "Oversampling")
            value = setup.oversampling;
        ev.pinSetInt(0, int32_t(i), value);
    }
    ProbeInstrument probe;
    if (!probe.path().empty())
        ev.pinSetText(0, filenamePin, toWide(probe.path()));
    s->process(setup.blockSize);
    if (!probe.path().empty())
        s->waitUntilSounding();
    s->resolveFailedMaxChars_ = -1;

    // The probe's note-off gets a block of its own, so that it never reaches the instrument
    // (a release region would sound at the start of the song).
    static constexpr uint8_t kProbeOff[] = {0x80, kProbeNote, 0};
    s->queueMidi(0, kProbeOff, 3);
    s->process(setup.blockSize);
    ev.pinSetText(0, filenamePin, toWide(std::filesystem::absolute(setup.instrument)));
    s->process(setup.blockSize);
    if (s->resolveFailedMaxChars_ >= 0) {
        error = "the plug-in cannot take the instrument's path: it allows at most " + std::to_string(s->resolveFailedMaxChars_ - 1) +
                " characters";
        return nullptr;
    }
    return s;
}

// A plug-in that never sounds the probe (another engine, another module) gets a bounded
// wait: about what a real-time host's first blocks would give its worker.
void PluginSession::waitUntilSounding()
{
    using Clock = std::chrono::steady_clock;
    static constexpr uint8_t kProbeOn[] = {0x90, kProbeNote, 127};
    queueMidi(0, kProbeOn, 3);
    const auto deadline = Clock::now() + std::chrono::milliseconds(200);
    do {
        process(blockSize_);
        for (const auto& channel : buffers_)
            for (float x : channel)
                if (std::fabs(x) > kSilence)
                    return;
        // Off the processor meanwhile: on a busy machine the worker may need this core.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    } while (Clock::now() < deadline);
}

void PluginSession::queueMidi(int offset, const uint8_t* bytes, int size)
{
    events_->midi(offset, midiPin_, std::span<const uint8_t>(bytes, size_t(size)));
}

void PluginSession::process(int frames)
{
    plugin_->process(frames, events_->head());
    // Without this the same messages would be played again in the next block.
    events_->clear();
}

bool renderSong(PluginSession& session, const MidiSong& song, double maxTailSeconds, const BlockSink& sink,
                const ProgressFn& progress, const std::atomic<bool>* cancel, RenderStats& stats, std::string& error)
{
    using Clock = std::chrono::steady_clock;
    const double rate = session.sampleRate();
    const int block = session.blockSize();
    const int channels = session.channels();
    const auto frameOf = [&](double seconds) { return uint64_t(std::llround(std::max(0.0, seconds) * rate)); };
    const uint64_t songFrames = frameOf(song.lengthSeconds);
    const uint64_t tailLimit = songFrames + uint64_t(maxTailSeconds * rate);
    const uint64_t silenceNeeded = uint64_t(0.1 * rate);

    stats = RenderStats{};
    stats.peaks.assign(size_t(channels), 0.0f);
    uint64_t frame = 0, silentRun = 0;
    size_t next = 0;
    const auto start = Clock::now();
    for (;;) {
        if (cancel && cancel->load())
            return error = "interrupted", false;
        const uint64_t blockEnd = frame + uint64_t(block);
        while (next < song.messages.size() && frameOf(song.messages[next].seconds) < blockEnd) {
            const MidiMessage& m = song.messages[next++];
            session.queueMidi(int(frameOf(m.seconds) - frame), m.bytes, m.size);
        }
        session.process(block);
        const float* const* out = session.outputs();
        float blockPeak = 0.0f;
        for (int c = 0; c < channels; ++c) {
            float& peak = stats.peaks[size_t(c)];
            for (int i = 0; i < block; ++i) {
                const float x = std::fabs(out[c][i]);
                if (!std::isfinite(x))
                    continue; // counted by the writer, which writes it as 0
                peak = std::max(peak, x);
                blockPeak = std::max(blockPeak, x);
            }
        }
        if (!sink(out, block, error))
            return false;
        frame = blockEnd;
        stats.frames = frame;
        const bool songDone = next >= song.messages.size() && frame >= songFrames;
        if (progress)
            progress(frame, songFrames, songDone);
        if (!songDone)
            continue;
        silentRun = blockPeak < kSilence ? silentRun + uint64_t(block) : 0;
        if (silentRun >= silenceNeeded || frame >= tailLimit)
            break;
    }
    stats.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return true;
}

} // namespace plinth::render
