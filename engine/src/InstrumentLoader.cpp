#include "InstrumentLoader.h"

#include "AudioFileReader.h"
#include "SampleArena.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace plinth::engine {
namespace fs = std::filesystem;

std::unique_ptr<Instrument> InstrumentLoader::load(const std::string& path)
{
    ParsedInstrument parsedFile;
    SfzParser parser;
    const fs::path root = pathFromUtf8(path);
    if (!parser.parseFile(root, parsedFile))
        return nullptr;
    parsed = &parsedFile;
    baseDir = root.parent_path();

    instrument = std::make_unique<Instrument>();
    instrument->unknownHeaders = parsedFile.unknownHeaders;
    instrument->unknownOpcodes = parsedFile.unknownOpcodes;
    instrument->warnings = parsedFile.warnings;
    for (const std::string& w : parsedFile.warnings)
        loadReport.warn(w);
    unknownOpcodes.insert(parsedFile.unknownOpcodes.begin(), parsedFile.unknownOpcodes.end());
    instrument->includedFiles = parsedFile.includedFiles;
    const int keyShift = parsedFile.noteOffset + 12 * parsedFile.octaveOffset;

    for (const ParsedRegion& p : parsedFile.regions) {
        Region region = inherited(p);
        apply(region, &p.opcodes);
        if (region.sample.empty())
            continue;
        shiftKeys(region, keyShift);
        const size_t slot = slotFor(region.sample);
        pending.push_back({std::move(region), slot});
    }
    decodeFiles();

    instrument->regions.reserve(pending.size());
    for (PendingRegion& p : pending) {
        p.region.data = slots[p.slot].data;
        if (!p.region.data) {
            instrument->missingSamples.push_back(p.region.sample);
            loadReport.droppedRegion(p.region.sample, slots[p.slot].file);
            continue;
        }
        p.region.finalize();
        instrument->regions.push_back(std::move(p.region));
    }
    if (instrument->regions.empty())
        return nullptr;
    collectSwitchesAndTriggers();
    instrument->curves = curvesFromHeaders(parsedFile.curves);
    instrument->setCc = parsedFile.setCc;
    for (auto [number, value] : parsedFile.setCc)
        instrument->initialCc[static_cast<size_t>(number)] = value;
    return std::move(instrument);
}

// note_offset and octave_offset move the keys a region answers to, as sfizz moves them: its key
// range, key centre (before a sample file can set it), keyswitches and key crossfades. A note
// keeps its own key: the pitch it sounds relative to the moved key centre, and what tracks the
// key itself (amp_keycenter, fil_keycenter, the key as a controller source). A keyswitch moved
// off the keyboard can never be pressed.
void InstrumentLoader::shiftKeys(Region& region, int shift)
{
    if (shift == 0)
        return;
    constexpr int kOffTheKeyboard = 1000;
    auto moveKey = [shift](int& key) {
        if (key >= 0)
            key = key + shift >= 0 && key + shift <= 127 ? key + shift : kOffTheKeyboard;
    };
    if (region.hikey >= 0) {
        region.lokey += shift;
        region.hikey += shift;
    }
    region.pitchKeycenter += shift;
    for (int* key : {&region.swLast, &region.swDefault, &region.fx.swDown, &region.fx.swUp, &region.fx.swPrevious})
        moveKey(*key);
    RegionMod& mod = region.fx.mod;
    for (int* key : {&mod.xfinLokey, &mod.xfinHikey, &mod.xfoutLokey, &mod.xfoutHikey})
        *key += shift;
}

void InstrumentLoader::apply(Region& region, const OpcodeList* opcodes)
{
    if (!opcodes)
        return;
    Instrument& inst = *instrument;
    for (const Opcode& op : *opcodes) {
        const int controller = controllerOfOpcode(op.name);
        inst.fileUsesCc7 |= controller == 7;
        inst.fileUsesCc10 |= controller == 10;
        inst.fileUsesCc11 |= controller == 11;
        if (!region.applyOpcode(op.name, op.value) && unknownOpcodes.insert(op.name).second)
            inst.unknownOpcodes.push_back(op.name);
    }
}

