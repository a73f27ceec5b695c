// plinth-render run as a program: its error paths, and short renders through the real
// plug-in file measured on the WAV it writes.
#include "WavReader.h"
#include "MidiFile.h"
#include "PluginDescriptionText.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <csignal>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PLINTH_TEST_PLUGIN_FILE
// Fallback for a build that names no plug-in file. Tests that need the real plug-in check that the
// file exists and skip themselves otherwise.
#define PLINTH_TEST_PLUGIN_FILE ""
#endif

namespace fs = std::filesystem;
using plinth::test::kDescription;
using plinth::test::readWav;

namespace {

// exitCode stays -1 when no exit status could be had, a value that no exiting process can report.
struct Result {
    int exitCode = -1;
    std::string out, err;
};

// Makes one shell word in which nothing is expanded. A single quote cannot be escaped between
// single quotes, so each one closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const fs::path& p)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final newline adds no empty last element: "a\nb\n" gives two lines, and so does "a\nb". Tests
// rely on this when they count the lines of a message.
std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> v;
    std::stringstream in(s);
    std::string line;
    while (std::getline(in, line))
        v.push_back(line);
    return v;
}

void writeBytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// An SMF, format 1, 480 ticks per quarter: a tempo of one quarter per second, then one
// note of key 60 from tick 240 (0.5 s) to tick 480 (1.0 s; running status, velocity 0),
// in its own track.
std::string oneNoteSmf()
{
    const unsigned char bytes[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0,
        'M', 'T', 'r', 'k', 0, 0, 0, 11, 0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x2F, 0x00,
        'M', 'T', 'r', 'k', 0, 0, 0, 13, 0x81, 0x70, 0x90, 60, 100, 0x81, 0x70, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    // The length is passed because the bytes contain zeros; without it the string would end at the
    // first one, inside the header.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Gives each test its own folder holding a working instrument and a MIDI file, and runs the tool
// as a child process. Many tests compare entries() before and after a run to prove that no file
// was left behind, so a helper that creates files in dir must do so before the first snapshot.
class RenderTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep tests that run at the same time in separate
        // folders. Remains of an earlier process with the same id are removed before the folder is
        // made.
        dir = fs::temp_directory_path() /
              ("plinth-render-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A failed ASSERT in this helper returns from the helper only, but GoogleTest does not run
        // the test body after a fatal failure in SetUp.
        writeSineInstrument();
        writeBytes(dir / "song.mid", oneNoteSmf());
    }
    void TearDown() override { fs::remove_all(dir); }

    Result run(const std::vector<std::string>& args) const
    {
        std::string cmd = quote(PLINTH_RENDER_EXE);
        for (const auto& a : args)
            cmd += " " + quote(a);
        // Both outputs go to files, so the tool sees no terminal here; runOnTerminal covers that
        // case.
        cmd += " >" + quote((dir / "stdout.txt").string()) + " 2>" + quote((dir / "stderr.txt").string()) + " </dev/null";
        Result r;
        const int status = std::system(cmd.c_str());
        // std::system answers a wait status, not an exit code, so it has to be unpacked first.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(dir / "stdout.txt");
        r.err = slurp(dir / "stderr.txt");
        // The captures are deleted so that they never show up in entries().
        fs::remove(dir / "stdout.txt");
        fs::remove(dir / "stderr.txt");
        return r;
    }

    // A 441 Hz sine of peak 0.5, one second, on key 60 only, with a short release.
    void writeSineInstrument()
    {
        std::vector<float> x(48000);
        // The wave starts at 0 and its second sample is already about 0.029, far above the 1e-3
        // that tests give to onsetFrame, so the sample itself adds hardly any delay to a measured
        // onset.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = float(0.5 * std::sin(2.0 * M_PI * 441.0 * double(i) / 48000.0));
        plinth::render::WavWriter w;
        std::string error;
        const float* ch[] = {x.data()};
        ASSERT_TRUE(w.open(dir / "sine.wav", 1, 48000, plinth::render::SampleFormat::Pcm24, error)) << error;
        ASSERT_TRUE(w.write(ch, int(x.size()), error)) << error;
        ASSERT_TRUE(w.commit(error)) << error;
        // The sample name is relative to the instrument, so a test that copies sine.sfz elsewhere
        // must copy sine.wav along with it.
        writeBytes(dir / "sine.sfz", "<region> sample=sine.wav key=60 ampeg_release=0.01\n");
    }

    // A copy of a file under a new name, with the description beside it.
    fs::path pluginCopy(const fs::path& source, const std::string& name) const
    {
        const fs::path p = dir / name;
        fs::copy_file(source, p, fs::copy_options::overwrite_existing);
        // replace_extension changes the path it is called on, so it works on a copy and p keeps
        // its own extension: nofactory.so gets nofactory.xml beside it.
        writeBytes(fs::path(p).replace_extension(".xml"), kDescription);
        return p;
    }

    // Directory order is unspecified, so the names are sorted to let two snapshots be compared
    // with ==. Only names directly in dir are seen, not file contents or what lies in subfolders.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// First frame whose magnitude exceeds the threshold on either channel, or -1.
long onsetFrame(const plinth::test::WavInfo& w, float threshold)
{
    // Frames form the outer loop, so the earliest frame wins whichever channel it is on. The first
    // channel sets the length, so there must be at least one channel and the others must not be
    // shorter.
    for (size_t i = 0; i < w.samples[0].size(); ++i)
        for (const auto& ch : w.samples)
            if (std::fabs(ch[i]) > threshold)
                return long(i);
    return -1;
}

// Looks at frames from `from` up to but not including `to`, cut off at the end of the data. An
// empty range gives 0, so a check for silence also holds where the file has already ended.
float peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float m = 0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        m = std::max(m, std::fabs(x[i]));
    return m;
}

} // namespace

