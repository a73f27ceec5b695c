#include "Synth.h"

#include "GainLimits.h"
#include "InstrumentLoader.h"
#include "SfzParser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace plinth::engine {
namespace {

// Amplitude for a velocity through amp_veltrack: the curve (the region's amp_velcurve_N, else
// (vel/127)^2) in full at 100, no tracking at 0; a negative amount turns the curve over, so at
// -100 the loudest note is silent (as sfizz plays -100; between -100 and 0 sfizz scales the
// turned curve by the amount, which silences a region as the amount nears 0: here the level
// moves smoothly to no tracking instead).
float velocityGain(const VelocityCurve& custom, float veltrack, int velocity)
{
    const float x = static_cast<float>(velocity) / 127.0f;
    const float curve = custom.active() ? custom.gain(velocity) : x * x;
    const float t = std::clamp(veltrack / 100.0f, -1.0f, 1.0f);
    return t >= 0 ? 1.0f - t * (1.0f - curve) : 1.0f + t * curve;
}

// The velocity curve (unless `withVelocity` is false) and the level trims of the header hierarchy, with their controllers as they
// stand at the note start.
float startGain(const Region& region, int velocity, bool withVelocity, const ControlState& control)
{
    const RegionFx& fx = region.fx;
    const float veltrack = region.ampVeltrack + ccSum(fx.ampVeltrackCc, control);
    const float velocityCurve = withVelocity ? velocityGain(fx.velcurve, veltrack, velocity) : 1.0f;
    const float trimDb = fx.globalVolume + fx.masterVolume + fx.groupVolume;
    const float trim = fx.globalAmplitude * fx.masterAmplitude * fx.groupAmplitude * 1e-6f;
    return velocityCurve * dbToGain(trimDb) * trim;
}

} // namespace

Synth::Synth()
    : scratchLeft(kDefaultBlockSize), scratchRight(kDefaultBlockSize), scratchEnvelope(kDefaultBlockSize)
{
    links.setRate(rate);
    links.reset(modCc.data());
}

bool Synth::loadSfzFile(const std::string& path)
{
    allSoundOff();
    events.clear(); // events sent before the load were meant for the old instrument
    instrument.reset();
    sequenceCounters.clear();
    midi.noteSources = NoteSources{}; // a new instrument starts its alternation and key deltas afresh
    try {
        InstrumentLoader loader;
        std::unique_ptr<const Instrument> loaded = loader.load(path);
        loader.report().writeTo(stderr, pathFromUtf8(path));
        if (!loaded)
            return false;
        sequenceCounters.assign(loaded->regions.size(), 0);
        for (auto [number, value] : loaded->setCc)
            midi.cc[static_cast<size_t>(number)] = value;
        midi.lastSwitch = loaded->defaultSwitch;
        // The pedal's controller and threshold are the instrument's, as its first region sets them.
        pedalCc = loaded->regions.empty() ? 64 : loaded->regions.front().fx.mod.sustainCc;
        pedalLo = loaded->regions.empty() ? RegionMod{}.sustainLo : loaded->regions.front().fx.mod.sustainLo;
        midi.sustainDown = midi.cc[static_cast<size_t>(pedalCc)] >= pedalLo; // a pedal held by its initial value
        modCc = midi.cc;
        links.reset(modCc.data());
        instrument = std::move(loaded);
        return true;
    } catch (...) {
        instrument.reset();
        sequenceCounters.clear();
        return false;
    }
}

