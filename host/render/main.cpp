// plinth-render: a command-line host that renders an SFZ instrument through the plug-in
// file, playing a Standard MIDI File or a short note list into a WAV file.
#include "Description.h"
#include "MidiFile.h"
#include "NoteList.h"
#include "Options.h"
#include "PluginSession.h"
#include "WavWriter.h"

#include "PluginLibrary.h"
#include "WideText.h"

#include <qz_interfaces.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define PLINTH_ISATTY _isatty
// The Windows branch uses the plain descriptor number, as STDERR_FILENO comes from unistd.h.
#define PLINTH_STDERR_FD 2
#else
#include <unistd.h>
#define PLINTH_ISATTY isatty
#define PLINTH_STDERR_FD STDERR_FILENO
#endif

#ifndef PLINTH_RENDER_PLUGIN_NAME
#define PLINTH_RENDER_PLUGIN_NAME "plinth.so"
#endif
#ifndef PLINTH_VERSION
#define PLINTH_VERSION "unknown"
#endif
#ifndef PLINTH_RENDER_ENGINE
#define PLINTH_RENDER_ENGINE "unknown"
#endif

namespace fs = std::filesystem;
using namespace plinth::render;

namespace {

std::atomic<bool> gInterrupted{false};
// A signal handler may only touch atomics that are lock-free, so a platform without them must not
// compile.
static_assert(std::atomic<bool>::is_always_lock_free);
// Only sets the flag. run() tests it between stages and passes its address to renderSong(), so the
// clean-up happens in ordinary code.
extern "C" void onSignal(int) { gInterrupted.store(true); }

// Installed before anything is created, so that an interrupt at any point (the instrument
// load included) ends the run through its clean-up. A closed pipe or FIFO reader becomes a
// write error instead of killing the process.
void installSignalHandlers()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#if !defined(_WIN32)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// Returns the code it is given, so that a caller can report and leave in one statement.
int fail(const std::string& message, int code = kExitFailure)
{
    std::cerr << "plinth-render: error: " << message << '\n';
    return code;
}

int usageError(const std::string& message)
{
    std::cerr << "plinth-render: error: " << message << "\ntry 'plinth-render --help'\n";
    return kExitUsage;
}

int interrupted() { return fail("interrupted; nothing written", kExitInterrupted); }

fs::path executableDir()
{
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    // Returns the length without the terminator, or 0 on failure, which makes the resulting path
    // empty.
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    buffer.resize(n);
    return fs::path(buffer).parent_path();
#else
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Where the link cannot be read, the empty path makes defaultPlugin() look for the bare file
    // name in the working directory.
    return ec ? fs::path() : self.parent_path();
#endif
}

// The plug-in file this build made: beside the executable, else where the build put it.
fs::path defaultPlugin()
{
    const fs::path beside = executableDir() / PLINTH_RENDER_PLUGIN_NAME;
    std::error_code ec;
    // With an error code the test does not throw; a failed lookup counts as not there.
    if (fs::exists(beside, ec))
        return beside;
#ifdef PLINTH_RENDER_PLUGIN_PATH
    return fs::path(PLINTH_RENDER_PLUGIN_PATH);
#else
    return beside;
#endif
}

std::string dbfs(float peak)
{
    // The logarithm of 0 has no finite value, so silence gets its own text.
    if (peak <= 0.0f)
        return "-inf";
    char text[32];
    // Full scale 1.0 gives 0.0, a peak of 0.5 gives -6.0 and 2.0 gives 6.0.
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(double(peak)));
    return text;
}

const char* datatypeCode(const PinDescription& pin)
{
    // The pointer may refer to the pin's own string, so it must not outlive the pin; printList()
    // copies it into a row at once.
    return pin.datatype.empty() ? "?" : pin.datatype.c_str();
}

void printList(const PluginDescription& d, const fs::path& plugin)
{
    std::cout << "plug-in file: " << plugin.string() << '\n'
              << "module id:    " << d.id << '\n'
              << "name:         " << d.name << '\n'
              << "category:     " << d.category << '\n'
              << "pins:\n";
    // The headings are an ordinary first row, so they take part in the width calculation.
    std::vector<std::vector<std::string>> rows = {{"index", "name", "type", "direction", "default", "choices"}};
    for (size_t i = 0; i < d.pins.size(); ++i) {
        const PinDescription& p = d.pins[i];
        rows.push_back({std::to_string(i), p.name, datatypeCode(p), p.output ? "out" : "in", p.defaultValue.value_or("-"),
                        p.datatype == "enum" ? p.metadata : ""});
    }
    // Each column as wide as its widest cell; the last one is not padded.
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
        std::string line = " ";
        for (size_t c = 0; c < row.size(); ++c)
            line += " " + (c + 1 < row.size() ? row[c] + std::string(width[c] - row[c].size(), ' ') : row[c]);
        // An empty last cell would otherwise leave the padding of the column before it at the end
        // of the line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::cout << line << '\n';
    }
    std::cout.flush();
}

