/*
 * Plays an SFZ instrument: it turns a file into regions, queues timed events, and mixes the voices
 * they start into the first stereo pair. loadSfzFile() builds the Instrument aside and installs it
 * once it has a playable region. Notes, controllers and bends wait in a fixed queue until
 * renderBlock() sorts it, runs each event at its frame through handle(), and renders the spans
 * between. Starting events go through startRegions() or startCcRegions(), which filter regions,
 * make room in their groups and call startVoice(). Voices point into the instrument's regions, so
 * they must be silenced before it is replaced.
 */
#include "Synth.h"

#include "AudioFileReader.h"
#include "OpcodeValues.h"
#include "SfzParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

namespace plinth::engine {
namespace fs = std::filesystem;
namespace {

float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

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
            // Closing writes out what the stream still buffers, so the reader finds the whole
            // file.
            out.close();
            data = readAudioFile(temp);
        }
    }
    fs::remove(temp, ec);
    return data;
}

std::array<float, kNumControllers> defaultControllers()
{
    std::array<float, kNumControllers> cc{};
    cc[7] = 100.0f / 127.0f; // volume
    cc[10] = 0.5f;           // pan, centred
    cc[11] = 1.0f;           // expression
    return cc;
}

// Amplitude for a velocity: (vel/127)^2 at amp_veltrack 100, none at 0, inverted when negative.
float velocityGain(float veltrack, int velocity)
{
    // At veltrack 100, velocity 64 gives x = 0.504 and a gain of 0.254; at veltrack 50 it gives 1
    // - 0.5 * 0.746 = 0.627. At -100 the same velocity gives y = 0.496 and a gain of 0.246, and
    // velocity 127 is silent.
    const float x = static_cast<float>(velocity) / 127.0f;
    const float t = std::clamp(veltrack / 100.0f, -1.0f, 1.0f);
    if (t >= 0)
        return 1.0f - t * (1.0f - x * x);
    const float y = 1.0f - x;
    return 1.0f + t * (1.0f - y * y);
}

} // namespace

// The pool holds twice the polyphony, so voices fading out after being stolen have slots beside
// the ones that count as playing.
Synth::Synth()
    : voices(2 * kDefaultVoices), scratchLeft(kDefaultBlockSize), scratchRight(kDefaultBlockSize),
      scratchEnvelope(kDefaultBlockSize), events(kEventCapacity), ccValues(defaultControllers())
{
}