void Synth::setSampleRate(float newRate) noexcept
{
    if (!(newRate > 0.0f) || !std::isfinite(newRate))
        return;
    allSoundOff();
    rate = newRate;
    links.setRate(rate);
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
    voices.resize(count);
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
            handleNoteOff(e.a, 0);
        else
            handleNoteOn(e.a, e.b);
        break;
    case EventType::NoteOff:
        handleNoteOff(e.a, e.b);
        break;
    case EventType::Cc:
        if (e.a >= 0 && e.a < kNumControllers)
            handleCc(e.a, static_cast<float>(std::clamp(e.b, 0, 127)) / 127.0f);
        break;
    case EventType::Aftertouch: {
        const float previous = midi.cc[kCcChannelAftertouch];
        midi.channelPressure = std::clamp(e.a, 0, 127);
        midi.cc[kCcChannelAftertouch] = static_cast<float>(midi.channelPressure) / 127.0f;
        controllerMoved(kCcChannelAftertouch, previous);
        break;
    }
    case EventType::PitchWheel: {
        // Sounding voices follow the bend through the modulation controllers.
        const float previous = midi.cc[kCcPitchBend];
        midi.pitchBend = std::clamp(e.a, -8192, 8192);
        midi.cc[kCcPitchBend] = normalizedBend(midi.pitchBend);
        controllerMoved(kCcPitchBend, previous);
        break;
    }
    }
}

void Synth::handleNoteOn(int key, int velocity) noexcept
{
    if (key < 0 || key > 127)
        return;
    velocity = std::clamp(velocity, 1, 127);
    const size_t k = static_cast<size_t>(key);
    if (instrument && instrument->switchKeys.test(k))
        midi.lastSwitch = key;
    midi.heldNotes = static_cast<int>(midi.keyDown.count()) - (midi.keyDown.test(k) ? 1 : 0);
    midi.keyDown.set(k);
    midi.keyVelocity[k] = velocity;
    midi.keyOnTime[k] = frameClock;
    midi.previousNote = midi.lastNote;
    midi.lastNote = key;
    midi.noteSources.noteOn(key, velocity, midi.heldNotes > 0, random);
    midi.noteSources.copyTo(midi.cc.data());
    startRegions(key, velocity, Cause::NoteOn);
}

void Synth::handleNoteOff(int key, int velocity) noexcept
{
    if (key < 0 || key > 127)
        return;
    const size_t k = static_cast<size_t>(key);
    midi.keyDown.reset(k);
    midi.keyOffVelocity[k] = std::clamp(velocity, 0, 127);
    for (Voice& v : voices) {
        if (v.isFree() || v.isReleased() || v.key() != key)
            continue;
        const Region& r = *v.region();
        if (r.trigger == Trigger::Release || r.trigger == Trigger::ReleaseKey || r.loopMode == LoopMode::OneShot)
            continue;
        if (midi.sustainDown)
            v.pedalHeld = true;
        else
            v.release();
    }
    // Every note-off of a key once struck starts its release regions, that of a key already up
    // too (a key struck twice and let go twice), with the velocity of its last note-on, as the
    // reference engine starts them; those without rt_dead sound only while a note-on voice they
    // answer to does. Under the pedal each note-off waits for pedal-up.
    if (midi.keyVelocity[k] == 0)
        return;
    startRegions(key, midi.keyVelocity[k], Cause::KeyUp);
    if (midi.sustainDown) {
        uint8_t& pending = midi.releasesPending[k];
        pending = std::min<uint8_t>(pending + 1, kMaxPendingReleases);
    } else {
        midi.releasesPending[k] = 0;
        startRegions(key, midi.keyVelocity[k], Cause::NoteOff);
    }
}

void Synth::releaseHeldByPedal() noexcept
{
    for (Voice& v : voices)
        if (!v.isFree() && v.pedalHeld)
            v.release();
    for (int key = 0; key < 128; ++key) {
        const size_t k = static_cast<size_t>(key);
        // A key struck again under the pedal plays its earlier note-offs' release regions now too.
        for (; midi.releasesPending[k] > 0; --midi.releasesPending[k])
            startRegions(key, midi.keyVelocity[k], Cause::NoteOff);
    }
}