// Versions of the tool, of the plug-in file (its SDK information, asked through its
// factory) and of the engine this build gave the plug-in.
int printVersion(const fs::path& plugin)
{
    // Printed before the load, so the tool's own version appears even when the plug-in file cannot
    // be loaded.
    std::cout << "plinth-render " << PLINTH_VERSION << '\n';
    std::string error;
    // Held until the function returns, because the factory used below comes from this library.
    const auto library = plinth::host::PluginLibrary::load(plugin, error);
    orvo::IQzFactory2* factory = library ? library->factory() : nullptr;
    if (!factory) {
        std::cout.flush();
        // Two failures meet here: without a library, `error` holds the loader's message; with one,
        // only the factory is lacking.
        return fail(library ? "plug-in file '" + plugin.string() + "' offers no factory interface" : error);
    }
    int32_t sdkVersion = 0;
    wchar_t text[256] = {};
    factory->getSdkInformation(sdkVersion, int32_t(std::size(text)), text);
    // Ends the text inside the buffer however much of it the call has filled.
    text[std::size(text) - 1] = L'\0';
    std::cout << "plug-in file: " << plugin.string() << " (SDK " << sdkVersion << ", " << plinth::host::wideToUtf8(text) << ")\n"
              << "engine: " << PLINTH_RENDER_ENGINE << " (as built with this program)\n";
    return kExitOk;
}

// While it lives, standard output points at standard error, so that whatever a plug-in
// or its engine prints there cannot mix with this program's own output (the summary).
// Host thread; owns the saved descriptor.
class StdoutToStderr {
public:
    StdoutToStderr()
    {
        // Text already buffered belongs to the real standard output, so it must leave before the
        // descriptor changes.
        std::fflush(stdout);
        std::cout.flush();
#if defined(_WIN32)
        saved_ = _dup(1);
        // _dup2 answers 0 on success, while dup2 below answers the new descriptor, hence the
        // different tests. If the redirection fails, the saved copy is closed and restore() has
        // nothing to do.
        if (saved_ >= 0 && _dup2(2, 1) != 0)
            release();
#else
        saved_ = dup(STDOUT_FILENO);
        if (saved_ >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
            release();
#endif
    }
    ~StdoutToStderr() { restore(); }
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

    // May be called early and again by the destructor: the first call sets saved_ to -1 and the
    // second returns at once.
    void restore()
    {
        if (saved_ < 0)
            return;
        // Flushed while the descriptor still points at standard error, so that buffered plug-in
        // text does not surface on standard output after the switch.
        std::fflush(stdout);
        std::cout.flush();
#if defined(_WIN32)
        _dup2(saved_, 1);
#else
        dup2(saved_, STDOUT_FILENO);
#endif
        release();
    }

private:
    // Needs a valid saved_; the constructor and restore() test for that first.
    void release()
    {
#if defined(_WIN32)
        _close(saved_);
#else
        close(saved_);
#endif
        saved_ = -1;
    }
    // -1 means that nothing is redirected.
    int saved_ = -1;
};

// A progress bar on stderr, redrawn at most ten times a second.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { finish(); }

    void update(uint64_t done, uint64_t total, bool inTail)
    {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        // drawn_ lets the first call draw at once, whatever last_ holds.
        if (drawn_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        drawn_ = true;
        constexpr int kWidth = 40;
        // An empty total counts as complete, and progress past the total stays at 100%.
        const double fraction = total == 0 ? 1.0 : std::min(1.0, double(done) / double(total));
        // Rounds down: a fraction of 0.49 fills 19 of the 40 places, and the dots make up the
        // rest.
        const int filled = int(fraction * kWidth);
        std::string bar(size_t(filled), '#');
        bar.resize(kWidth, '.');
        // The carriage return redraws in place. Both endings are five characters wide, so the
        // blank one wipes out an earlier " tail".
        std::fprintf(stderr, "\r[%s] %3d%%%s", bar.c_str(), int(fraction * 100.0), inTail ? " tail" : "     ");
        std::fflush(stderr);
    }

    void finish()
    {
        if (enabled_ && drawn_) {
            // The bar takes 42 columns, the percentage 5 and the ending 5, 52 in all, so 56 blanks
            // cover it.
            std::fprintf(stderr, "\r%*s\r", 56, "");
            std::fflush(stderr);
        }
        // A second finish(), such as the destructor's, then prints nothing.
        drawn_ = false;
    }

private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

bool readableFile(const fs::path& file, const char* what, std::string& error)
{
    std::error_code ec;
    // Tested apart because opening a folder for reading can succeed on POSIX systems and would
    // only fail at the first read.
    if (fs::is_directory(file, ec))
        return error = std::string(what) + " '" + file.string() + "' is a folder", false;
    std::FILE* f = openFile(file, "rb");
    if (!f)
        return error = std::string("cannot read ") + what + " '" + file.string() + "': " + std::strerror(errno), false;
    std::fclose(f);
    return true;
}

#if !defined(_WIN32)
// Paths cross the plug-in boundary as Unicode text: bytes that are not UTF-8 would
// arrive as other characters and name another file.
bool validUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; 0 marks a continuation byte or a value that
        // cannot start a sequence.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Also refuses a sequence cut off by the end of the string, and the lead bytes C0 and C1,
        // which could only encode ASCII in two bytes.
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2))
            return false;
        // Keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F leaves
        // 2; the loop then makes 0x82 and 0x20AC.
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Refuses code points written longer than needed, the surrogates, and values past the end
        // of Unicode.
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n;
    }
    return true;
}
#endif