TEST_F(RenderTool, EachBadInputGetsOneLineAndNoOutput)
{
    writeBytes(dir / "fake.so", "this is not a shared library\n");
    writeBytes(dir / "fake.xml", kDescription);
    // This one does load, and it needs its own description, or the run would stop at the missing
    // description instead of the missing function.
    const fs::path noFactory = pluginCopy(PLINTH_TEST_NO_FACTORY_FILE, "nofactory.so");
    writeBytes(dir / "notes.txt", "a text file, not MIDI\n");
    writeBytes(dir / "nodesc.so", "x");
    const std::string sfz = (dir / "sine.sfz").string(), mid = (dir / "song.mid").string(), out = (dir / "out.wav").string();
    const std::string fake = (dir / "fake.so").string();

    // The cases also fix the order of the tool's checks. fake.so has a valid description but
    // cannot be loaded, so a case that uses it and expects another message, such as "choices" for
    // oversampling 3, passes only if that check comes before the load.
    const struct { const char* name; std::vector<std::string> args; const char* expect; } cases[] = {
        {"missing instrument", {(dir / "none.sfz").string(), "--midi", mid, "--out", out, "--plugin", fake}, "No such file or directory"},
        {"instrument below a file", {(dir / "sine.sfz" / "x.sfz").string(), "--midi", mid, "--out", out, "--plugin", fake}, "Not a directory"},
        {"non-UTF-8 instrument path", {(dir / "\xff\xfe.sfz").string(), "--midi", mid, "--out", out, "--plugin", fake}, "not UTF-8"},
        {"instrument is a folder", {dir.string(), "--midi", mid, "--out", out, "--plugin", fake}, "folder"},
        {"missing MIDI file", {sfz, "--midi", (dir / "none.mid").string(), "--out", out, "--plugin", fake}, "MIDI file"},
        {"not an SMF", {sfz, "--midi", (dir / "notes.txt").string(), "--out", out, "--plugin", fake}, "not a Standard MIDI File"},
        {"missing plug-in file", {sfz, "--midi", mid, "--out", out, "--plugin", (dir / "none.so").string()}, "does not exist"},
        {"no description beside the plug-in", {sfz, "--midi", mid, "--out", out, "--plugin", (dir / "nodesc.so").string()}, "description"},
        {"plug-in file does not load", {sfz, "--midi", mid, "--out", out, "--plugin", fake}, "cannot load"},
        {"plug-in lacks QZ_GetFactory", {sfz, "--midi", mid, "--out", out, "--plugin", noFactory.string()}, "QZ_GetFactory"},
        {"oversampling not among the choices", {sfz, "--midi", mid, "--out", out, "--plugin", fake, "--oversampling", "3"}, "choices"},
        {"output into a missing folder", {sfz, "--midi", mid, "--out", (dir / "no" / "o.wav").string(), "--plugin", fake}, "cannot create output file"},
    };
    // The bytes FF and FE never occur in UTF-8. The file really exists, so the refusal is due to
    // its name and not to a missing file, and it is made before the snapshot so that it counts as
    // already there.
    fs::copy_file(dir / "sine.sfz", dir / "\xff\xfe.sfz");
    const auto before = entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        const auto errLines = lines(r.err);
        // This has to be an ASSERT, because the next checks read errLines[0].
        ASSERT_EQ(errLines.size(), 1u) << r.err;
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        EXPECT_EQ(errLines[0].rfind("plinth-render: error: ", 0), 0u) << errLines[0];
        EXPECT_NE(errLines[0].find(c.expect), std::string::npos) << errLines[0];
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(entries(), before); // no output file, no temporary left behind
    }
}

