// An instrument as loaded: its regions, their decoded samples and what the file sets up.
#pragma once

#include "Curve.h"
#include "OpcodeValues.h"
#include "Region.h"

#include <array>
#include <bitset>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plinth::engine {

// Controller values before any message: volume 100, pan centred, expression full.
inline std::array<float, kNumControllers> defaultControllers()
{
    std::array<float, kNumControllers> cc{};
    cc[7] = 100.0f / 127.0f;
    cc[10] = 0.5f;
    cc[11] = 1.0f;
    return cc;
}

// Built by the loader (control thread), then read-only while it plays; regions share their
// sample data through shared_ptr.
struct Instrument {
    std::vector<Region> regions;
    std::array<float, kNumControllers> initialCc = defaultControllers();
    CurveSet curves; // built-in ones and the file's <curve> headers
    std::vector<std::pair<int, float>> setCc; // set_ccN in file order: controller, value 0..1
    bool fileUsesCc7 = false, fileUsesCc10 = false, fileUsesCc11 = false;
    std::bitset<128> switchKeys;
    int defaultSwitch = -1;
    bool hasCcTriggers = false; // some region starts on a controller (on_loccN / on_hiccN)
    std::vector<std::string> unknownHeaders;
    std::vector<std::string> unknownOpcodes;
    std::vector<std::filesystem::path> includedFiles;
    std::vector<std::string> missingSamples;
    std::vector<std::string> warnings; // what the load left out, one line each
};

} // namespace plinth::engine