// What the instrument file shows of itself before any load: an empty file or binary
// data has nothing to play. Empty `reason` when it looks like text.
std::string unplayableInstrument(const fs::path& file)
{
    std::FILE* f = openFile(file, "rb");
    // No reason is given for a file that does not open; run() has already reported that case
    // through readableFile().
    if (!f)
        return {};
    // Only the first 64 KiB are examined, so a zero byte further on goes unnoticed here.
    char head[65536];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const std::string name = "instrument '" + file.string() + "'";
    if (n == 0)
        return name + " is empty: it has no region to play";
    if (std::memchr(head, '\0', n))
        return name + " is not SFZ text (it holds binary data): it has no region to play";
    return {};
}

std::string summaryLine(const Options& o, const OutputFile& out, const RenderStats& stats, const WavWriter& wav)
{
    const double seconds = double(stats.frames) / o.sampleRate;
    std::string peaks;
    const char* labels[] = {"L", "R"};
    float loudest = 0.0f;
    for (size_t c = 0; c < stats.peaks.size(); ++c) {
        if (c)
            peaks += ", ";
        // L and R are used for exactly two channels, which also keeps the index inside labels;
        // other counts give ch1, ch2 and so on.
        peaks += (stats.peaks.size() == 2 ? std::string(labels[c]) : "ch" + std::to_string(c + 1)) + " " + dbfs(stats.peaks[c]);
        loudest = std::max(loudest, stats.peaks[c]);
    }
    char line[768];
    std::snprintf(line, sizeof line, "%s: %llu frames, %.2f s at %d Hz, peak dBFS %s",
                  out.toStandardOutput() ? "standard output" : o.output.string().c_str(),
                  static_cast<unsigned long long>(stats.frames), seconds, o.sampleRate, peaks.c_str());
    std::string text = line;
    // The writer counts clipping only for 24-bit PCM, so a float file above full scale reaches the
    // second branch.
    if (wav.clippedSamples() > 0)
        text += ", " + std::to_string(wav.clippedSamples()) + " samples clipped";
    else if (loudest > 1.0f && o.format == SampleFormat::Float32)
        text += " (above 0 dBFS, kept in the float file)";
    if (wav.nonFiniteSamples() > 0)
        text += ", " + std::to_string(wav.nonFiniteSamples()) + " non-finite samples written as 0";
    // Ten seconds of audio rendered in half a second gives 20.0x; a wall time of zero prints 0.0
    // instead of dividing.
    std::snprintf(line, sizeof line, ", %.1fx real time", stats.wallSeconds > 0 ? seconds / stats.wallSeconds : 0.0);
    return text + line;
}

