// Command line of plinth-render.
#pragma once

#include "WavWriter.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plinth::render {

struct Options {
    std::filesystem::path instrument;   // positional
    std::filesystem::path midiFile;     // --midi
    std::optional<std::string> notes;   // --notes
    std::filesystem::path output;       // --out ("-": standard output)
    std::filesystem::path plugin;       // --plugin (empty: the default plug-in file)
    SampleFormat format = SampleFormat::Float32;
    int sampleRate = 48000;
    int blockSize = 256;
    std::optional<int> voices;          // --voices, else the description's default
    std::optional<int> oversampling;    // --oversampling, else the description's default
    double maxTailSeconds = 10.0;
    bool list = false;
    bool help = false;
    bool version = false;
};

enum class ParseResult { Ok, Error };

// Parses argv[1..]. On error `error` holds a one-line message.
ParseResult parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The text printed by --help.
std::string usageText();

// Exit codes of plinth-render.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,     // a file, the plug-in or the system failed
    kExitUsage = 2,       // the command line is wrong
    kExitSilent = 3,      // the instrument has nothing to play, or the whole output is silent
    kExitInterrupted = 130, // SIGINT or SIGTERM
};

} // namespace plinth::render