bool Synth::loadSfzFile(const std::string& path)
{
    // Voices hold pointers to regions of the old instrument, so they are killed before it is
    // freed. From here on, a failed load leaves no instrument rather than the previous one.
    allSoundOff();
    instrument.reset();
    sequenceCounters.clear();
    try {
        ParsedInstrument parsed;
        SfzParser parser;
        const fs::path root = pathFromUtf8(path);
        if (!parser.parseFile(root, parsed))
            return false;

        auto inst = std::make_unique<Instrument>();
        inst->unknownHeaders = parsed.unknownHeaders;
        inst->unknownOpcodes = parsed.unknownOpcodes;
        inst->includedFiles = parsed.includedFiles;
        inst->keyShift = parsed.noteOffset + 12 * parsed.octaveOffset;
        const fs::path baseDir = root.parent_path();

        for (const auto& opcodes : parsed.regions) {
            Region region;
            for (const Opcode& op : opcodes) {
                const int controller = controllerOfOpcode(op.name);
                // Records whether the file itself uses the volume, pan or expression controller;
                // mixParams() then leaves that controller to the file instead of applying its
                // default effect.
                inst->fileUsesCc7 |= controller == 7;
                inst->fileUsesCc10 |= controller == 10;
                inst->fileUsesCc11 |= controller == 11;
                if (!region.applyOpcode(op.name, op.value) &&
                    std::find(inst->unknownOpcodes.begin(), inst->unknownOpcodes.end(), op.name) ==
                        inst->unknownOpcodes.end())
                    inst->unknownOpcodes.push_back(op.name);
            }
            if (region.sample.empty())
                continue;

            fs::path key, file;
            std::shared_ptr<const SampleData> data;
            const auto embedded = parsed.embeddedSamples.find(region.sample);
            std::shared_ptr<const SampleData> fromEmbedded;
            // The prefix keeps an embedded sample's cache key apart from a file or generator of
            // the same name. A failed decode is cached as null, and the region then falls back to
            // the generator or file lookup below.
            if (embedded != parsed.embeddedSamples.end()) {
                key = "<sample>" + region.sample;
                auto cached = inst->samples.find(key);
                fromEmbedded = cached != inst->samples.end() ? cached->second
                                                             : decodeEmbedded(region.sample, embedded->second);
                inst->samples.emplace(key, fromEmbedded);
            }
            if (fromEmbedded) {
                // decoded from the SFZ file itself
            } else if (region.isGenerator()) {
                key = region.sample;
            } else {
                file = resolveSfzPath(baseDir, region.sample);
                key = fileIdentity(file); // one key per file, however the SFZ spells it
            }
            auto found = inst->samples.find(key);
            if (found != inst->samples.end()) {
                data = found->second;
            } else {
                data = region.isGenerator() ? makeGenerator(region.sample) : readAudioFile(file);
                inst->samples.emplace(key, data); // a failure is remembered too: tried once
            }
            if (!data) {
                inst->missingSamples.push_back(region.sample);
                continue;
            }
            region.data = std::move(data);
            region.finalize();
            inst->regions.push_back(std::move(region));
        }
        if (inst->regions.empty())
            return false;

        // Collected once here so that handleNoteOn() can test a key with one lookup and handleCc()
        // can skip the region scan when no region is started by controllers. If several regions
        // give a default switch, the last one wins.
        for (const Region& r : inst->regions) {
            inst->hasCcTriggers |= !r.fx.ccTriggers.empty();
            if (r.swLokey >= 0 && r.swHikey >= r.swLokey)
                for (int k = r.swLokey; k <= r.swHikey; ++k)
                    inst->switchKeys.set(static_cast<size_t>(k));
            if (r.swLast >= 0)
                inst->switchKeys.set(static_cast<size_t>(r.swLast));
            if (r.swDefault >= 0)
                inst->defaultSwitch = r.swDefault;
        }
        // initialCc is the state a controller reset returns to. The live ccValues take just the
        // values the file sets; the others keep their positions.
        inst->initialCc = defaultControllers();
        for (auto [number, value] : parsed.setCc) {
            inst->initialCc[static_cast<size_t>(number)] = value;
            ccValues[static_cast<size_t>(number)] = value;
        }
        lastSwitch = inst->defaultSwitch;
        // Matched to the regions by index, so it must be resized together with the list that
        // startRegions() walks.
        sequenceCounters.assign(inst->regions.size(), 0);
        instrument = std::move(inst);
        return true;
    } catch (...) {
        instrument.reset();
        sequenceCounters.clear();
        return false;
    }
}

void Synth::setSampleRate(float newRate) noexcept
{
    // The negated comparison also rejects NaN. Voices were given the old rate when they started,
    // so they are silenced before it changes.
    if (!(newRate > 0.0f) || !std::isfinite(newRate))
        return;
    allSoundOff();
    rate = newRate;
}

void Synth::setSamplesPerBlock(int frames) noexcept
{
    if (frames <= 0)
        return;
    // renderSpan() cuts its work into pieces of at most maxBlock frames, so this size bounds the
    // scratch memory, not the length of block a host may ask for.
    frames = std::min(frames, kMaxBlockSize);
    try {
        scratchLeft.assign(static_cast<size_t>(frames), 0.0f);
        scratchRight.assign(static_cast<size_t>(frames), 0.0f);
        scratchEnvelope.assign(static_cast<size_t>(frames), 0.0f);
        maxBlock = frames;
    } catch (...) {
        // After a failed allocation the three buffers may differ in size; the smallest gives the
        // longest piece that fits them all.
        maxBlock = static_cast<int>(std::min({scratchLeft.size(), scratchRight.size(), scratchEnvelope.size()}));
    }
}

