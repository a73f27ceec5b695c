// Fuzzes the whole plug-in through its interface tables, as a host would drive it. The
// input decodes into a host (sample rate, block size, how it answers), a few factory
// calls, one instance's set-up, and a sequence of blocks, each with an event list of
// any types, pin indices, offsets and sizes. Every event is a heap object of its own and
// external data lie in a buffer of exactly the length the input gives, so a read past
// either is an over-read that AddressSanitizer reports: past dataSize, or past what a
// value needs when dataSize claims more than there is. At the end the instance is
// released and must have given back every host reference it took; every sample it
// rendered must be a number. A block may instead write the input's own instrument text
// (own.sfz); after each block the worker has handed voice count and oversampling to the
// engine before the next block runs, so every factor the input chooses is rendered.
#include "FuzzInput.h"
#include "SamplePlayerSfz.h"

#include <qz_host.h>
#include <qz_interfaces.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <qz_sdk_common.h>

namespace {

namespace fs = std::filesystem;
using plinth::fuzz::FuzzInput;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken contract: %s\n", what);
        std::abort();
    }
}

// Files the host's path resolution can lead to. Fuzzer thread; owns the temporary folder.
struct Folder {
    fs::path dir;
    std::vector<std::wstring> names = {L"good.sfz", L"mixed.sfz", L"bad.sfz", L"self.sfz",
                                       L"gen.sfz", L"empty.sfz", L"missing.sfz", L"", L"rich.sfz",
                                       L"own.sfz"};
    Folder()
    {
        std::string templ = (fs::temp_directory_path() / "plinth-fuzz-plugin-XXXXXX").string();
        check(mkdtemp(templ.data()) != nullptr, "temporary folder");
        dir = templ;
        write("good.sfz", "<region> sample=tone.wav lokey=0 hikey=127 pitch_keycenter=60 ampeg_release=0.01\n");
        write("mixed.sfz", "<region> sample=nothere.wav key=61\n<region> sample=tone.wav key=60\n");
        write("bad.sfz", "<region sample=\n\x01\x02 lokey=-7 hikey=1e99 <<<>>> /* open");
        write("self.sfz", "#include \"self.sfz\"\n<region> sample=tone.wav\n");
        write("gen.sfz", "<region> sample=*sine loop_mode=loop_continuous\n");
        write("empty.sfz", "");
        write("rich.sfz", "<global> ampeg_release=0.05 bend_up=1200\n"
                          "<region> sample=tone.wav lokey=0 hikey=63 loop_mode=loop_continuous loop_start=10 loop_end=100"
                          " sample_quality=10 fil_type=lpf_2p cutoff=2000 resonance=6 pitchlfo_freq=5 pitchlfo_depth=100\n"
                          "<region> sample=tone.wav lokey=64 hikey=127 offset=20 end=90 pan=-50 volume=-3 amp_veltrack=50"
                          " trigger=attack seq_length=2 seq_position=1\n"
                          "<region> sample=*noise lokey=64 hikey=127 seq_length=2 seq_position=2 fil_type=hpf_2p cutoff=500\n"
                          "<region> sample=tone.wav key=60 trigger=release\n");
        std::string wav = "RIFF";
        auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) wav.push_back(char(v >> (8 * i))); };
        auto u16 = [&](uint16_t v) { wav.push_back(char(v)); wav.push_back(char(v >> 8)); };
        u32(36 + 256);
        wav += "WAVEfmt ";
        u32(16); u16(1); u16(1); u32(48000); u32(96000); u16(2); u16(16);
        wav += "data";
        u32(256);
        for (int i = 0; i < 128; ++i)
            u16(static_cast<uint16_t>(std::lround(12000 * std::sin(i * 0.3))));
        write("tone.wav", wav);
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void write(const char* name, std::string_view text)
    {
        std::ofstream(dir / name, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    }
};

Folder& folder()
{
    static Folder f;
    return f;
}

// How the host answers a path lookup.
enum class Resolve { Ok, Fail, NoTerminator };

// A host whose answers the input chooses; it counts the references the plug-in holds.
// Fuzzer thread (the plug-in's worker never calls the host); owns nothing.
class FuzzHost final : public IQzHost {
public:
    class Processor final : public IQzProcessorHost {
    public:
        explicit Processor(FuzzHost& h) : host(h) {}
        int32_t queryInterface(const orvo::QzGuid&, void** result) override
        {
            *result = nullptr;
            return orvo::QZ_NOT_SUPPORTED;
        }
        int32_t addRef() override { return ++host.processorRefs; }
        int32_t release() override { return --host.processorRefs; }
        FuzzHost& host;
    };