void Synth::handleCc(int number, float value) noexcept
{
    const float previous = midi.cc[static_cast<size_t>(number)];
    midi.cc[static_cast<size_t>(number)] = value;
    if (number == pedalCc) {
        const bool wasDown = midi.sustainDown;
        midi.sustainDown = value >= pedalLo;
        if (wasDown && !midi.sustainDown)
            releaseHeldByPedal();
    }
    switch (number) {
    case 120:
        allSoundOff();
        break;
    case 121:
        resetControllers();
        break;
    case 123:
        for (Voice& v : voices)
            v.release();
        midi.keyDown.reset();
        midi.releasesPending.fill(0);
        break;
    default:
        break;
    }
    controllerMoved(number, previous);
}

void Synth::resetControllers() noexcept
{
    midi.cc = instrument ? instrument->initialCc : defaultControllers();
    midi.channelPressure = 0;
    midi.pitchBend = 0;
    const bool wasDown = midi.sustainDown;
    midi.sustainDown = midi.cc[static_cast<size_t>(pedalCc)] >= pedalLo;
    if (wasDown && !midi.sustainDown)
        releaseHeldByPedal();
}

MixParams Synth::mixParams() const noexcept
{
    MixParams mix;
    mix.control.cc = modCc.data();
    mix.control.aftertouch = static_cast<float>(midi.channelPressure) / 127.0f;
    if (!instrument)
        return mix;
    mix.control.curves = &instrument->curves;
    if (!instrument->fileUsesCc7)
        mix.gain *= links.volume();
    if (!instrument->fileUsesCc11)
        mix.gain *= links.expression();
    if (!instrument->fileUsesCc10)
        mix.panOffset = links.pan() * 100.0f;
    return mix;
}

bool Synth::stateAllows(const Region& r) const noexcept
{
    for (const CcCondition& c : r.ccConditions) {
        // The note's own values (131-141) are not known to the conditions: they read 0 there, as
        // in the reference engine.
        const bool noteSource = c.cc >= kFirstNoteCc && c.cc < kFirstNoteCc + kNoteCcCount;
        const int v = noteSource ? 0 : windowValue(midi.cc[static_cast<size_t>(c.cc)]);
        if (v < c.lo || v > c.hi)
            return false;
    }
    if (r.swLast >= 0 && midi.lastSwitch != r.swLast)
        return false;
    const RegionFx& fx = r.fx;
    if (midi.pitchBend < fx.lobend || midi.pitchBend > fx.hibend)
        return false;
    // The module passes no program changes: every instrument plays its program 0.
    constexpr int kProgram = 0;
    if (kProgram < fx.mod.loprog || kProgram > fx.mod.hiprog)
        return false;
    // A keyswitch key past 127 (moved there by note_offset) is never held.
    auto held = [this](int key) { return key <= 127 && midi.keyDown.test(static_cast<size_t>(key)); };
    if (fx.swDown >= 0 && !held(fx.swDown))
        return false;
    if (fx.swUp >= 0 && held(fx.swUp))
        return false;
    return true;
}

void Synth::startRegions(int key, int velocity, Cause cause) noexcept
{
    if (!instrument)
        return;
    const float chance = random.uniform(); // one draw per event, shared by its lorand/hirand windows
    const size_t k = static_cast<size_t>(key);
    const float secondsHeld = static_cast<float>(frameClock - midi.keyOnTime[k]) / rate;
    const bool releaseEvent = cause != Cause::NoteOn;
    const uint64_t eventOrder = voices.lastOrder(); // voices started by this event have higher orders
    if (releaseEvent) {
        midi.noteSources.noteOff(key, velocity, midi.keyOffVelocity[k]);
        midi.noteSources.copyTo(midi.cc.data());
    }

    const auto& regions = instrument->regions;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        if (r.disabled || key < r.lokey || key > r.hikey || velocity < r.lovel || velocity > r.hivel)
            continue;
        bool triggerMatches = false;
        switch (r.trigger) {
        case Trigger::Attack: triggerMatches = cause == Cause::NoteOn; break;
        case Trigger::Release: triggerMatches = cause == Cause::NoteOff; break;
        case Trigger::ReleaseKey: triggerMatches = cause == Cause::KeyUp; break;
        case Trigger::First: triggerMatches = cause == Cause::NoteOn && midi.heldNotes == 0; break;
        case Trigger::Legato: triggerMatches = cause == Cause::NoteOn && midi.heldNotes > 0; break;
        }
        if (!triggerMatches)
            continue;
        if (r.fx.swPrevious >= 0 && midi.previousNote != r.fx.swPrevious)
            continue;
        int& counter = sequenceCounters[i];
        counter = counter % r.seqLength + 1;
        if (counter != r.seqPosition)
            continue;
        if (chance < r.lorand || (chance >= r.hirand && r.hirand < 1.0f))
            continue;
        if (r.trigger == Trigger::Release && !r.rtDead && !noteOnVoiceSounds(r))
            continue;
        if (!stateAllows(r) || !voices.admit(r, key, velocity, eventOrder, rate))
            continue;
        startVoice(r, key, velocity, releaseEvent ? -r.rtDecay * secondsHeld : 0.0f, true, cause == Cause::NoteOn);
    }
}