void Synth::setNumVoices(int count) noexcept
{
    if (count <= 0)
        return;
    count = std::min(count, kMaxVoices);
    // Hosts send the same count again (the module's worker applies both of its values on
    // every change of either): keep the pool, and the notes sounding in it.
    if (count == polyphony && !voices.empty())
        return;
    try {
        // The new pool is complete before the swap, so a failed allocation leaves the old one in
        // place. On success the sounding voices go away with the old pool at the end of this
        // block.
        std::vector<Voice> pool(2 * static_cast<size_t>(count));
        voices.swap(pool);
        polyphony = count;
    } catch (...) {
        allSoundOff();
    }
}

bool Synth::setOversamplingFactor(int factor) noexcept
{
    int slot = -1; // sinc table index: 8, 16 or 32 points for 2, 4, 8
    switch (factor) {
    case 1: break;
    case 2: slot = 0; break;
    case 4: slot = 1; break;
    case 8: slot = 2; break;
    default: return false;
    }
    if (factor == oversampling)
        return false;
    // A table is built on first use and then kept, so voices started with an earlier factor can go
    // on reading theirs. 8 << slot gives 8, 16 or 32 taps.
    if (slot >= 0 && !sincTables[static_cast<size_t>(slot)]) {
        try {
            sincTables[static_cast<size_t>(slot)] = std::make_unique<SincInterpolator>(8 << slot);
        } catch (...) {
            return false;
        }
    }
    sinc = slot >= 0 ? sincTables[static_cast<size_t>(slot)].get() : nullptr;
    oversampling = factor;
    return true;
}

int Synth::numActiveVoices() const noexcept
{
    int n = 0;
    for (const Voice& v : voices)
        n += (!v.isFree() && !v.isFading()) ? 1 : 0;
    return n;
}

void Synth::push(int delay, EventType type, int a, int b) noexcept
{
    // The queue never grows, so nothing is allocated here; when it is full the new event is lost
    // and counted.
    if (eventCount >= events.size()) {
        ++dropped;
        return;
    }
    events[eventCount++] = Event{delay, type, a, b};
}

void Synth::noteOn(int delay, int key, int velocity) noexcept { push(delay, EventType::NoteOn, key, velocity); }
void Synth::noteOff(int delay, int key, int velocity) noexcept { push(delay, EventType::NoteOff, key, velocity); }
void Synth::cc(int delay, int number, int value) noexcept { push(delay, EventType::Cc, number, value); }
void Synth::aftertouch(int delay, int value) noexcept { push(delay, EventType::Aftertouch, value, 0); }
void Synth::pitchWheel(int delay, int value) noexcept { push(delay, EventType::PitchWheel, value, 0); }

// The transport calls take effect at once: their delay is ignored and nothing is queued.
void Synth::tempo(int, float spb) noexcept { secondsPerBeat = spb; }
void Synth::timeSignature(int, int perBar, int unit) noexcept
{
    beatsPerBar = perBar;
    beatUnit = unit;
}
void Synth::timePosition(int, int newBar, double beat) noexcept
{
    bar = newBar;
    barBeat = beat;
}
void Synth::playbackState(int, int state) noexcept { playing = state; }

