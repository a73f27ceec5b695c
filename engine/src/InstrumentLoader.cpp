#include "InstrumentLoader.h"

#include "AudioFileReader.h"
#include "SfzParser.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace plinth::engine {
namespace fs = std::filesystem;
namespace {

// A sample embedded in the SFZ file: WAV decodes from memory; other formats go through a
// temporary copy for the file decoders. Null when it cannot be decoded.
std::shared_ptr<SampleData> decodeEmbedded(const std::string& name, const std::vector<uint8_t>& bytes)
{
    if (auto wav = decodeWav(bytes.data(), bytes.size()))
        return wav;
    if (!canDecodeCompressedFormats())
        return nullptr;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec) /
                          ("plinth-embedded-" + std::to_string(std::random_device{}()) + "-" +
                           std::to_string(reinterpret_cast<uintptr_t>(&bytes)) +
                           pathFromUtf8(name).extension().string());
    if (ec)
        return nullptr;
    std::shared_ptr<SampleData> data;
    {
        std::ofstream out(temp, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (out.good()) {
            out.close();
            data = readAudioFile(temp);
        }
    }
    fs::remove(temp, ec);
    return data;
}

} // namespace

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
            cached = samples.emplace(key, decodeEmbedded(region.sample, embedded->second)).first;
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
