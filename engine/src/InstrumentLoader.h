// Turns an SFZ file into an Instrument: parse, build the regions, decode each sample once.
#pragma once

#include "Instrument.h"
#include "LoadReport.h"
#include "SampleArena.h"
#include "SampleData.h"
#include "SfzParser.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plinth::engine {

// Control thread (the module calls it from the audio thread, where the load is placed by
// design); one load per object. Owns the instrument until it is handed out. Decoding may run on
// worker threads it starts; they are joined before load() returns.
class InstrumentLoader {
public:
    // Files are decoded on several threads when each thread gets at least two files and this
    // many bytes: below that, starting threads and their contended page faults cost more CPU
    // time than they save in wall time.
    static constexpr uint64_t kBytesPerWorker = uint64_t{16} << 20;
    static constexpr size_t kMaxWorkers = 8;

    // Null when the file cannot be read or no region has a playable sample.
    std::unique_ptr<Instrument> load(const std::string& path);
    // What the load left out (also when it failed for want of a playable region).
    const LoadReport& report() const { return loadReport; }

private:
    // One sample as regions name it: a file, a generator or an embedded sample, decoded once.
    struct SampleSlot {
        std::filesystem::path file; // to decode; empty for a generator or an embedded sample
        uint64_t fileBytes = 0;
        std::shared_ptr<const SampleData> data; // null: missing or undecodable
    };
    struct PendingRegion {
        Region region;
        size_t slot;
    };

    // The region state its <global>, <master> and <group> give, built once per level.
    const Region& inherited(const ParsedRegion& parsed);
    void apply(Region& region, const OpcodeList* opcodes);
    static void shiftKeys(Region& region, int shift);
    size_t slotFor(const std::string& sample);
    void decodeFiles();
    void collectSwitchesAndTriggers();

    const ParsedInstrument* parsed = nullptr;
    std::filesystem::path baseDir;
    std::unique_ptr<Instrument> instrument;
    LoadReport loadReport;
    std::unordered_set<std::string> unknownOpcodes;
    std::array<Region, 3> levelRegions;                // after global, + master, + group
    std::array<const OpcodeList*, 3> levelSources{};   // the levels they were built from
    bool levelsBuilt = false;
    std::vector<PendingRegion> pending;
    std::vector<SampleSlot> slots;
    std::unordered_map<std::string, size_t> slotByName; // as the SFZ writes it
    FolderIndex folders;                                // for names found without regard to case
    std::unordered_map<std::string, size_t> slotByFile; // by file identity, however it is spelt
    SampleArena arena; // storage of the decoded files
};

} // namespace plinth::engine