void Synth::handle(const Event& e) noexcept
{
    switch (e.type) {
    case EventType::NoteOn:
        if (e.b <= 0)
            handleNoteOff(e.a);
        else
            handleNoteOn(e.a, e.b);
        break;
    case EventType::NoteOff:
        handleNoteOff(e.a);
        break;
    case EventType::Cc:
        if (e.a >= 0 && e.a < kNumControllers)
            handleCc(e.a, static_cast<float>(std::clamp(e.b, 0, 127)) / 127.0f);
        break;
    case EventType::Aftertouch:
        channelPressure = std::clamp(e.a, 0, 127);
        break;
    case EventType::PitchWheel:
        pitchBend = std::clamp(e.a, -8192, 8192);
        // Sounding voices get the new bend now, each scaled by its own region's range; later ones
        // receive it in startVoice().
        for (Voice& v : voices)
            if (!v.isFree())
                v.setBend(bendCents(*v.region()));
        break;
    }
}

void Synth::handleNoteOn(int key, int velocity) noexcept
{
    if (key < 0 || key > 127)
        return;
    if (instrument)
        key += instrument->keyShift;
    // The shift can push a valid key out of range, so it is checked again before it indexes the
    // per-key arrays.
    if (key < 0 || key > 127)
        return;
    velocity = std::clamp(velocity, 1, 127);
    const size_t k = static_cast<size_t>(key);
    // Updated before startRegions(), so a switch key already selects for the note it plays itself.
    if (instrument && instrument->switchKeys.test(k))
        lastSwitch = key;
    // Counts the other keys held, not this one: striking the only held key again still gives 0, so
    // it matches First rather than Legato.
    heldNotes = static_cast<int>(keyDown.count()) - (keyDown.test(k) ? 1 : 0);
    keyDown.set(k);
    keyVelocity[k] = velocity;
    keyOnTime[k] = frameClock;
    previousNote = lastNote;
    lastNote = key;
    startRegions(key, velocity, Cause::NoteOn);
}

void Synth::handleNoteOff(int key) noexcept
{
    if (key < 0 || key > 127)
        return;
    if (instrument)
        key += instrument->keyShift;
    if (key < 0 || key > 127)
        return;
    const size_t k = static_cast<size_t>(key);
    const bool wasDown = keyDown.test(k);
    keyDown.reset(k);
    for (Voice& v : voices) {
        if (v.isFree() || v.isReleased() || v.key() != key)
            continue;
        const Region& r = *v.region();
        if (r.trigger == Trigger::Release || r.trigger == Trigger::ReleaseKey || r.loopMode == LoopMode::OneShot)
            continue;
        // With the pedal down the voice is just marked; releaseHeldByPedal() releases it later.
        if (sustainDown)
            v.pedalHeld = true;
        else
            v.release();
    }
    // KeyUp regions start as soon as the key rises, whatever the pedal does, while NoteOff regions
    // wait for it. Both use the velocity of the note-on.
    if (wasDown)
        startRegions(key, keyVelocity[k], Cause::KeyUp);
    if (!wasDown && !releasePending.test(k))
        return;
    if (sustainDown) {
        releasePending.set(k);
    } else {
        releasePending.reset(k);
        startRegions(key, keyVelocity[k], Cause::NoteOff);
    }
}

void Synth::releaseHeldByPedal() noexcept
{
    for (Voice& v : voices)
        if (!v.isFree() && v.pedalHeld)
            v.release();
    for (int key = 0; key < 128; ++key) {
        const size_t k = static_cast<size_t>(key);
        // A key pressed again under the pedal stays pending; its own note-off starts the release
        // regions later.
        if (releasePending.test(k) && !keyDown.test(k)) {
            releasePending.reset(k);
            startRegions(key, keyVelocity[k], Cause::NoteOff);
        }
    }
}

void Synth::handleCc(int number, float value) noexcept
{
    // Stored first, because stateAllows() must see the new value when startCcRegions() runs below.
    ccValues[static_cast<size_t>(number)] = value;
    switch (number) {
    case 64: {
        // A value of 64 becomes 0.504 and counts as down, 63 becomes 0.496 and counts as up. Only
        // a change from down to up releases notes, so repeated pedal-up messages do nothing.
        const bool down = value >= 0.5f;
        const bool wasDown = sustainDown;
        sustainDown = down;
        if (wasDown && !down)
            releaseHeldByPedal();
        break;
    }
    case 120:
        allSoundOff();
        break;
    case 121:
        resetControllers();
        break;
    case 123:
        for (Voice& v : voices)
            v.release();
        keyDown.reset();
        releasePending.reset();
        break;
    default:
        break;
    }
    if (instrument && instrument->hasCcTriggers)
        startCcRegions(number, value);
}