    float sampleRate = 48000.0f;
    int32_t blockSize = 256;
    bool queriesFail = false;
    bool offerProcessor = true;
    Resolve resolve = Resolve::Ok;
    int hostRefs = 0;
    int processorRefs = 0;
    Processor processor{*this};

    int32_t queryInterface(const orvo::QzGuid& iid, void** result) override
    {
        check(result != nullptr, "queryInterface out pointer");
        *result = nullptr;
        if (iid == orvo::QZ_IID_HOST || iid == orvo::QZ_IID_UNKNOWN) {
            *result = static_cast<IQzHost*>(this);
            ++hostRefs;
            return orvo::QZ_OK;
        }
        if (iid == orvo::QZ_IID_PROCESSOR_HOST && offerProcessor) {
            *result = static_cast<IQzProcessorHost*>(&processor);
            ++processorRefs;
            return orvo::QZ_OK;
        }
        return orvo::QZ_NOT_SUPPORTED;
    }
    int32_t addRef() override { return ++hostRefs; }
    int32_t release() override { return --hostRefs; }

    int32_t sendPinData(int32_t, int32_t, int32_t size, const void* data) override
    {
        // Read the whole payload, so a size beyond the plug-in's data shows as an over-read.
        check(size >= 0, "pin data size");
        volatile uint8_t sink = 0;
        for (int32_t i = 0; i < size; ++i)
            sink = sink ^ static_cast<const uint8_t*>(data)[i];
        return orvo::QZ_OK;
    }
    int32_t sendPinStreaming(int32_t, int32_t, int32_t) override { return orvo::QZ_OK; }
    int32_t requestSleep() override { return orvo::QZ_OK; }
    int32_t unusedSlot7() override { return unexpected(); }
    int32_t queryBlockSize(int32_t* out) override
    {
        if (queriesFail)
            return orvo::QZ_FAIL;
        *out = blockSize;
        return orvo::QZ_OK;
    }
    int32_t querySampleRate(float* out) override
    {
        if (queriesFail)
            return orvo::QZ_FAIL;
        *out = sampleRate;
        return orvo::QZ_OK;
    }
    int32_t unusedSlot10() override { return unexpected(); }
    int32_t unusedSlot11() override { return unexpected(); }
    int32_t unusedSlot12() override { return unexpected(); }
    int32_t unusedSlot13() override { return unexpected(); }
    int32_t unusedSlot14() override { return unexpected(); }
    int32_t unusedSlot15() override { return unexpected(); }
    int32_t unusedSlot16() override { return unexpected(); }
    int32_t unusedSlot17() override { return unexpected(); }

    int32_t resolveFullPath(const wchar_t* fileName, int32_t maxChars, wchar_t* out) override
    {
        check(fileName != nullptr && out != nullptr && maxChars > 0, "resolveFullPath arguments");
        const std::wstring name(fileName); // the plug-in must have terminated it
        if (resolve == Resolve::Fail)
            return orvo::QZ_FAIL;
        if (resolve == Resolve::NoTerminator) {
            for (int32_t i = 0; i < maxChars; ++i)
                out[i] = L'a';
            return orvo::QZ_OK;
        }
        // Names lead into the fuzz folder only: a name that is not one of its files
        // stands for one of them (or for a missing file), picked by a hash of the name.
        Folder& f = folder();
        std::wstring chosen = name;
        bool known = false;
        for (const auto& n : f.names)
            known = known || n == name;
        if (!known) {
            size_t h = 0;
            for (wchar_t c : name)
                h = h * 31 + static_cast<uint32_t>(c);
            chosen = f.names[h % f.names.size()];
        }
        std::wstring full = f.dir.wstring() + L"/" + chosen;
        const size_t n = std::min(full.size(), static_cast<size_t>(maxChars - 1));
        std::wmemcpy(out, full.data(), n);
        out[n] = L'\0';
        return orvo::QZ_OK;
    }

private:
    static int32_t unexpected()
    {
        check(false, "the plug-in called a host slot it never uses");
        return orvo::QZ_FAIL;
    }
};

// One block's events, each allocated alone; external data of exactly the input's length.
// Fuzzer thread; owns the events and their data.
struct Block {
    std::vector<std::unique_ptr<orvo::QzEvent>> events;
    std::vector<std::unique_ptr<uint8_t[]>> data;

    orvo::QzEvent* head()
    {
        for (size_t i = 0; i + 1 < events.size(); ++i)
            events[i]->next = events[i + 1].get();
        if (!events.empty())
            events.back()->next = nullptr;
        return events.empty() ? nullptr : events.front().get();
    }
};