// Runs from the cheap checks to the costly steps: options, input files, description, output,
// plug-in, rendering, commit. Usage mistakes, failures, interrupts and silence each return their
// own exit code constant. The early returns rely on the destructors of the writer, the redirection
// and the session to clean up.
int run(const std::vector<std::string>& args)
{
    installSignalHandlers();
    Options o;
    std::string error;
    if (parseOptions(args, o, error) != ParseResult::Ok)
        return usageError(error);
    if (o.help) {
        std::cout << usageText();
        return kExitOk;
    }

    const fs::path plugin = o.plugin.empty() ? defaultPlugin() : o.plugin;
    std::error_code ec;
    PluginDescription description;
    // Fills the shared `description` and `error`; both the listing and the render path call it.
    const auto readPlugin = [&]() {
        if (!fs::exists(plugin, ec))
            return error = "plug-in file '" + plugin.string() + "' does not exist", false;
        return readDescription(descriptionPathFor(plugin), description, error);
    };
    if (o.version)
        return printVersion(plugin);
    if (o.list) {
        if (!readPlugin())
            return fail(error);
        printList(description, plugin);
        return kExitOk;
    }

    MidiSong song;
    // The note list is itself an argument, so a mistake in it is a usage error and is found before
    // any file is opened.
    if (o.notes && !parseNoteList(*o.notes, song, error))
        return usageError(error);
    if (!readableFile(o.instrument, "instrument", error))
        return fail(error);
    const fs::path instrument = fs::absolute(o.instrument, ec);
#if !defined(_WIN32)
    if (!validUtf8(instrument.string()))
        return fail("the instrument's path '" + instrument.string() + "' is not UTF-8, and the plug-in takes file names as Unicode text");
#endif
    // Uses the exit code of a silent render, since such a file could produce nothing else.
    if (const std::string reason = unplayableInstrument(o.instrument); !reason.empty())
        return fail(reason, kExitSilent);
    if (!o.notes) {
        if (!readableFile(o.midiFile, "MIDI file", error))
            return fail(error);
        if (!readMidiFile(o.midiFile, song, error))
            return fail(error);
    }
    if (!readPlugin())
        return fail(error);

    SessionSetup setup;
    setup.pluginFile = plugin;
    setup.description = description;
    setup.sampleRate = o.sampleRate;
    setup.blockSize = o.blockSize;
    setup.instrument = instrument;
    // The default the description gives for a pin, or the fallback when the pin or its default is
    // absent.
    const auto defaultOf = [&](const char* pin, int fallback) {
        const int i = description.pinIndex(pin);
        return i >= 0 && description.pins[size_t(i)].defaultValue ? std::atoi(description.pins[size_t(i)].defaultValue->c_str()) : fallback;
    };
    // The command line wins, then the description, then 64.
    setup.voices = o.voices.value_or(defaultOf("Voice Count", 64));
    setup.oversampling = o.oversampling.value_or(defaultOf("Oversampling", 1));
    // Only a value from the command line is checked, and only when the description lists choices.
    if (o.oversampling) {
        const int i = description.pinIndex("Oversampling");
        const std::vector<int> choices = i >= 0 ? enumValues(description.pins[size_t(i)].metadata) : std::vector<int>{};
        if (!choices.empty() && std::find(choices.begin(), choices.end(), *o.oversampling) == choices.end())
            return fail("--oversampling " + std::to_string(*o.oversampling) + " is not one of the choices '" +
                        description.pins[size_t(i)].metadata + "'");
    }

    // The output is opened first (a file under its temporary name) so that an unwritable
    // place fails before the plug-in is loaded; every later failure abandons it again.
    const int channels = int(description.audioOutputs().size());
    // WavWriter::open() would refuse 0 channels too, but with a message that does not point at the
    // description.
    if (channels == 0)
        return fail("the plug-in description lists no audio output");
    WavWriter wav;
    if (!wav.open(o.output, channels, o.sampleRate, o.format, error))
        return fail(error);
    if (gInterrupted.load())
        return interrupted();
    // Declared before the session, so on an early return the session is destroyed first and
    // whatever it prints still goes to standard error.
    StdoutToStderr pluginPrints;
    auto session = PluginSession::create(setup, error);
    if (!session)
        return fail(error);
    if (gInterrupted.load()) // during the instrument load
        return interrupted();

    // The bar redraws with carriage returns, so it is enabled only when standard error is a
    // terminal.
    ProgressBar bar(PLINTH_ISATTY(PLINTH_STDERR_FD) != 0);
    RenderStats stats;
    const bool rendered = renderSong(
        *session, song, o.maxTailSeconds,
        [&](const float* const* channels, int frames, std::string& err) { return wav.write(channels, frames, err); },
        [&](uint64_t done, uint64_t total, bool inTail) { bar.update(done, total, inTail); }, &gInterrupted, stats, error);
    // Clears the bar before an error message can land on the same line.
    bar.finish();
    session.reset(); // release the instance (and unload its file) before the file is finished
    // Follows the session's release, so that output during unloading is still diverted, and
    // precedes the summary, which belongs on standard output.
    pluginPrints.restore();
    // Tested before `rendered`, so an interrupted run reports the interrupt even if rendering also
    // returned false.
    if (gInterrupted.load()) {
        wav.abandon();
        return interrupted();
    }
    if (!rendered) {
        wav.abandon();
        return fail(error);
    }
    if (stats.silent()) {
        // Bytes already sent down a stream cannot be taken back, so it is completed; a regular
        // file is dropped before it appears under its name.
        const bool stream = wav.output().kind() == OutputFile::Kind::Stream;
        if (stream)
            wav.commit(error);
        else
            wav.abandon();
        return fail("the output is silent: no region of the instrument sounded" + std::string(stream ? "" : "; nothing written"),
                    kExitSilent);
    }
    if (!wav.commit(error))
        return fail(error);
    std::cout << summaryLine(o, wav.output(), stats, wav) << '\n';
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