void Synth::resetControllers() noexcept
{
    ccValues = instrument ? instrument->initialCc : defaultControllers();
    channelPressure = 0;
    pitchBend = 0;
    for (Voice& v : voices)
        if (!v.isFree())
            v.setBend(0.0f);
    const bool wasDown = sustainDown;
    // The pedal follows the reset value of controller 64. Notes it held must be released here,
    // since a later pedal-up would find it already up and do nothing.
    sustainDown = ccValues[64] >= 0.5f;
    if (wasDown && !sustainDown)
        releaseHeldByPedal();
}

float Synth::bendCents(const Region& region) const noexcept
{
    const float p = static_cast<float>(pitchBend) / 8192.0f;
    // bendDown carries its own sign, so the fraction is made positive: wheel -4096 with bendDown
    // -200 gives 0.5 * -200 = -100 cents.
    return p >= 0 ? p * region.bendUp : -p * region.bendDown;
}

MixParams Synth::mixParams() const noexcept
{
    MixParams mix;
    mix.control.cc = ccValues.data();
    mix.control.aftertouch = static_cast<float>(channelPressure) / 127.0f;
    if (!instrument)
        return mix;
    // Controller 7 at its default of 100 gives 0.787 squared, a gain of 0.62 or about -4.2 dB.
    if (!instrument->fileUsesCc7)
        mix.gain *= ccValues[7] * ccValues[7];
    if (!instrument->fileUsesCc11)
        mix.gain *= ccValues[11] * ccValues[11];
    if (!instrument->fileUsesCc10)
        mix.panOffset = (2.0f * ccValues[10] - 1.0f) * 100.0f;
    return mix;
}

bool Synth::stateAllows(const Region& r) const noexcept
{
    for (const CcCondition& c : r.ccConditions) {
        // Returns to the 0..127 scale. It rounds because n / 127 * 127 in floating point can fall
        // just below n, and truncating would then miss the window by one.
        const int v = static_cast<int>(std::lround(ccValues[static_cast<size_t>(c.cc)] * 127.0f));
        if (v < c.lo || v > c.hi)
            return false;
    }
    if (r.swLast >= 0 && lastSwitch != r.swLast)
        return false;
    const RegionFx& fx = r.fx;
    if (pitchBend < fx.lobend || pitchBend > fx.hibend)
        return false;
    if (fx.swDown >= 0 && !keyDown.test(static_cast<size_t>(fx.swDown)))
        return false;
    if (fx.swUp >= 0 && keyDown.test(static_cast<size_t>(fx.swUp)))
        return false;
    return true;
}

