// plinth-render: a command-line host that renders an SFZ instrument through the plug-in
// file, playing a Standard MIDI File or a short note list into a WAV file.
#include "Description.h"
#include "MidiFile.h"
#include "NoteList.h"
#include "Options.h"
#include "PluginSession.h"
#include "WavWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define PLINTH_ISATTY _isatty
#define PLINTH_STDERR_FD 2
#else
#include <unistd.h>
#define PLINTH_ISATTY isatty
#define PLINTH_STDERR_FD STDERR_FILENO
#endif

#ifndef PLINTH_RENDER_PLUGIN_NAME
#define PLINTH_RENDER_PLUGIN_NAME "plinth.so"
#endif

namespace fs = std::filesystem;
using namespace plinth::render;

namespace {

std::atomic<bool> gInterrupted{false};
// Only sets the flag; renderSong() polls it between blocks, so cleanup runs on the normal path.
extern "C" void onSignal(int) { gInterrupted.store(true); }

int fail(const std::string& message)
{
    std::cerr << "plinth-render: error: " << message << '\n';
    return 1;
}

fs::path executableDir()
{
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    // n excludes the terminator and is 0 on failure, which leaves an empty path.
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    buffer.resize(n);
    return fs::path(buffer).parent_path();
#else
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the empty path makes defaultPlugin() look in the working
    // folder.
    return ec ? fs::path() : self.parent_path();
#endif
}

// The plug-in file this build made: beside the executable, else where the build put it.
fs::path defaultPlugin()
{
    const fs::path beside = executableDir() / PLINTH_RENDER_PLUGIN_NAME;
    std::error_code ec;
    if (fs::exists(beside, ec))
        return beside;
#ifdef PLINTH_RENDER_PLUGIN_PATH
    return fs::path(PLINTH_RENDER_PLUGIN_PATH);
#else
    // Answered even though it was not found, so the later check can name it in the error.
    return beside;
#endif
}

// Peak in decibels relative to full scale: 1.0 gives 0.0 and 0.5 gives -6.0. Zero has no finite
// logarithm, hence the fixed text.
std::string dbfs(float peak)
{
    if (peak <= 0.0f)
        return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(double(peak)));
    return text;
}

const char* datatypeCode(const PinDescription& pin)
{
    return pin.datatype.empty() ? "?" : pin.datatype.c_str();
}

void printList(const PluginDescription& d, const fs::path& plugin)
{
    std::cout << "plug-in file: " << plugin.string() << '\n'
              << "module id:    " << d.id << '\n'
              << "name:         " << d.name << '\n'
              << "category:     " << d.category << '\n'
              << "pins:\n";
    std::printf("  %-5s %-16s %-8s %-9s %s\n", "index", "name", "type", "direction", "default");
    std::fflush(stdout);
    for (size_t i = 0; i < d.pins.size(); ++i) {
        const PinDescription& p = d.pins[i];
        std::string type = datatypeCode(p);
        // An enum's choices are shown beside its type; text wider than its column pushes the row
        // right and is not cut.
        if (!p.metadata.empty() && p.datatype == "enum")
            type += " (" + p.metadata + ")";
        std::printf("  %-5zu %-16s %-8s %-9s %s\n", i, p.name.c_str(), type.c_str(), p.output ? "out" : "in",
                    p.defaultValue ? p.defaultValue->c_str() : "-");
    }
    std::fflush(stdout);
}

