// Turns an SFZ file into an Instrument: parse, build the regions, decode each sample once.
#pragma once

#include "Instrument.h"
#include "LoadReport.h"
#include "SampleData.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace plinth::engine {

struct ParsedInstrument;

// Control thread (the module calls it from the audio thread, where the load is placed by
// design); one load per object. Owns the instrument until it is handed out.
class InstrumentLoader {
public:
    // Null when the file cannot be read or no region has a playable sample.
    std::unique_ptr<Instrument> load(const std::string& path);
    // What the load left out (also when it failed for want of a playable region).
    const LoadReport& report() const { return loadReport; }

private:
    void addRegions(const ParsedInstrument& parsed, const std::filesystem::path& baseDir);
    // `file` receives the sample file tried (empty for a generator or an embedded sample).
    std::shared_ptr<const SampleData> sampleFor(const Region& region, const ParsedInstrument& parsed,
                                                const std::filesystem::path& baseDir, std::filesystem::path& file);
    void collectSwitchesAndTriggers();

    std::unique_ptr<Instrument> instrument;
    LoadReport loadReport;
    // Decoded once per file, generator or embedded name; a failure (null) is kept too.
    std::map<std::filesystem::path, std::shared_ptr<const SampleData>> samples;
};

} // namespace plinth::engine