void Synth::startRegions(int key, int velocity, Cause cause) noexcept
{
    if (!instrument)
        return;
    // One xorshift step per event, not per region: all regions are tested against the same number,
    // so of two with random ranges 0 to 0.5 and 0.5 to 1 exactly one passes.
    randomState ^= randomState << 13;
    randomState ^= randomState >> 17;
    randomState ^= randomState << 5;
    const float random = static_cast<float>(randomState >> 8) / 16777216.0f; // [0, 1)
    const size_t k = static_cast<size_t>(key);
    const float secondsHeld = static_cast<float>(frameClock - keyOnTime[k]) / rate;
    const bool releaseEvent = cause != Cause::NoteOn;
    const uint64_t eventOrder = voiceOrder; // voices started by this event have higher orders

    auto& regions = instrument->regions;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        if (r.disabled || key < r.lokey || key > r.hikey || velocity < r.lovel || velocity > r.hivel)
            continue;
        if (!r.fx.ccTriggers.empty())
            continue; // started by its controllers only
        bool triggerMatches = false;
        switch (r.trigger) {
        case Trigger::Attack: triggerMatches = cause == Cause::NoteOn; break;
        case Trigger::Release: triggerMatches = cause == Cause::NoteOff; break;
        case Trigger::ReleaseKey: triggerMatches = cause == Cause::KeyUp; break;
        case Trigger::First: triggerMatches = cause == Cause::NoteOn && heldNotes == 0; break;
        case Trigger::Legato: triggerMatches = cause == Cause::NoteOn && heldNotes > 0; break;
        }
        if (!triggerMatches)
            continue;
        if (r.fx.swPrevious >= 0 && previousNote != r.fx.swPrevious)
            continue;
        int& counter = sequenceCounters[i];
        // Counts from 1 to seqLength and round again: with length 3 and position 2 the region
        // plays on the 2nd, 5th and 8th match. It advances before the random and state tests, so a
        // note they reject still uses up a step.
        counter = counter % r.seqLength + 1;
        if (counter != r.seqPosition)
            continue;
        if (random < r.lorand || (random >= r.hirand && r.hirand < 1.0f))
            continue;
        // stateAllows() must come first, because applyVoiceGroups() may fade or release other
        // voices, which a region ruled out by the current state must not do.
        if (!stateAllows(r) || !applyVoiceGroups(r, key, velocity, eventOrder))
            continue;
        // With rtDecay 6 and a key held for 0.5 s, the release voice starts 3 dB lower.
        startVoice(r, key, velocity, releaseEvent ? -r.rtDecay * secondsHeld : 0.0f);
    }
}

// Every message that puts the controller inside a region's on_lo/on_hi window starts the region,
// at its key centre and full velocity.
void Synth::startCcRegions(int number, float value) noexcept
{
    const int v = static_cast<int>(std::lround(value * 127.0f));
    const uint64_t eventOrder = voiceOrder;
    // handleCc() calls this only while an instrument is loaded, so the pointer is not tested here.
    for (const Region& r : instrument->regions) {
        if (r.disabled)
            continue;
        bool inWindow = false;
        for (const RegionFx::CcTrigger& t : r.fx.ccTriggers)
            inWindow |= t.cc == number && v >= t.lo && v <= t.hi;
        if (!inWindow || !stateAllows(r) || !applyVoiceGroups(r, r.pitchKeycenter, 127, eventOrder))
            continue;
        startVoice(r, r.pitchKeycenter, 127, 0.0f);
    }
}

void Synth::turnOff(Voice& v) noexcept
{
    const RegionFx& fx = v.region()->fx;
    switch (fx.offMode) {
    case OffMode::Fast: v.fadeOut(static_cast<int>(kOffFastSeconds * rate)); break;
    case OffMode::Normal: v.release(); break;
    case OffMode::Time: v.fadeOut(static_cast<int>(fx.offTime * rate)); break;
    }
}