TEST_F(RenderTool, UsageErrorsGetOneLineAndAPointerToTheHelp)
{
    // Each case breaks the command line in its own way: an unknown option, no output, no arguments
    // at all, a bad note name, and an instrument given to --list. The fixture creates none of
    // these files, so status 2 in place of 1 shows that the arguments are judged before any file
    // is opened.
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"}, {"x.sfz", "--midi", "a.mid"}, {}, {"x.sfz", "--notes", "h4:0:1", "--out", "o.wav"}, {"--list", "extra.sfz"}};
    for (const auto& args : cases) {
        // back() on an empty vector is undefined, and one case has no arguments.
        SCOPED_TRACE(args.empty() ? "(none)" : args.back());
        const Result r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        const auto errLines = lines(r.err);
        ASSERT_EQ(errLines.size(), 2u) << r.err;
        EXPECT_EQ(errLines[0].rfind("plinth-render: error: ", 0), 0u) << errLines[0];
        EXPECT_EQ(errLines[1], "try 'plinth-render --help'");
        EXPECT_TRUE(r.out.empty());
    }
    const Result help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Besides the options, the help must explain the exit statuses; 130 is the one
    // InterruptLeavesNoFile expects.
    for (const char* flag : {"--midi", "--notes", "--out", "--format", "--rate", "--block", "--voices", "--oversampling", "--tail",
                             "--plugin", "--list", "--version", "--help", "Exit status", "130"})
        EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
}

TEST_F(RenderTool, VersionNamesToolPluginFileAndEngine)
{
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE))
        GTEST_SKIP() << "this build has no plug-in file";
    const Result r = run({"--version", "--plugin", PLINTH_TEST_PLUGIN_FILE});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    EXPECT_EQ(out[0].rfind("plinth-render ", 0), 0u);
    EXPECT_NE(out[1].find(PLINTH_TEST_PLUGIN_FILE), std::string::npos);
    EXPECT_NE(out[1].find("SDK 30800"), std::string::npos) << out[1];
    EXPECT_EQ(out[2].rfind("engine: ", 0), 0u);
    // A missing plug-in is a failure of the run, status 1, and not a usage error, status 2, even
    // when only the version is asked for.
    EXPECT_EQ(run({"--version", "--plugin", (dir / "none.so").string()}).exitCode, 1);
}