// A controller, bend or pressure message that changes the value to one inside a region's
// on_lo/on_hi window starts the region at its key centre, with the value as its velocity for the
// velocity-tracking targets but no velocity gain, as the reference engine starts it; a message
// repeating the value starts nothing. Such regions play their keys as well.
void Synth::controllerMoved(int number, float previous) noexcept
{
    const float value = midi.cc[static_cast<size_t>(number)];
    if (!instrument || !instrument->hasCcTriggers || value == previous)
        return;
    const int v = windowValue(value);
    const int velocity = std::clamp(v, 0, 127);
    const uint64_t eventOrder = voices.lastOrder();
    for (const Region& r : instrument->regions) {
        if (r.disabled)
            continue;
        bool inWindow = false;
        for (const RegionFx::CcTrigger& t : r.fx.ccTriggers)
            inWindow |= t.cc == number && v >= t.lo && v <= t.hi;
        if (!inWindow || !stateAllows(r) || !voices.admit(r, r.pitchKeycenter, velocity, eventOrder, rate))
            continue;
        startVoice(r, r.pitchKeycenter, velocity, 0.0f, false);
    }
}

bool Synth::noteOnVoiceSounds(const Region& release) const noexcept
{
    for (const Voice& v : voices)
        if (!v.isFree() && v.startedByNoteOn() && v.key() >= release.lokey && v.key() <= release.hikey &&
            v.velocity() >= release.lovel && v.velocity() <= release.hivel)
            return true;
    return false;
}

void Synth::startVoice(const Region& region, int key, int velocity, float extraGainDb, bool velocityGain,
                       bool byNoteOn) noexcept
{
    Voice* v = voices.allocate(rate);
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
    s.control = mixParams().control;
    s.control.cc = midi.cc.data(); // what the note starts with: the controllers' latest events
    s.control.note = midi.noteSources.values();
    if (!fx.mod.delayCc.empty())
        delay = std::clamp(delay + fx.mod.delaySeconds(s.control), 0.0f, 100.0f);
    s.delayFrames = static_cast<int>(std::lround(delay * rate));
    if (fx.offsetRandom > 0)
        s.extraOffset = static_cast<int64_t>(fx.offsetRandom * random.uniform());
    if (!fx.mod.offsetCc.empty())
        s.extraOffset = std::max<int64_t>(0, s.extraOffset + static_cast<int64_t>(fx.mod.offsetFrames(s.control)));
    s.bendWheel = modCc[kCcPitchBend];
    s.baseGain = dbToGain(kGlobalVolumeDb + region.volume + extraGainDb) * (region.amplitude / 100.0f) *
                 startGain(region, velocity, velocityGain, s.control);
    s.baseGain *= fx.mod.noteGain(key, velocity);
    s.order = voices.nextOrder();
    s.byNoteOn = byNoteOn;
    s.sinc = sinc;
    s.random = &random;
    v->start(s);
}