bool Synth::applyVoiceGroups(const Region& r, int key, int velocity, uint64_t eventOrder) noexcept
{
    const int64_t group = r.fx.group;
    // Choke: voices whose off_by names this region's group, started before this event.
    for (Voice& v : voices) {
        // Voices started by this same event have higher orders and are spared, so the layers of
        // one note do not choke each other.
        if (v.isFree() || v.isFading() || v.order() > eventOrder)
            continue;
        const RegionFx& other = v.region()->fx;
        if (other.hasOffBy && other.offBy == group)
            turnOff(v);
    }

    // Group polyphony: the oldest voice of the group (released ones first) makes room.
    const int limit = r.fx.polyphony;
    // A limit of 0 keeps the region from playing, though its choke above has already acted; a
    // negative limit means none.
    if (limit == 0)
        return false;
    if (limit > 0) {
        int playing = 0;
        Voice* victim = nullptr;
        for (Voice& v : voices) {
            if (v.isFree() || v.isFading() || v.region()->fx.group != group)
                continue;
            ++playing;
            // A released voice is preferred to a held one; between two in the same state the lower
            // order, the older voice, is taken.
            if (!victim || (v.isReleased() && !victim->isReleased()) ||
                (v.isReleased() == victim->isReleased() && v.order() < victim->order()))
                victim = &v;
        }
        // Fading voices are left out of the count above, so with a limit of 2 and two playing, one
        // fades and the new voice makes two again.
        if (playing >= limit && victim)
            victim->fadeOut(static_cast<int>(kOffFastSeconds * rate));
    }

    // Note polyphony: the oldest voice of this key in the group, if it is not louder, makes room;
    // a quieter note plays on top of louder ones.
    const int noteLimit = r.fx.notePolyphony;
    if (noteLimit == 0)
        return false;
    if (noteLimit > 0) {
        int playing = 0;
        Voice* victim = nullptr;
        for (Voice& v : voices) {
            if (v.isFree() || v.isFading() || v.key() != key || v.region()->fx.group != group)
                continue;
            ++playing;
            if (v.velocity() <= velocity && (!victim || v.order() < victim->order()))
                victim = &v;
        }
        if (playing >= noteLimit && victim)
            victim->fadeOut(static_cast<int>(kOffFastSeconds * rate));
    }
    return true;
}

Voice* Synth::findVoiceSlot() noexcept
{
    Voice* freeSlot = nullptr;
    Voice* oldestFading = nullptr;
    Voice* oldestReleased = nullptr;
    Voice* oldest = nullptr;
    int playing = 0;
    for (Voice& v : voices) {
        if (v.isFree()) {
            if (!freeSlot)
                freeSlot = &v;
            continue;
        }
        if (v.isFading()) {
            if (!oldestFading || v.order() < oldestFading->order())
                oldestFading = &v;
            continue;
        }
        ++playing;
        if (v.isReleased() && (!oldestReleased || v.order() < oldestReleased->order()))
            oldestReleased = &v;
        if (!oldest || v.order() < oldest->order())
            oldest = &v;
    }
    // At the limit a released voice is given up before a held one, and it fades instead of being
    // cut, which is why the new note needs a slot of its own.
    if (playing >= polyphony) {
        Voice* victim = oldestReleased ? oldestReleased : oldest;
        if (victim)
            victim->fadeOut(static_cast<int>(kStealFadeSeconds * rate));
        if (!freeSlot && !oldestFading)
            oldestFading = victim;
    }
    // Without a free slot the oldest fading voice is cut short, as it is on its way out anyway. If
    // none was fading, the victim chosen above is cut at once.
    if (!freeSlot && oldestFading) {
        oldestFading->kill();
        freeSlot = oldestFading;
    }
    return freeSlot;
}

void Synth::startVoice(const Region& region, int key, int velocity, float extraGainDb) noexcept
{
    Voice* v = findVoiceSlot();
    if (!v)
        return;
    VoiceStart s;
    s.region = &region;
    s.key = key;
    s.velocity = velocity;
    s.sampleRate = rate;
    const RegionFx& fx = region.fx;
    float delay = region.delay;
    if (fx.delayRandom > 0)
        delay += fx.delayRandom * random.uniform();
    s.delayFrames = static_cast<int>(std::lround(delay * rate));
    if (fx.offsetRandom > 0)
        s.extraOffset = static_cast<int64_t>(fx.offsetRandom * random.uniform());
    s.bendCents = bendCents(region);
    const float velocityCurve = fx.velcurve.active() ? fx.velcurve.gain(velocity) : velocityGain(region.ampVeltrack, velocity);
    s.baseGain = dbToGain(kGlobalVolumeDb + region.volume + extraGainDb) * (region.amplitude / 100.0f) * velocityCurve;
    // The order rises with every voice started, so lower means older; choking, stealing and
    // activeRegions() rely on it.
    s.order = ++voiceOrder;
    s.sinc = sinc;
    s.control = mixParams().control;
    s.random = &random;
    v->start(s);
}