TEST_F(RenderTool, ListPrintsModuleAndPinsFromTheDescription)
{
    // One letter is no shared library, so success here proves that --list works from the
    // description alone, without loading the plug-in.
    writeBytes(dir / "fake.so", "x");
    writeBytes(dir / "fake.xml", kDescription);
    const Result r = run({"--list", "--plugin", (dir / "fake.so").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Plinth Sample Player - SFZ"), std::string::npos);
    EXPECT_NE(r.out.find("Plinth SFZ Player"), std::string::npos);
    EXPECT_NE(r.out.find("Waveform"), std::string::npos);
    const auto out = lines(r.out);
    // True when a single line contains all the words, as plain substrings in any order, so values
    // from different rows cannot add up to a match.
    const auto has = [&](const std::vector<std::string>& words) {
        return std::any_of(out.begin(), out.end(), [&](const std::string& line) {
            return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return line.find(w) != std::string::npos; });
        });
    };
    // Indexes start at 0 in the order of the description: MIDI In is 0, Voice Count 2 and Output R
    // 5. A pin that states no direction must be listed as "in".
    EXPECT_TRUE(has({"2", "Voice Count", "int", "in", "64"})) << r.out;
    EXPECT_TRUE(has({"3", "Oversampling", "enum", "1=1,2=2,4=4,8=8", "in", "1"})) << r.out;
    EXPECT_TRUE(has({"5", "Output R", "float", "out"})) << r.out;
    // The table's columns line up: each header word starts where its column starts in every row.
    const auto header = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.find("index") != std::string::npos; });
    ASSERT_NE(header, out.end());
    // The header and six pins make 7 lines, so nothing may follow the table.
    ASSERT_EQ(out.end() - header, 7);
    for (const char* column : {"name", "type", "direction", "default"}) {
        const size_t at = header->find(column);
        for (auto row = header + 1; row != out.end(); ++row) {
            ASSERT_GT(row->size(), at) << *row;
            // A column starts where a character follows a blank. This must hold for "default" too,
            // so a pin without a default, such as MIDI In, still has to print something there.
            EXPECT_NE((*row)[at], ' ') << column << " in: " << *row;
            EXPECT_EQ((*row)[at - 1], ' ') << column << " in: " << *row;
        }
    }
}

// The note list through the default plug-in file (the one beside the tool), 32-bit float.
TEST_F(RenderTool, RendersNotesThroughThePlugin)
{
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE))
        GTEST_SKIP() << "this build has no plug-in file";
    const fs::path out = dir / "notes.wav";
    // The note is c4, key 60, the only key with a region, starting at 0.25 s and lasting 0.3 s. At
    // 48000 frames per second it starts at frame 12000 and is released at frame 26400.
    const Result r = run({(dir / "sine.sfz").string(), "--notes", "c4:0.25:0.3", "--out", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto summary = lines(r.out);
    ASSERT_EQ(summary.size(), 1u) << r.out;
    for (const char* word : {"frames", "dBFS", "real time"})
        EXPECT_NE(summary[0].find(word), std::string::npos) << summary[0];

    const auto wav = readWav(out);
    ASSERT_TRUE(wav.ok);
    // In a WAV file, format tag 3 is floating point and 1 is integer PCM.
    EXPECT_EQ(wav.formatTag, 3);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 48000u);
    const long onset = onsetFrame(wav, 1e-3f);
    EXPECT_GE(onset, 12000);
    EXPECT_LE(onset, 12000 + 24);
    EXPECT_LT(peak(wav.samples[0], 0, 12000), 1e-6f);
    EXPECT_GT(peak(wav.samples[0]), 0.05f);
    EXPECT_GT(peak(wav.samples[1]), 0.05f);
    // Note-off at 0.55 s, a 10 ms release, then the tail ends once silence holds.
    const size_t frames = wav.samples[0].size();
    EXPECT_GT(frames, size_t(0.55 * 48000));
    EXPECT_LT(frames, size_t(1.0 * 48000));
    // Frame 28800 is 50 ms after the note-off, well past the 10 ms release.
    EXPECT_LT(peak(wav.samples[0], size_t(0.6 * 48000)), 1e-4f);
    // The exact list shows that no temporary file survives a successful run either.
    EXPECT_EQ(entries(), (std::vector<std::string>{"notes.wav", "sine.sfz", "sine.wav", "song.mid"}));
}

// A MIDI file at another rate, in 24-bit PCM, with an odd block size: the note at 0.5 s
// lands at frame 22050.
TEST_F(RenderTool, RendersMidiFileAtItsTimes)
{
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE))
        GTEST_SKIP() << "this build has no plug-in file";
    const fs::path out = dir / "song.wav";
    // Frame 22050 lies in the middle of a block of 100 frames. A tool that moved events to block
    // borders would start the note at 22000 or 22100, and both miss the range checked below.
    const Result r = run({(dir / "sine.sfz").string(), "--midi", (dir / "song.mid").string(), "--out", out.string(), "--format", "pcm24",
                          "--rate", "44100", "--block", "100", "--voices", "8", "--plugin", PLINTH_TEST_PLUGIN_FILE});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto wav = readWav(out);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.formatTag, 1);
    EXPECT_EQ(wav.bitsPerSample, 24);
    EXPECT_EQ(wav.sampleRate, 44100u);
    const long onset = onsetFrame(wav, 1e-3f);
    EXPECT_GE(onset, 22050);
    EXPECT_LE(onset, 22050 + 24);
    EXPECT_GT(peak(wav.samples[0], 22050, 44100), 0.05f);
    EXPECT_LT(peak(wav.samples[0], 44100 + 4410), 1e-4f); // released at 1.0 s
}

