/*
 * Turns the command line into an Options value or a one-line error text. A single pass from left
 * to right stores each option as it is met, so a repeated option keeps its last value. Two lambdas
 * in the loop fetch option values and share its index, which is how an option consumes the
 * argument after it. Rules that span several options are checked after the loop, once everything
 * has been seen.
 */
#include "Options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace plinth::render {
namespace {

// Accepts the text only if the number uses all of it: "48k" and "+5" fail. A failed call may still
// have changed out, as "48k" leaves 48 there.
bool toInt(const std::string& s, int& out)
{
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

} // namespace

// The ranges in this text are repeated by hand in parseOptions, so a change to a limit must be
// made in both places.
std::string usageText()
{
    return R"(usage: plinth-render INSTRUMENT.sfz (--midi SONG.mid | --notes LIST) --out SONG.wav [options]
       plinth-render --list [--plugin PATH]
       plinth-render --version [--plugin PATH]

Renders an SFZ instrument through the Plinth plug-in file, driving it as an audio host
does, and writes the result to a WAV file.

  --midi FILE         Standard MIDI File to play (format 0 or 1, all channels)
  --notes LIST        notes to play instead of a MIDI file, comma-separated items
                      NOTE:START:LENGTH[:VELOCITY]; NOTE is a name (c4 = 60, f#3, bb2)
                      or a number 0-127, START and LENGTH are seconds, VELOCITY is
                      1-127 (default 100); e.g. --notes "c4:0:1,e4:0.5:1:64"
  --out FILE          WAV file to write; a regular file (or a new name) appears only
                      once complete, a symbolic link is followed to its target, and
                      '-' (standard output), a FIFO or a device receives the stream
  --format FORMAT     float (32-bit float, the default) or pcm24 (24-bit integer)
  --rate HZ           sample rate, 8000-384000 (default 48000)
  --block FRAMES      frames per processing block, 1-8192 (default 256)
  --voices N          value for the "Voice Count" pin, 1-4096 (default: the
                      description's, 64)
  --oversampling N    value for the "Oversampling" pin, one of the description's
                      choices: 1, 2, 4 or 8 (default: the description's, 1)
  --tail SECONDS      longest tail rendered after the last event while the output
                      falls silent, 0-600 (default 10)
  --plugin PATH       plug-in file to load (default: the one built with this program);
                      its description is the .xml file of the same name beside it
  --list              print the module and its pins as the description lists them
  --version           print the versions of this program, the plug-in file and the
                      engine
  -h, --help          print this text

Exit status: 0 rendered; 1 failed (a file, the plug-in or the system); 2 bad
command line; 3 nothing to hear (the instrument has no playable region, or the
whole output stayed silent; a file is then not written); 130 interrupted.
)";
}

// Expects args without the program name, since element 0 is parsed like the others. After Error, o
// may be partly filled and must not be used.
ParseResult parseOptions(const std::vector<std::string>& args, Options& o, std::string& error)
{
    o = Options{};
    bool haveInstrument = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first '=' only, so --out=a=b.wav gives the value "a=b.wav". Arguments
            // without the leading "--" stay whole, which keeps an instrument path containing '='
            // intact.
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // Takes the value after '=' or else the next argument, advancing the loop's own index so
        // that argument is not parsed again. The next argument is taken even when it starts with
        // '-', which lets "--out -" work and lets "--rate -5" reach the range error.
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto intValue = [&](int lo, int hi, int& out) {
            std::string v;
            if (!value(v))
                return false;
            // The number is already in out when the range is tested, so a refused value can remain
            // in the caller's variable.
            if (!toInt(v, out) || out < lo || out > hi) {
                error = "option " + arg + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" + v + "'";
                return false;
            }
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "--list") {
            o.list = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--midi") {
            if (!value(v))
                return ParseResult::Error;
            o.midiFile = v;
        } else if (arg == "--notes") {
            if (!value(v))
                return ParseResult::Error;
            o.notes = v;
        } else if (arg == "--out") {
            if (!value(v))
                return ParseResult::Error;
            o.output = v;
        } else if (arg == "--plugin") {
            if (!value(v))
                return ParseResult::Error;
            o.plugin = v;
        } else if (arg == "--format") {
            if (!value(v))
                return ParseResult::Error;
            if (v == "float")
                o.format = SampleFormat::Float32;
            else if (v == "pcm24")
                o.format = SampleFormat::Pcm24;
            else
                return error = "option --format takes float or pcm24, not '" + v + "'", ParseResult::Error;
        } else if (arg == "--rate") {
            if (!intValue(8000, 384000, o.sampleRate))
                return ParseResult::Error;
        } else if (arg == "--block") {
            if (!intValue(1, 8192, o.blockSize))
                return ParseResult::Error;
        } else if (arg == "--voices") {
            // Parsed into a local so that the field is assigned only once the number has passed
            // its range.
            int n = 0;
            if (!intValue(1, 4096, n))
                return ParseResult::Error;
            o.voices = n;
        } else if (arg == "--oversampling") {
            int n = 0;
            // Only the outer bounds are tested here; 3 gets through, as the choices themselves
            // belong to the description.
            if (!intValue(1, 8, n))
                return ParseResult::Error;
            o.oversampling = n;
        } else if (arg == "--tail") {
            if (!value(v))
                return ParseResult::Error;
            char* end = nullptr;
            const double t = std::strtod(v.c_str(), &end);
            // Comparing end with the end of the text refuses trailing characters such as "5s". The
            // isfinite test is needed for "nan", which neither range comparison would catch.
            if (v.empty() || end != v.c_str() + v.size() || !std::isfinite(t) || t < 0 || t > 600)
                return error = "option --tail needs seconds from 0 to 600, not '" + v + "'", ParseResult::Error;
            o.maxTailSeconds = t;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return error = "unknown option '" + arg + "'", ParseResult::Error;
        } else if (haveInstrument) {
            return error = "unexpected argument '" + arg + "' (only one instrument is rendered)", ParseResult::Error;
        } else {
            o.instrument = arg;
            // A flag rather than a test for an empty path, so an empty argument also counts as the
            // instrument.
            haveInstrument = true;
        }
    }
    // Help skips the checks below, but an error met inside the loop has already returned, even
    // when --help came first.
    if (o.help)
        return ParseResult::Ok;
    if (o.list || o.version) {
        if (haveInstrument)
            return error = std::string(o.list ? "--list" : "--version") + " takes no instrument, not '" + o.instrument.string() + "'",
                   ParseResult::Error;
        return ParseResult::Ok;
    }
    if (!haveInstrument)
        return error = "no instrument given", ParseResult::Error;
    // The two sides are equal when both sources are absent or both are given. An empty --notes
    // value counts as given, an empty --midi value does not.
    if (o.midiFile.empty() == !o.notes.has_value())
        return error = "give exactly one of --midi FILE and --notes LIST", ParseResult::Error;
    if (o.output.empty())
        return error = "no output file given (--out FILE.wav)", ParseResult::Error;
    return ParseResult::Ok;
}

} // namespace plinth::render