void Synth::renderSpan(float* left, float* right, int frames) noexcept
{
    const VoiceScratch scratch{scratchLeft.data(), scratchRight.data(), scratchEnvelope.data()};
    while (frames > 0) {
        const int n = std::min(frames, maxBlock);
        const MixParams mix = mixParams();
        for (Voice& v : voices)
            if (!v.isFree())
                v.render(left, right, n, scratch, mix);
        left += n;
        right += n;
        frames -= n;
        // Events run between spans, so they see the clock at their own frame; the hold time in
        // startRegions() depends on this.
        frameClock += static_cast<uint64_t>(n);
    }
}

void Synth::renderBlock(float** buffers, size_t frames, int numOutputs) noexcept
{
    float* left = nullptr;
    float* right = nullptr;
    if (buffers != nullptr && numOutputs >= 1) {
        // Each output is a stereo pair, hence the factor 2. All pairs are cleared, but the voices
        // are mixed into the first one only.
        for (int c = 0; c < 2 * numOutputs; ++c)
            if (buffers[c] != nullptr)
                std::memset(buffers[c], 0, frames * sizeof(float));
        left = buffers[0];
        right = buffers[1];
    }

    // Clamp every delay into the block, then order by delay (stable: equal delays keep their order).
    const int64_t last = frames > 0 ? static_cast<int64_t>(frames) - 1 : 0;
    for (size_t i = 0; i < eventCount; ++i)
        events[i].delay = static_cast<int>(std::clamp<int64_t>(events[i].delay, 0, last));
    // Insertion sort works in place without allocating and is quick when the queue is nearly in
    // order. The strict comparison keeps a note-off queued before a note-on at the same frame in
    // front of it.
    for (size_t i = 1; i < eventCount; ++i) {
        Event e = events[i];
        size_t j = i;
        while (j > 0 && events[j - 1].delay > e.delay) {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = e;
    }

    size_t index = 0;
    size_t pos = 0;
    while (pos < frames) {
        // After this loop the next event lies beyond pos, so the span is at least one frame and
        // the outer loop always advances.
        while (index < eventCount && static_cast<size_t>(events[index].delay) <= pos)
            handle(events[index++]);
        const size_t next = index < eventCount ? static_cast<size_t>(events[index].delay) : frames;
        size_t span = next - pos;
        if (left != nullptr && right != nullptr) {
            while (span > 0) {
                const int n = static_cast<int>(std::min<size_t>(span, static_cast<size_t>(kMaxBlockSize)));
                renderSpan(left + pos, right + pos, n);
                pos += static_cast<size_t>(n);
                span -= static_cast<size_t>(n);
            }
        } else {
            // Without a stereo buffer the clock and the events still run, so key states and hold
            // times stay right although no voice is rendered.
            frameClock += span;
            pos = next;
        }
    }
    // Events are left here only when the block has no frames; otherwise clamping has put them all
    // inside the loop above.
    while (index < eventCount)
        handle(events[index++]);
    eventCount = 0;
}

std::vector<const Region*> Synth::activeRegions() const
{
    std::vector<const Voice*> playing;
    for (const Voice& v : voices)
        if (!v.isFree() && !v.isFading())
            playing.push_back(&v);
    // Slots are reused, so their place in the pool says nothing about age; sorting by order()
    // lists the regions from oldest to newest voice.
    std::sort(playing.begin(), playing.end(), [](const Voice* a, const Voice* b) { return a->order() < b->order(); });
    std::vector<const Region*> out;
    for (const Voice* v : playing)
        out.push_back(v->region());
    return out;
}

void Synth::allSoundOff() noexcept
{
    for (Voice& v : voices)
        v.kill();
    // Pending releases are dropped too, so lifting the pedal later starts no release regions for
    // silenced notes. keyDown is left alone, so keys still held remain known as down.
    releasePending.reset();
}

} // namespace plinth::engine
