#include "InstrumentLoader.h"

#include "AudioFileReader.h"
#include "SfzParser.h"

#include <algorithm>

namespace plinth::engine {
namespace fs = std::filesystem;

std::unique_ptr<Instrument> InstrumentLoader::load(const std::string& path)
{
    ParsedInstrument parsed;
    SfzParser parser;
    const fs::path root = pathFromUtf8(path);
    if (!parser.parseFile(root, parsed))
        return nullptr;

    instrument = std::make_unique<Instrument>();
    instrument->unknownHeaders = parsed.unknownHeaders;
    instrument->unknownOpcodes = parsed.unknownOpcodes;
    instrument->warnings = parsed.warnings;
    for (const std::string& w : parsed.warnings)
        loadReport.warn(w);
    instrument->includedFiles = parsed.includedFiles;
    instrument->keyShift = parsed.noteOffset + 12 * parsed.octaveOffset;
    addRegions(parsed, root.parent_path());
    if (instrument->regions.empty())
        return nullptr;
    collectSwitchesAndTriggers();
    instrument->curves = curvesFromHeaders(parsed.curves);
    instrument->setCc = parsed.setCc;
    for (auto [number, value] : parsed.setCc)
        instrument->initialCc[static_cast<size_t>(number)] = value;
    return std::move(instrument);
}

void InstrumentLoader::addRegions(const ParsedInstrument& parsed, const fs::path& baseDir)
{
    Instrument& inst = *instrument;
    for (const auto& opcodes : parsed.regions) {
        Region region;
        for (const Opcode& op : opcodes) {
            const int controller = controllerOfOpcode(op.name);
            inst.fileUsesCc7 |= controller == 7;
            inst.fileUsesCc10 |= controller == 10;
            inst.fileUsesCc11 |= controller == 11;
            if (!region.applyOpcode(op.name, op.value) &&
                std::find(inst.unknownOpcodes.begin(), inst.unknownOpcodes.end(), op.name) == inst.unknownOpcodes.end())
                inst.unknownOpcodes.push_back(op.name);
        }
        if (region.sample.empty())
            continue;
        fs::path file;
        region.data = sampleFor(region, parsed, baseDir, file);
        if (!region.data) {
            inst.missingSamples.push_back(region.sample);
            loadReport.droppedRegion(region.sample, file);
            continue;
        }
        region.finalize();
        inst.regions.push_back(std::move(region));
    }
}

std::shared_ptr<const SampleData> InstrumentLoader::sampleFor(const Region& region, const ParsedInstrument& parsed,
                                                              const fs::path& baseDir, fs::path& file)
{
    const auto embedded = parsed.embeddedSamples.find(region.sample);
    if (embedded != parsed.embeddedSamples.end()) {
        const fs::path key = "<sample>" + region.sample;
        auto cached = samples.find(key);
        if (cached == samples.end())
            cached = samples.emplace(key, decodeAudioBytes(embedded->second.data(), embedded->second.size())).first;
        if (cached->second)
            return cached->second;
    }
    fs::path key;
    file.clear();
    if (region.isGenerator()) {
        key = region.sample;
    } else {
        file = resolveSfzPath(baseDir, region.sample);
        key = fileIdentity(file); // one key per file, however the SFZ spells it
    }
    auto found = samples.find(key);
    if (found == samples.end()) // a failure is remembered too: tried once
        found = samples.emplace(key, region.isGenerator() ? makeGenerator(region.sample) : readAudioFile(file)).first;
    return found->second;
}

void InstrumentLoader::collectSwitchesAndTriggers()
{
    Instrument& inst = *instrument;
    for (const Region& r : inst.regions) {
        inst.hasCcTriggers |= !r.fx.ccTriggers.empty();
        if (r.swLokey >= 0 && r.swHikey >= r.swLokey)
            for (int k = r.swLokey; k <= r.swHikey; ++k)
                inst.switchKeys.set(static_cast<size_t>(k));
        if (r.swLast >= 0)
            inst.switchKeys.set(static_cast<size_t>(r.swLast));
        if (r.swDefault >= 0)
            inst.defaultSwitch = r.swDefault;
    }
}

} // namespace plinth::engine