// The voice count and oversampling reach the engine before the first note: a note at the
// very start is neither stopped by them nor held back a block, whenever the worker runs.
TEST_F(RenderTool, SettingsReachTheEngineBeforeTheFirstNote)
{
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE))
        GTEST_SKIP() << "this build has no plug-in file";
    // The remainders combine both voice counts with both oversampling factors, each pair at least
    // twice in the 12 runs. The repeats give the worker's timing a chance to vary.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const fs::path out = dir / "first.wav";
        const Result r = run({(dir / "sine.sfz").string(), "--notes", "c4:0:0.1", "--out", out.string(), "--voices", i % 2 ? "8" : "64",
                              "--oversampling", i % 3 ? "2" : "8", "--block", "64", "--tail", "0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto wav = readWav(out);
        ASSERT_TRUE(wav.ok);
        // A note held back by one block would start at frame 64 or later. onsetFrame answers -1
        // for silence, which passes this check, so the peak check that follows is needed as well.
        EXPECT_LE(onsetFrame(wav, 1e-3f), 24);
        EXPECT_GT(peak(wav.samples[0], 0, 4800), 0.05f);
    }
}

// A path the plug-in cannot take is an error, not a silent render.
TEST_F(RenderTool, InstrumentPathTooLongForThePluginIsAnError)
{
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE))
        GTEST_SKIP() << "this build has no plug-in file";
    fs::path deep = dir;
    // Linux file systems commonly limit one name to 255 bytes, so the length is built from folders
    // of 60 characters. The path stays valid for the system, and only the plug-in has a reason to
    // refuse it.
    while (deep.string().size() < 600)
        deep /= std::string(60, 'd');
    fs::create_directories(deep);
    fs::copy_file(dir / "sine.sfz", deep / "sine.sfz");
    fs::copy_file(dir / "sine.wav", deep / "sine.wav");
    const Result r = run({(deep / "sine.sfz").string(), "--notes", "c4:0:0.1", "--out", (dir / "o.wav").string(), "--plugin",
                          PLINTH_TEST_PLUGIN_FILE});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot take the instrument's path"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "o.wav"));
}

// An instrument that plays nothing ends with exit 3 and a reason, and leaves no file.
TEST_F(RenderTool, InstrumentThatPlaysNothingIsAnError)
{
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE))
        GTEST_SKIP() << "this build has no plug-in file";
    writeBytes(dir / "empty.sfz", "");
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x escape. The length 10 keeps the three zeros at the end.
    writeBytes(dir / "binary.sfz", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10));
    writeBytes(dir / "text.sfz", "Shopping list: eggs, flour, milk.\n");
    writeBytes(dir / "missing.sfz", "<region> sample=nowhere.wav key=60\n<region> sample=gone/too.wav key=60\n");
    writeBytes(dir / "corrupt.wav", "RIFF\x10\0\0\0WAVEjunk but not audio");
    writeBytes(dir / "corrupt.sfz", "<region> sample=corrupt.wav key=60\n");
    const struct { const char* file; const char* reason; } cases[] = {
        {"empty.sfz", "is empty"},
        {"binary.sfz", "binary data"},
        {"text.sfz", "output is silent"},
        {"missing.sfz", "output is silent"},
        {"corrupt.sfz", "output is silent"},
        {"sine.sfz", "output is silent"}, // a key the instrument has no region for
    };
    const auto before = entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Result r = run({(dir / c.file).string(), "--notes", std::string(c.file) == "sine.sfz" ? "d4:0:0.2" : "c4:0:0.2", "--out",
                              (dir / "o.wav").string()});
        EXPECT_EQ(r.exitCode, 3);
        const auto errLines = lines(r.err);
        // Only the last line has to be the error, so warnings may come before it, unlike in the
        // status 1 cases, where one line is all that is allowed.
        ASSERT_FALSE(errLines.empty());
        EXPECT_EQ(errLines.back().rfind("plinth-render: error: ", 0), 0u) << r.err;
        EXPECT_NE(errLines.back().find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(entries(), before);
    }
}

