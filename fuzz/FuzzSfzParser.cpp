// Fuzzes the SFZ loader through the engine's public API. The input holds up to three
// files, separated by the lines "@@inc" and "@@wav":
//   main.sfz text, then inc.sfz text (for #include "inc.sfz"), then the bytes of s.wav.
// They are written into one temporary folder (s.wav is a short valid sample when the
// input has none), main.sfz is loaded, and a few notes are played over two blocks at the
// oversampling factor (1, 2, 4 or 8) that the low two bits of the input's last byte
// choose. The load must answer, and every output sample must be a finite number.
#include <sfizz.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A 16-bit mono WAV of 64 frames of a rising ramp at 48 kHz.
std::string tinyWav()
{
    auto u32 = [](std::string& s, uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i))); };
    auto u16 = [](std::string& s, uint16_t v) { s.push_back(char(v)); s.push_back(char(v >> 8)); };
    std::string s = "RIFF";
    u32(s, 36 + 128);
    s += "WAVEfmt ";
    u32(s, 16); u16(s, 1); u16(s, 1); u32(s, 48000); u32(s, 96000); u16(s, 2); u16(s, 16);
    s += "data";
    u32(s, 128);
    for (int i = 0; i < 64; ++i)
        u16(s, static_cast<uint16_t>(i * 400));
    return s;
}

void writeFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The files' folder and the engine that loads them. Fuzzer thread; owns both.
struct Workspace {
    fs::path dir;
    sfz::Sfizz engine;
    Workspace()
    {
        std::string templ = (fs::temp_directory_path() / "plinth-fuzz-sfz-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        engine.setSampleRate(48000.0f);
        engine.setSamplesPerBlock(256);
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Workspace& workspace()
{
    static Workspace w;
    return w;
}

void checkFinite(const std::vector<float>& buffer)
{
    for (float v : buffer)
        if (!std::isfinite(v)) {
            std::fprintf(stderr, "engine rendered a sample that is not a finite number\n");
            std::abort();
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Workspace& w = workspace();
    std::string_view all(reinterpret_cast<const char*>(data), data ? size : 0);
    std::string_view mainText = all, incText, wavBytes;
    bool haveWav = false;
    if (auto at = all.find("\n@@inc\n"); at != std::string_view::npos) {
        mainText = all.substr(0, at);
        incText = all.substr(at + 7);
    }
    std::string_view& wavHost = incText.data() ? incText : mainText;
    if (auto at = wavHost.find("\n@@wav\n"); at != std::string_view::npos) {
        wavBytes = wavHost.substr(at + 7);
        wavHost = wavHost.substr(0, at);
        haveWav = true;
    }
    writeFile(w.dir / "main.sfz", mainText);
    writeFile(w.dir / "inc.sfz", incText);
    writeFile(w.dir / "s.wav", haveWav ? wavBytes : std::string_view(tinyWav()));

    w.engine.setOversamplingFactor(all.empty() ? 1 : 1 << (all.back() & 3));
    w.engine.loadSfzFile((w.dir / "main.sfz").string());
    (void)w.engine.getNumRegions();

    std::vector<float> left(256), right(256);
    float* buffers[2] = {left.data(), right.data()};
    w.engine.noteOn(0, 60, 100);
    w.engine.noteOn(3, 0, 1);
    w.engine.noteOn(7, 127, 127);
    w.engine.cc(9, 1, 64);
    w.engine.pitchWheel(11, 8192);
    w.engine.renderBlock(buffers, 256);
    checkFinite(left);
    checkFinite(right);
    w.engine.noteOff(0, 60, 0);
    w.engine.noteOff(1, 127, 64);
    w.engine.pitchWheel(2, -8192);
    w.engine.renderBlock(buffers, 256);
    checkFinite(left);
    checkFinite(right);
    w.engine.allSoundOff();
    return 0;
}