// Regions under the same levels follow one another, so only the latest state of each level is
// kept; a changed level is rebuilt with the levels below it.
const Region& InstrumentLoader::inherited(const ParsedRegion& p)
{
    const std::array<const OpcodeList*, 3> levels = {p.global.get(), p.master.get(), p.group.get()};
    size_t from = 0;
    while (levelsBuilt && from < levels.size() && levelSources[from] == levels[from])
        ++from;
    for (size_t i = from; i < levels.size(); ++i) {
        levelRegions[i] = i == 0 ? Region{} : levelRegions[i - 1];
        apply(levelRegions[i], levels[i]);
        levelSources[i] = levels[i];
    }
    levelsBuilt = true;
    return levelRegions.back();
}

// Generators and embedded samples are made at once; files are only found here and decoded
// together later. Each name is resolved once, each file (by identity) decoded once.
size_t InstrumentLoader::slotFor(const std::string& sample)
{
    if (auto known = slotByName.find(sample); known != slotByName.end())
        return known->second;
    SampleSlot slot;
    if (const auto embedded = parsed->embeddedSamples.find(sample); embedded != parsed->embeddedSamples.end())
        slot.data = decodeAudioBytes(embedded->second.data(), embedded->second.size());
    if (slot.data) {
        // decoded from the SFZ file itself
    } else if (!sample.empty() && sample[0] == '*') {
        slot.data = makeGenerator(sample);
    } else {
        slot.file = resolveSfzPath(baseDir, sample, &folders);
        std::error_code ec;
        slot.fileBytes = fs::file_size(slot.file, ec);
        if (ec)
            slot.fileBytes = 0;
        const auto [file, added] = slotByFile.emplace(fileIdentity(slot.file), slots.size());
        if (!added) {
            slotByName.emplace(sample, file->second);
            return file->second;
        }
    }
    slots.push_back(std::move(slot));
    slotByName.emplace(sample, slots.size() - 1);
    return slots.size() - 1;
}

// Many large files are decoded on worker threads, each taking the next file in turn; a worker that
// cannot start leaves its share to the others and the calling thread. The first exception a
// decode throws (out of memory) is thrown here once every worker has ended.
void InstrumentLoader::decodeFiles()
{
    std::vector<SampleSlot*> files;
    uint64_t bytes = 0;
    for (SampleSlot& s : slots)
        if (!s.file.empty()) {
            files.push_back(&s);
            bytes += s.fileBytes;
        }
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&]() noexcept {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) {
            try {
                files[i]->data = readAudioFile(files[i]->file, &arena);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failureLock);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::max<size_t>(1, std::min<uint64_t>({cores, kMaxWorkers, files.size() / 2, bytes / kBytesPerWorker}));
    std::vector<std::thread> threads;
    try {
        threads.reserve(workers - 1);
        for (size_t w = 1; w < workers; ++w)
            threads.emplace_back(work);
    } catch (...) {
        // fewer workers
    }
    work();
    for (std::thread& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

void InstrumentLoader::collectSwitchesAndTriggers()
{
    Instrument& inst = *instrument;
    for (const Region& r : inst.regions) {
        inst.hasCcTriggers |= !r.fx.ccTriggers.empty();
        // As in sfizz, only a key some region names in sw_last switches: another key of the
        // sw_lokey..sw_hikey range leaves the last switch as it was.
        if (r.swLast >= 0 && r.swLast <= 127)
            inst.switchKeys.set(static_cast<size_t>(r.swLast));
        // A default moved off the keyboard by note_offset or octave_offset sets none, as in sfizz:
        // it would otherwise select every region whose switch was moved off the keyboard too.
        if (r.swDefault >= 0 && r.swDefault <= 127)
            inst.defaultSwitch = r.swDefault;
    }
}

} // namespace plinth::engine