// Runs the tool with a terminal as its standard output and error; answers what it printed.
std::string runOnTerminal(const std::vector<std::string>& args, int& exitCode)
{
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        // The pointers refer to strings in the child's own copy of the memory, which lasts until
        // execv replaces it. If execv fails, _exit leaves at once, so the child never goes on
        // running the parent's tests.
        std::vector<char*> argv{const_cast<char*>(PLINTH_RENDER_EXE)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(PLINTH_RENDER_EXE, argv.data());
        ::_exit(127);
    }
    std::string text;
    char buffer[4096];
    // Reading comes before waiting: a child that filled the terminal's buffer would block, and
    // waitpid would then never return. On Linux the read fails once the child has closed the
    // terminal, so a negative result is the normal end here.
    for (ssize_t n; child > 0 && (n = ::read(master, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    int status = 0;
    exitCode = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (master >= 0)
        ::close(master);
    return text;
}

// Regions dropped during the load are warned about on a terminal, one line per cause, and
// not at all where no terminal is attached.
TEST_F(RenderTool, DroppedRegionsAreWarnedAboutOnATerminal)
{
#ifndef PLINTH_TEST_BUNDLED_ENGINE
    GTEST_SKIP() << "the plug-in uses an installed engine, which words its warnings itself";
#endif
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE))
        GTEST_SKIP() << "this build has no plug-in file";
    // The one good region makes the render sound and exit with 0. The 5000 others sit on key 61,
    // which is never played, and each names a different missing file, so the single warning must
    // group them by cause and quote just the first.
    std::string sfz = "<region> sample=sine.wav key=60\n";
    for (int i = 0; i < 5000; ++i)
        sfz += "<region> sample=missing" + std::to_string(i) + ".wav key=61\n";
    writeBytes(dir / "holes.sfz", sfz);
    const std::vector<std::string> args = {(dir / "holes.sfz").string(), "--notes", "c4:0:0.1", "--out", (dir / "o.wav").string()};
    int exitCode = -1;
    const std::string shown = runOnTerminal(args, exitCode);
    EXPECT_EQ(exitCode, 0) << shown;
    const auto shownLines = lines(shown);
    EXPECT_EQ(std::count_if(shownLines.begin(), shownLines.end(), [](const std::string& l) { return l.find("warning") != std::string::npos; }), 1)
        << shown;
    EXPECT_NE(shown.find("holes.sfz: 5000 regions dropped, sample file not found: 'missing0.wav'"), std::string::npos) << shown;

    // The same arguments with standard error sent to a file must give no warning.
    const Result quiet = run(args);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

// Overs are counted where 24-bit PCM clips them, and named where float keeps them.
TEST_F(RenderTool, SummarySaysWhenTheOutputGoesPastFullScale)
{
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE))
        GTEST_SKIP() << "this build has no plug-in file";
    // +6 dB roughly doubles the peak of 0.5 to 1.0, and eight copies in phase reach about 8 before
    // the engine's own gains, which leaves a wide margin above full scale.
    std::string loud; // eight voices of the sine at +6 dB on one key
    for (int i = 0; i < 8; ++i)
        loud += "<region> sample=sine.wav key=60 volume=6 ampeg_release=0.01\n";
    writeBytes(dir / "loud.sfz", loud);
    const struct { const char* format; const char* says; const char* neverSays; } cases[] = {
        {"pcm24", "samples clipped", "above 0 dBFS"}, {"float", "above 0 dBFS", "clipped"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const Result r = run({(dir / "loud.sfz").string(), "--notes", "c4:0:0.1", "--out", (dir / "o.wav").string(), "--format", c.format});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(c.neverSays), std::string::npos) << r.out;
    }
    // The counter-check: a single sine at normal level must not be reported as clipped.
    const Result quiet = run({(dir / "sine.sfz").string(), "--notes", "c4:0:0.1", "--out", (dir / "o.wav").string(), "--format", "pcm24"});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find("clipped"), std::string::npos) << quiet.out;
}