// Waits until the worker has handed the pins' latest values to the engine.
void waitForWorker(const SamplePlayerSfz& module)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!module.workerCaughtUpForTesting()) {
        check(std::chrono::steady_clock::now() < deadline, "the worker hands the pin values on");
        std::this_thread::yield();
    }
}

int32_t pick(FuzzInput& in, std::initializer_list<int32_t> table)
{
    return table.begin()[in.byte() % table.size()];
}

void addEvent(FuzzInput& in, Block& block, int32_t count)
{
    auto e = std::make_unique<orvo::QzEvent>();
    std::memset(e.get(), 0, sizeof(orvo::QzEvent));
    const uint8_t o = in.byte();
    e->frameOffset = o < 0xF0 ? o % (count + 2)
                              : pick(in, {-1, INT_MIN, INT_MAX, count, count - 1, count + 1000});
    const uint8_t t = in.byte() % 16;
    e->eventType = t < 8 ? orvo::QZ_EVENT_MIDI : t < 12 ? orvo::QZ_EVENT_PIN_SET
                 : t == 12 ? pick(in, {orvo::QZ_EVENT_PIN_STREAMING_START, orvo::QZ_EVENT_PIN_STREAMING_STOP})
                 : t == 13 ? orvo::QZ_EVENT_GRAPH_START
                 : t == 14 ? pick(in, {99, 105, 0, -1}) : in.value<int32_t>();
    const uint8_t p = in.byte();
    e->pinIndex = p < 0xF0 ? (p % 8) - 1 : in.value<int32_t>();
    const uint8_t d = in.byte();
    const bool external = (d & 1) != 0;
    const bool lie = (d & 6) == 6;
    size_t length = 0;
    if (d & 0x80) {
        // A file name as wide characters (no terminator): one of the folder's, by index.
        const auto& names = folder().names;
        const std::wstring& name = names[in.byte() % names.size()];
        length = name.size() * sizeof(wchar_t);
        auto buf = std::make_unique<uint8_t[]>(length);
        std::memcpy(buf.get(), name.data(), length);
        block.data.push_back(std::move(buf));
    } else {
        auto bytes = in.bytes(external ? (d >> 3) % 16 : 8);
        length = external ? bytes.size() : std::min<size_t>(bytes.size(), (d >> 3) % 9);
        if (external) {
            auto buf = std::make_unique<uint8_t[]>(length);
            std::memcpy(buf.get(), bytes.data(), length);
            block.data.push_back(std::move(buf));
        } else {
            std::memcpy(e->inlineData, bytes.data(), bytes.size());
        }
    }
    if ((d & 0x80) || external)
        e->externalData = block.data.back().get();
    e->dataSize = lie ? pick(in, {0, -1, 1, 3, 8, 9, 4096, INT_MAX, INT_MIN})
                      : static_cast<int32_t>(length);
    // A size beyond external data is the host's lie: a text takes all it is told, so it
    // never gets one, and other values get one only where their data hold all they need
    // (4 bytes). Inline data may claim any size: at most the 8 bytes there are read.
    const bool text = e->eventType == orvo::QZ_EVENT_PIN_SET && e->pinIndex == 1;
    if (e->externalData && e->dataSize > static_cast<int32_t>(length) && (text || length < 4))
        e->dataSize = static_cast<int32_t>(length);
    block.events.push_back(std::move(e));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    FuzzHost host;
    folder().write("own.sfz", "");
    const uint8_t setup = in.byte();
    const bool useCreate2 = setup & 1;
    host.offerProcessor = (setup & 2) == 0;
    host.queriesFail = (setup & 0x0C) == 0x0C;
    host.sampleRate = std::array<float, 8>{48000.0f, 44100.0f, 96000.0f, 8000.0f, 1.0f, 0.0f, -1.0f, 1e7f}[(setup >> 4) % 8];
    host.blockSize = pick(in, {256, 64, 1, 0, 512, 1024, 37, -1});
    const int32_t bufferLength = std::max(host.blockSize, 1);

    void* unknown = nullptr;
    check(QZ_GetFactory(&unknown) == orvo::QZ_OK && unknown, "QZ_GetFactory");
    void* f = nullptr;
    static_cast<orvo::IQzUnknown*>(unknown)->queryInterface(orvo::QZ_IID_FACTORY2, &f);
    check(f != nullptr, "the factory offers IQzFactory2");
    auto* factory = static_cast<orvo::IQzFactory2*>(f);

    // The SDK information into a buffer of exactly maxChars characters.
    {
        const int32_t maxChars = pick(in, {0, 1, 2, 16, 100, -1});
        std::unique_ptr<wchar_t[]> text(new wchar_t[std::max(maxChars, 0)]);
        int32_t version = 0;
        factory->getSdkInformation(version, maxChars, maxChars > 0 ? text.get() : nullptr);
        if (maxChars > 0)
            check(std::wmemchr(text.get(), L'\0', maxChars) != nullptr, "SDK information is terminated");
    }

    const wchar_t* id = L"Plinth Sample Player - SFZ";
    std::wstring otherId;
    if (in.byte() == 0x5A) {
        // Some other identifier of exactly the input's characters.
        auto raw = in.bytes(in.byte() % 64);
        otherId.assign(raw.size() / sizeof(wchar_t), L'\0');
        std::memcpy(otherId.data(), raw.data(), otherId.size() * sizeof(wchar_t));
        std::replace(otherId.begin(), otherId.end(), L'\0', L'x');
        id = otherId.c_str();
    }
    const int32_t subType = in.byte() == 0xA5 ? in.value<int32_t>() : orvo::QZ_SUBTYPE_AUDIO;

    void* object = nullptr;
    const int32_t created = useCreate2 ? factory->createInstance2(id, subType, &object)
                                       : factory->createInstance(id, subType, &host, &object);
    if (created != orvo::QZ_OK) {
        check(object == nullptr, "a failed createInstance stores null");
        check(host.hostRefs == 0 && host.processorRefs == 0, "a failed createInstance keeps no host reference");
        return 0;
    }
    check(object != nullptr, "a created instance");
    auto* plugin = static_cast<orvo::IQzPlugin2*>(object);
    const auto* module = dynamic_cast<const SamplePlayerSfz*>(plugin);
    check(module != nullptr, "the instance is the module");
    if (useCreate2)
        plugin->setHost(&host);

    auto left = std::make_unique<float[]>(bufferLength);
    auto right = std::make_unique<float[]>(bufferLength);
    plugin->setBuffer(4, left.get());
    plugin->setBuffer(5, right.get());
    plugin->setBuffer(pick(in, {-1, 0, 1, 2, 3, 6, INT_MAX}), left.get());
    plugin->open();

    void* legacyView = nullptr;
    plugin->queryInterface(orvo::QZ_IID_PLUGIN, &legacyView);
    auto* legacy = static_cast<orvo::IQzPlugin*>(legacyView);

    for (int blocks = 0; blocks < 48 && !in.empty(); ++blocks) {
        const uint8_t kind = in.byte();
        host.resolve = (kind & 0x30) == 0x30 ? ((kind & 0x40) ? Resolve::NoTerminator : Resolve::Fail)
                                             : Resolve::Ok;
        if ((kind & 0x0F) == 0x0F) {
            // A message from a user interface the plug-in does not have.
            auto raw = in.bytes(in.byte() % 32);
            std::vector<uint8_t> msg(raw.begin(), raw.end());
            plugin->receiveMessageFromGui(in.value<int32_t>(), static_cast<int32_t>(msg.size()), msg.data());
            continue;
        }
        if ((kind & 0x0F) == 0x0E) {
            // Any interface id: an unknown one answers null and adds no reference.
            orvo::QzGuid iid{};
            auto raw = in.bytes(sizeof iid);
            std::memcpy(&iid, raw.data(), raw.size());
            void* view = reinterpret_cast<void*>(1);
            if (plugin->queryInterface(iid, &view) == orvo::QZ_OK) {
                check(view != nullptr, "queryInterface success stores a view");
                static_cast<orvo::IQzUnknown*>(view)->release();
            } else {
                check(view == nullptr, "queryInterface failure stores null");
            }
            continue;
        }
        if ((kind & 0x0F) == 0x0D) {
            // The input's own instrument, which a file name can then pick.
            auto text = in.bytes(in.value<uint16_t>());
            folder().write("own.sfz", std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
            continue;
        }
        const uint16_t c = in.value<uint16_t>();
        const int32_t count = (c & 0x8000) ? bufferLength : c % (bufferLength + 1);
        Block block;
        const int n = in.byte() % 12;
        for (int i = 0; i < n && !in.empty(); ++i)
            addEvent(in, block, count);
        if ((kind & 0x80) && legacy)
            legacy->process(count, block.head());
        else
            plugin->process(count, block.head());
        for (int32_t i = 0; i < count; ++i)
            check(std::isfinite(left[i]) && std::isfinite(right[i]), "every output sample is a number");
        waitForWorker(*module);
    }

    if (legacy)
        legacy->release();
    check(plugin->release() == 0, "the last release answers 0");
    check(host.hostRefs == 0 && host.processorRefs == 0, "the plug-in gave back every host reference");
    return 0;
}
