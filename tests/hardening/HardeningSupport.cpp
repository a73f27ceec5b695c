/*
 * Builds WAV images in memory, writes instrument files to a temporary folder, and drives one
 * plug-in instance block by block while measuring its output. A test writes its files through the
 * folder object, then passes a wide path to the instance, which sends it as a text pin event. The
 * instance's playing methods all go through process, which renders into the two output buffers
 * that peak then scans. Check valid() first, because the processing methods use the plug-in
 * pointer unchecked.
 */
#include "HardeningSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace plinth::hardening {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string templ = (fs::temp_directory_path() / "plinth-hardening-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so templ holds the real folder name afterwards.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a temporary folder");
    dir = templ;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

fs::path TempDir::write(const std::string& name, const std::string& bytes) const
{
    const fs::path file = dir / name;
    // A name may contain subfolders, which must exist before the stream can create the file.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::string wavBytes(int frames, int channels, int sampleRate, int64_t dataSize, int64_t riffSize)
{
    std::string s;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { s.push_back(static_cast<char>(v)); s.push_back(static_cast<char>(v >> 8)); };
    const uint32_t bytes = static_cast<uint32_t>(frames * channels * 2);
    s += "RIFF";
    // The 36 counts "WAVE" (4), the fmt chunk (8 + 16) and the data chunk's header (8); 4800 mono
    // frames give 9600 data bytes and a RIFF size of 9636.
    u32(riffSize >= 0 ? static_cast<uint32_t>(riffSize) : 36 + bytes);
    s += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(sampleRate));
    u32(static_cast<uint32_t>(sampleRate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    s += "data";
    u32(dataSize >= 0 ? static_cast<uint32_t>(dataSize) : bytes);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            u16(static_cast<uint16_t>(std::lround(8192 * (1 + std::sin(2 * M_PI * i / 10.0)))));
    return s;
}

std::string floatWavBytes(double value, int frames, int bits)
{
    std::string s;
    auto put = [&](uint64_t v, int n) { for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i))); };
    const int bytesPerFrame = bits / 8;
    const auto bytes = static_cast<uint32_t>(frames * bytesPerFrame);
    s += "RIFF";
    put(36 + bytes, 4);
    s += "WAVEfmt ";
    put(16, 4);
    put(3, 2); // IEEE float
    put(1, 2);
    put(48000, 4);
    put(48000u * static_cast<uint32_t>(bytesPerFrame), 4);
    put(static_cast<uint64_t>(bytesPerFrame), 2);
    put(static_cast<uint64_t>(bits), 2);
    s += "data";
    put(bytes, 4);
    const float single = static_cast<float>(value);
    uint64_t pattern = 0;
    // Copying the bit pattern lets NaN and infinity reach the file; 1.0 as 32 bits is 0x3F800000,
    // stored as 00 00 80 3F.
    if (bits == 32) {
        uint32_t u = 0;
        std::memcpy(&u, &single, sizeof u);
        pattern = u;
    } else {
        std::memcpy(&pattern, &value, sizeof pattern);
    }
    for (int i = 0; i < frames; ++i)
        put(pattern, bytesPerFrame);
    return s;
}

std::wstring widePath(const fs::path& path)
{
    return path.wstring();
}

float peak(const std::vector<float>& samples, bool* finite)
{
    float p = 0.0f;
    bool allFinite = true;
    // Samples that are not finite only clear the flag, so the peak stays a usable number; an empty
    // buffer gives 0 and finite.
    for (float v : samples) {
        allFinite = allFinite && std::isfinite(v);
        if (std::isfinite(v))
            p = std::max(p, std::fabs(v));
    }
    if (finite)
        *finite = allFinite;
    return p;
}

Instance::Instance(orvo::IQzFactory2* factory, plinth::host::RecordingHost& host, bool open, int32_t frames)
{
    // The floor of 1 keeps the buffers non-empty even when the host announces a block size of 0 or
    // -1.
    const size_t length = static_cast<size_t>(std::max<int32_t>(frames < 0 ? host.blockSize : frames, 1));
    left.assign(length, 0.0f);
    right.assign(length, 0.0f);
    void* object = nullptr;
    if (!factory || factory->createInstance(L"Plinth Sample Player - SFZ", orvo::QZ_SUBTYPE_AUDIO, host.unknown(), &object) != orvo::QZ_OK)
        return;
    plugin = static_cast<orvo::IQzPlugin2*>(object);
    // The plug-in receives raw pointers into the vectors, so a test may refill them but must not
    // make them reallocate.
    plugin->setBuffer(4, left.data());
    plugin->setBuffer(5, right.data());
    if (open)
        plugin->open();
}

Instance::~Instance()
{
    // Members are destroyed after this body, so the buffers outlive the release.
    if (plugin)
        plugin->release();
}

void Instance::process(plinth::host::EventList& events, int32_t count)
{
    plugin->process(count == kWholeBuffer ? static_cast<int32_t>(left.size()) : count, events.head());
}

void Instance::process(int32_t count)
{
    plinth::host::EventList none;
    process(none, count);
}

float Instance::loadAndPlay(const std::wstring& name, int blocks, int note)
{
    plinth::host::EventList events;
    events.pinSetText(0, 1, name);
    // The returned peak comes from play alone; this loading block's output is not measured.
    process(events);
    return play(note, blocks);
}

float Instance::play(int note, int blocks)
{
    plinth::host::EventList events;
    events.midi(0, 0, {0x90, static_cast<uint8_t>(note), 127});
    float p = 0.0f;
    for (int b = 0; b < blocks; ++b) {
        process(events);
        // The note-on belongs to the first block only; without clearing, each block would strike
        // the note again.
        events.clear();
        p = std::max({p, peak(left), peak(right)});
    }
    plinth::host::EventList off;
    off.midi(0, 0, {0x80, static_cast<uint8_t>(note), 0});
    process(off);
    return p;
}

float Instance::playUntilHeard(int note)
{
    float p = 0.0f;
    // The first attempt runs at once and up to 99 more follow 10 ms apart; if none exceeds 0.01,
    // the last attempt's peak is returned.
    for (int attempt = 0; attempt < 100 && p <= 0.01f; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        p = play(note);
    }
    return p;
}

} // namespace plinth::hardening