void Synth::renderSpan(float* left, float* right, int frames, const MixParams& glides) noexcept
{
    const VoiceScratch scratch{scratchLeft.data(), scratchRight.data(), scratchEnvelope.data()};
    int blockFrame = glides.blockFrame;
    while (frames > 0) {
        const int n = std::min(frames, maxBlock); // (all of them while a bend glides)
        links.advance(modCc.data(), n, blockFrame);
        MixParams mix = mixParams();
        mix.bend = glides.bend;
        mix.endsBlock = glides.endsBlock && n == frames;
        mix.blockFrame = blockFrame;
        mix.glides = glides.glides;
        blockFrame += n;
        for (Voice& v : voices)
            if (!v.isFree())
                v.render(left, right, n, scratch, mix);
        left += n;
        right += n;
        frames -= n;
        frameClock += static_cast<uint64_t>(n);
    }
}

bool Synth::glides(int cc, int from, int to) const noexcept
{
    float fromValue, toValue, start, end;
    return ramps.glide(cc, from, to, fromValue, toValue, start, end);
}

bool Synth::voicesFollowGlides() const noexcept
{
    for (const Voice& v : voices)
        if (v.followsGlides())
            return true;
    return false;
}

void Synth::renderGliding(float* left, float* right, int from, int to, int frames) noexcept
{
    // While controllers or the default links glide, the voices take them in short pieces, each
    // ending at its value.
    // A controller glide that no sounding voice follows needs no pieces: voices that do not read
    // controllers then render the span at once. Every voice follows the bend, and the default
    // links follow CC 7, 10 and 11.
    constexpr int kPiece = 32;
    const bool rampsReachVoices =
        ramps.active() && (glides(kCcPitchBend, from, to) || glides(7, from, to) || glides(10, from, to) ||
                           glides(11, from, to) || voicesFollowGlides());
    while (from < to) {
        const bool gliding = rampsReachVoices || links.gliding(modCc.data());
        const int n = std::min(to - from, gliding ? std::min(kPiece, maxBlock) : kMaxBlockSize);
        MixParams glides;
        glides.endsBlock = from + n == frames;
        glides.blockFrame = from;
        glides.glides = ramps.active() ? &ramps : nullptr;
        auto& bend = glides.bend;
        if (!ramps.glide(kCcPitchBend, from, from + n, bend.from, bend.to, bend.start, bend.end))
            bend.from = bend.to = modCc[kCcPitchBend];
        ramps.valuesAt(from + n, modCc.data());
        renderSpan(left + from, right + from, n, glides);
        from += n;
    }
}

void Synth::renderBlock(float** buffers, size_t frames, int numOutputs) noexcept
{
    float* left = nullptr;
    float* right = nullptr;
    if (buffers != nullptr && numOutputs >= 1) {
        for (int c = 0; c < 2 * numOutputs; ++c)
            if (buffers[c] != nullptr)
                std::memset(buffers[c], 0, frames * sizeof(float));
        left = buffers[0];
        right = buffers[1];
    }

    events.prepare(frames);
    ramps.begin(events, modCc.data());
    size_t index = 0;
    size_t pos = 0;
    while (pos < frames) {
        const size_t firstHandled = index;
        while (index < events.size() && static_cast<size_t>(events[index].delay) <= pos) {
            handle(events[index]);
            ramps.handled(events, index++);
        }
        if (index != firstHandled) {
            modCc = midi.cc;
            ramps.valuesAt(static_cast<int>(pos), modCc.data());
        }
        const size_t next = index < events.size() ? static_cast<size_t>(events[index].delay) : frames;
        if (left != nullptr && right != nullptr)
            renderGliding(left, right, static_cast<int>(pos), static_cast<int>(next), static_cast<int>(frames));
        else
            frameClock += next - pos;
        pos = next;
    }
    const size_t firstHandled = index;
    while (index < events.size())
        handle(events[index++]);
    if (index != firstHandled)
        modCc = midi.cc;
    events.clear();
}

void Synth::allSoundOff() noexcept
{
    voices.killAll();
    midi.releasesPending.fill(0);
}

} // namespace plinth::engine