// A progress bar on stderr, redrawn at most ten times a second.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    // Erases the bar when an exception skips the explicit finish() call.
    ~ProgressBar() { finish(); }

    void update(uint64_t done, uint64_t total, bool inTail)
    {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The first call draws at once, since last_ has no meaning until then.
        if (drawn_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        drawn_ = true;
        constexpr int kWidth = 40;
        // A song of zero frames counts as full, and the tail stays at 100%. With 24000 of 96000
        // frames the bar gets 10 of its 40 marks and shows 25%.
        const double fraction = total == 0 ? 1.0 : std::min(1.0, double(done) / double(total));
        const int filled = int(fraction * kWidth);
        std::string bar(size_t(filled), '#');
        bar.resize(kWidth, '.');
        // The carriage return redraws in place; both endings are five characters wide, so neither
        // leaves remains of the other.
        std::fprintf(stderr, "\r[%s] %3d%%%s", bar.c_str(), int(fraction * 100.0), inTail ? " tail" : "     ");
        std::fflush(stderr);
    }

    void finish()
    {
        if (enabled_ && drawn_) {
            // A drawn line takes 52 columns, so 56 blanks wipe it.
            std::fprintf(stderr, "\r%*s\r", 56, "");
            std::fflush(stderr);
        }
        // Makes a second call, such as the destructor's, print nothing.
        drawn_ = false;
    }

private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Opens the file as a test and closes it on return. The folder check stands apart because on some
// platforms opening a folder succeeds.
bool readableFile(const fs::path& file, const char* what, std::string& error)
{
    std::error_code ec;
    if (!fs::exists(file, ec))
        return error = std::string("cannot read ") + what + " '" + file.string() + "': no such file", false;
    if (fs::is_directory(file, ec))
        return error = std::string(what) + " '" + file.string() + "' is a folder", false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return error = std::string("cannot read ") + what + " '" + file.string() + "'", false;
    return true;
}

// Input checks run first, then the output file is created, the plug-in loaded and the song
// rendered. Answers the process exit code: 0 for success, help or a listing, 1 for a failure, 2
// for bad options.
int run(const std::vector<std::string>& args)
{
    Options o;
    std::string error;
    if (parseOptions(args, o, error) != ParseResult::Ok) {
        std::cerr << "plinth-render: error: " << error << "\n\n" << usageText();
        return 2;
    }
    if (o.help) {
        std::cout << usageText();
        return 0;
    }

    const fs::path plugin = o.plugin.empty() ? defaultPlugin() : o.plugin;
    std::error_code ec;
    PluginDescription description;
    const auto readPlugin = [&]() {
        if (!fs::exists(plugin, ec))
            return error = "plug-in file '" + plugin.string() + "' does not exist", false;
        return readDescription(descriptionPathFor(plugin), description, error);
    };
    if (o.list) {
        if (!readPlugin())
            return fail(error);
        printList(description, plugin);
        return 0;
    }

    if (!readableFile(o.instrument, "instrument", error))
        return fail(error);
    MidiSong song;
    // A note list takes precedence; o.midiFile is then not looked at.
    if (o.notes) {
        if (!parseNoteList(*o.notes, song, error))
            return fail(error);
    } else {
        if (!readableFile(o.midiFile, "MIDI file", error))
            return fail(error);
        if (!readMidiFile(o.midiFile, song, error))
            return fail(error);
    }
    // Caught now, since otherwise the rename in commit() would fail after the whole render.
    if (fs::is_directory(o.output, ec))
        return fail("output '" + o.output.string() + "' is a folder");
    if (!readPlugin())
        return fail(error);

    SessionSetup setup;
    setup.pluginFile = plugin;
    setup.description = description;
    setup.sampleRate = o.sampleRate;
    setup.blockSize = o.blockSize;
    setup.instrument = fs::absolute(o.instrument, ec);
    const auto defaultOf = [&](const char* pin, int fallback) {
        const int i = description.pinIndex(pin);
        return i >= 0 && description.pins[size_t(i)].defaultValue ? std::atoi(description.pins[size_t(i)].defaultValue->c_str()) : fallback;
    };
    // The option wins, then the pin's default, then the fixed number.
    setup.voices = o.voices.value_or(defaultOf("Voice Count", 64));
    setup.oversampling = o.oversampling.value_or(defaultOf("Oversampling", 1));
    // Only a value from the command line is checked; when the pin yields no choices, it passes.
    if (o.oversampling) {
        const int i = description.pinIndex("Oversampling");
        const std::vector<int> choices = i >= 0 ? enumValues(description.pins[size_t(i)].metadata) : std::vector<int>{};
        if (!choices.empty() && std::find(choices.begin(), choices.end(), *o.oversampling) == choices.end())
            return fail("--oversampling " + std::to_string(*o.oversampling) + " is not one of the choices '" +
                        description.pins[size_t(i)].metadata + "'");
    }

    // The output is created first (under its temporary name) so that an unwritable
    // place fails before the plug-in is loaded; every later failure removes it again.
    const int channels = int(description.audioOutputs().size());
    // WavWriter::open() would also refuse zero channels, but with a vaguer message.
    if (channels == 0)
        return fail("the plug-in description lists no audio output");
    WavWriter wav;
    if (!wav.open(o.output, channels, o.sampleRate, o.format, error))
        return fail(error);
    // On failure wav goes out of scope and its destructor removes the temporary file.
    auto session = PluginSession::create(setup, error);
    if (!session)
        return fail(error);

    // From here an interrupt makes renderSong() return false with an error, so the temporary file
    // is removed as after other failures.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // No bar when stderr is redirected, so logs stay free of carriage returns.
    ProgressBar bar(PLINTH_ISATTY(PLINTH_STDERR_FD) != 0);
    RenderStats stats;
    const bool rendered = renderSong(
        *session, song, o.maxTailSeconds,
        [&](const float* const* channels, int frames, std::string& err) { return wav.write(channels, frames, err); },
        [&](uint64_t done, uint64_t total, bool inTail) { bar.update(done, total, inTail); }, &gInterrupted, stats, error);
    // Erased before an error or the summary is printed on the same terminal line.
    bar.finish();
    session.reset(); // release the instance before the file is finished
    // commit() runs only after a full render. When it fails it has already abandoned the file, and
    // the second call does nothing.
    if (!rendered || !wav.commit(error)) {
        wav.abandon();
        return fail(error);
    }

    const double seconds = double(stats.frames) / o.sampleRate;
    std::string peaks;
    const char* labels[] = {"L", "R"};
    for (size_t c = 0; c < stats.peaks.size(); ++c) {
        if (c)
            peaks += ", ";
        // labels has two entries, so it is indexed only for stereo, as in "L -3.0, R -6.1". Three
        // channels print ch1, ch2 and ch3.
        peaks += (stats.peaks.size() == 2 ? std::string(labels[c]) : "ch" + std::to_string(c + 1)) + " " + dbfs(stats.peaks[c]);
    }
    char line[512];
    // A very long path cuts the line at 511 characters. 60 s rendered in 3 s shows 20.0x, and a
    // zero wall time shows 0.0x instead of dividing by it.
    std::snprintf(line, sizeof line, "%s: %llu frames, %.2f s at %d Hz, peak dBFS %s, %.1fx real time",
                  o.output.string().c_str(), static_cast<unsigned long long>(stats.frames), seconds, o.sampleRate,
                  peaks.c_str(), stats.wallSeconds > 0 ? seconds / stats.wallSeconds : 0.0);
    std::cout << line << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // Unwinding has destroyed the session and the writer by now, and the writer's destructor
        // deals with the temporary file.
        return fail(e.what());
    }
}
