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
    std::filesystem::path output;       // --out
    std::filesystem::path plugin;       // --plugin (empty: the default plug-in file)
    SampleFormat format = SampleFormat::Float32;
    int sampleRate = 48000;
    int blockSize = 256;
    std::optional<int> voices;          // --voices, else the description's default
    std::optional<int> oversampling;    // --oversampling, else the description's default
    double maxTailSeconds = 10.0;
    bool list = false;
    bool help = false;
};

enum class ParseResult { Ok, Error };

// Parses argv[1..]. On error `error` holds a one-line message.
ParseResult parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The usage text printed by --help and after a usage error.
std::string usageText();

} // namespace plinth::render