// '-' streams the WAV to standard output; the summary moves to standard error.
TEST_F(RenderTool, DashWritesTheStreamToStandardOutput)
{
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE))
        GTEST_SKIP() << "this build has no plug-in file";
    const fs::path captured = dir / "captured.wav";
    // Written out instead of using run, because here standard output is the WAV itself and has to
    // stay on disk for readWav.
    const std::string cmd = quote(PLINTH_RENDER_EXE) + " " + quote((dir / "sine.sfz").string()) + " --notes c4:0:0.2 --out - >" +
                            quote(captured.string()) + " 2>" + quote((dir / "err.txt").string());
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << slurp(dir / "err.txt");
    const auto wav = readWav(captured);
    ASSERT_TRUE(wav.ok);
    // The 58 bytes are 12 for RIFF, 26 for fmt with its chunk header, 12 for fact and 8 for the
    // header of the data chunk.
    EXPECT_EQ(wav.dataSize, wav.fileSize - 58); // after RIFF, fmt (18 bytes) and fact: the whole rest is samples
    EXPECT_GT(peak(wav.samples[0]), 0.05f);
    // The summary must name its target on standard error, since text on standard output would end
    // up among the samples.
    EXPECT_NE(slurp(dir / "err.txt").find("standard output: "), std::string::npos);
}

// An interrupt at any moment, during the instrument load included, leaves nothing behind.
TEST_F(RenderTool, InterruptLeavesNoFile)
{
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE))
        GTEST_SKIP() << "this build has no plug-in file";
    // Many copies of the sample make a load that takes a while.
    std::string sfz;
    for (int i = 0; i < 200; ++i) {
        fs::copy_file(dir / "sine.wav", dir / ("s" + std::to_string(i) + ".wav"));
        sfz += "<region> sample=s" + std::to_string(i) + ".wav key=60\n";
    }
    writeBytes(dir / "big.sfz", sfz);
    const auto before = entries();
    // The delays aim at different stages, from before the tool has started to the load or the
    // render. The note of 600 seconds keeps it from finishing before the signal comes.
    for (int delayMs : {0, 5, 20, 80}) {
        SCOPED_TRACE(delayMs);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string out = (dir / "o.wav").string(), sfzPath = (dir / "big.sfz").string();
            ::execl(PLINTH_RENDER_EXE, PLINTH_RENDER_EXE, sfzPath.c_str(), "--notes", "c4:0:600", "--tail", "0", "--out", out.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::usleep(useconds_t(delayMs * 1000));
        ::kill(child, SIGINT);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Both endings are right: 130, which is 128 plus SIGINT's number 2, when the tool handled
        // the signal, or death by the signal itself.
        if (WIFEXITED(status))
            EXPECT_EQ(WEXITSTATUS(status), 130);
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT); // before the handler was installed
        EXPECT_EQ(entries(), before);
    }
}

#ifdef PLINTH_TEST_DEMO_DIR
// The demo that `make demo` renders: it loads, sounds in both channels without clipping,
// and lasts as long as its piece plus a tail.
TEST_F(RenderTool, RendersTheDemo)
{
    const fs::path demo = PLINTH_TEST_DEMO_DIR;
    if (!fs::exists(PLINTH_TEST_PLUGIN_FILE) || !fs::exists(demo / "demo.mid"))
        GTEST_SKIP() << "this build has no plug-in file or demo";
    const fs::path out = dir / "demo.wav";
    const Result r = run({(demo / "plinth-demo.sfz").string(), "--midi", (demo / "demo.mid").string(), "--out", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The piece's length comes from the MIDI reader, so the limits below follow the demo when it
    // is changed.
    plinth::render::MidiSong song;
    std::string error;
    ASSERT_TRUE(plinth::render::readMidiFile(demo / "demo.mid", song, error)) << error;
    const auto wav = readWav(out);
    ASSERT_TRUE(wav.ok);
    // No rate is passed, so this relies on the tool's default of 48000, which
    // RendersNotesThroughThePlugin checks.
    const double seconds = double(wav.samples[0].size()) / 48000.0;
    EXPECT_GT(seconds, song.lengthSeconds);
    EXPECT_LT(seconds, song.lengthSeconds + 10.5);
    for (const auto& ch : wav.samples) {
        EXPECT_GT(peak(ch), 0.03f);
        // The default output is float, which can hold values above 1.0, so this check would notice
        // a demo that is too loud.
        EXPECT_LT(peak(ch), 1.0f);
    }
}
#endif
