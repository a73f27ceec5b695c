/*
 * Turns SFZ opcodes into the playing parameters of a Region. applyOpcode takes one opcode at a
 * time, converts its value, holds it in range and stores it, handing names it does not match to
 * `fx`. finalize then settles what depends on the sample, such as the key centre, end, loop points
 * and crossfade. It reads markers such as -1, endSet and LoopMode::Unset to tell which opcodes
 * were given, and replaces some of them, so it has to run after the opcodes are applied and `data`
 * is set.
 */
#include "Region.h"

#include "OpcodeValues.h"

#include <algorithm>
#include <cmath>
#include <cctype>

namespace plinth::engine {
namespace {

// The lower limit is -1 rather than 0 because -1 lies outside the MIDI keys and is what swLast and
// swDefault start from.
int clampKey(int key) { return std::clamp(key, -1, 127); }

// Finds the controller's condition or adds one that admits 0..127, so locc and hicc of one
// controller edit the same entry in either order. The reference points into the vector and holds
// only until the next entry is added, so callers use it at once.
CcCondition& conditionFor(std::vector<CcCondition>& list, int cc)
{
    for (auto& c : list)
        if (c.cc == cc)
            return c;
    list.push_back({cc, 0, 127});
    return list.back();
}

float nonNegative(float v) { return v < 0 ? 0 : v; }

// Tries the plain stages, then the velocity amounts, then the controller amounts; the answer is
// false only when none of them takes the stage name.
bool applyEnvelope(EnvelopeParams& eg, const std::string& stage, const std::string& value)
{
    // Text without a number counts as 0 for the plain stages. applyEnvelopeCc gets the original
    // text instead of this number.
    float v = parseFloatValue(value, 0.0f);
    if (stage == "delay") eg.delay = nonNegative(v);
    else if (stage == "start") eg.start = std::clamp(v, 0.0f, 100.0f);
    else if (stage == "attack") eg.attack = nonNegative(v);
    else if (stage == "hold") eg.hold = nonNegative(v);
    else if (stage == "decay") eg.decay = nonNegative(v);
    else if (stage == "sustain") eg.sustain = std::clamp(v, 0.0f, 100.0f);
    else if (stage == "release") eg.release = nonNegative(v);
    else if (setVelocityAmount(eg, stage, v)) {}
    else return applyEnvelopeCc(eg, stage, value);
    return true;
}

} // namespace

// Walks back over the trailing digits and requires "cc" right before them: in "locc64" the digits
// start at index 4 and the answer is 64.
int controllerOfOpcode(const std::string& name)
{
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    // Refuses names without trailing digits, and names too short to hold "cc"; the length test
    // also keeps `digits - 2` from wrapping below zero.
    if (digits == name.size() || digits < 2 || name.compare(digits - 2, 2, "cc") != 0)
        return -1;
    // Four digits keep stoi in range, but the answer may still reach 9999, so it has to be checked
    // against kNumControllers before it serves as an index.
    if (name.size() - digits > 4)
        return -1;
    return std::stoi(name.substr(digits));
}

// Opcodes apply in the order given, so a later one overrides an earlier one. The order of the
// tests matters too: ampeg_dynamic is matched before the "ampeg_" prefix, which would otherwise
// pass it on as an envelope stage. Most known names answer true even when their value is ignored,
// while envelope and `fx` names answer what their handlers say.
bool Region::applyOpcode(const std::string& name, const std::string& value)
{
    int number = 0;
    if (name == "sample") sample = value;
    else if (name == "lokey") lokey = clampKey(parseKeyValue(value, lokey));
    else if (name == "hikey") hikey = clampKey(parseKeyValue(value, hikey));
    else if (name == "key") {
        int k = clampKey(parseKeyValue(value, -2));
        if (k != -2) {
            lokey = hikey = k;
            if (k >= 0) {
                // key also moves the key centre, so the last opcode wins: pitch_keycenter=62 then
                // key=60 leaves 60, the other order leaves 62.
                pitchKeycenter = k;
                keycenterFromSample = false;
            }
        }
    }
    else if (name == "lovel") lovel = std::clamp(parseIntValue(value, lovel), 0, 127);
    else if (name == "hivel") hivel = std::clamp(parseIntValue(value, hivel), 0, 127);
    else if (name == "lochan" || name == "hichan") {} // the engine has a single channel
    else if (splitNumberSuffix(name, "locc", number)) {
        // A controller number past the limit adds no condition, yet the opcode still counts as
        // known.
        if (number < kNumControllers) conditionFor(ccConditions, number).lo = std::clamp(parseIntValue(value, 0), 0, 127);
    }
    else if (splitNumberSuffix(name, "hicc", number)) {
        if (number < kNumControllers) conditionFor(ccConditions, number).hi = std::clamp(parseIntValue(value, 127), 0, 127);
    }
    else if (name == "lorand") lorand = std::clamp(parseFloatValue(value, 0.0f), 0.0f, 1.0f);
    else if (name == "hirand") hirand = std::clamp(parseFloatValue(value, 1.0f), 0.0f, 1.0f);
    else if (name == "seq_length") seqLength = std::clamp(parseIntValue(value, 1), 1, 100);
    else if (name == "seq_position") seqPosition = std::clamp(parseIntValue(value, 1), 1, 100);
    else if (name == "sw_lokey" || name == "sw_hikey") {} // the switches are the sw_last keys
    else if (name == "sw_last") swLast = clampKey(parseKeyValue(value, -1));
    else if (name == "sw_default") swDefault = clampKey(parseKeyValue(value, -1));
    else if (name == "trigger") {
        // An unknown word leaves the trigger as it was.
        if (value == "attack") trigger = Trigger::Attack;
        else if (value == "release") trigger = Trigger::Release;
        else if (value == "release_key") trigger = Trigger::ReleaseKey;
        else if (value == "first") trigger = Trigger::First;
        else if (value == "legato") trigger = Trigger::Legato;
    }
    else if (name == "pitch_keycenter") {
        if (value == "sample") keycenterFromSample = true;
        else {
            // -2 marks a value that is no key, which leaves the key centre and its flag unchanged.
            // Numbers out of range are clamped, so -1 becomes 0.
            int k = parseKeyValue(value, -2);
            if (k != -2) {
                pitchKeycenter = std::clamp(k, 0, 127);
                keycenterFromSample = false;
            }
        }
    }
    else if (name == "pitch_keytrack" || name == "tune_keytrack") pitchKeytrack = parseFloatValue(value, 100.0f);
    else if (name == "transpose") transpose = std::clamp(parseIntValue(value, 0), -127, 127);
    else if (name == "tune" || name == "pitch") tune = std::clamp(parseFloatValue(value, 0.0f), -9600.0f, 9600.0f);
    else if (name == "bend_up" || name == "bendup") bendUp = std::clamp(parseFloatValue(value, 200.0f), -9600.0f, 9600.0f);
    else if (name == "bend_down" || name == "benddown") bendDown = std::clamp(parseFloatValue(value, -200.0f), -9600.0f, 9600.0f);
    else if (name == "bend_smooth") bendSmooth = std::clamp(parseFloatValue(value, 0.0f), 0.0f, 10000.0f);
    else if (name == "bend_step" || name == "bendstep") bendStep = std::clamp(parseFloatValue(value, 1.0f), 1.0f, 1200.0f);
    else if (name == "offset") offset = std::max<long long>(0, parseInt64Value(value, 0));
    else if (name == "end") {
        // Text without a number reads as -1 and so disables the region; a later positive end
        // enables it again.
        end = parseInt64Value(value, -1);
        endSet = true;
        disabled = end <= 0;
    }
    else if (name == "delay") delay = std::clamp(parseFloatValue(value, 0.0f), 0.0f, 100.0f);
    else if (name == "loop_mode" || name == "loopmode") {
        // An unknown word keeps the mode set before, which may still be Unset for finalize to
        // settle.
        if (value == "no_loop") loopMode = LoopMode::NoLoop;
        else if (value == "one_shot") loopMode = LoopMode::OneShot;
        else if (value == "loop_continuous") loopMode = LoopMode::LoopContinuous;
        else if (value == "loop_sustain") loopMode = LoopMode::LoopSustain;
    }
    else if (name == "loop_start" || name == "loopstart") loopStart = std::max<long long>(0, parseInt64Value(value, 0));
    else if (name == "loop_crossfade") loopCrossfade = std::clamp(parseFloatValue(value, 0.001f), 0.001f, 100.0f);
    else if (name == "loop_end" || name == "loopend") loopEnd = std::max<long long>(0, parseInt64Value(value, 0));
    else if (name == "volume") volume = std::clamp(parseFloatValue(value, 0.0f), -144.0f, 48.0f);
    // Not held to the nominal 0..100: louder and inverted (negative) amplitudes play, as the
    // header levels' do, up to 100 times.
    else if (name == "amplitude") amplitude = std::clamp(parseFloatValue(value, 100.0f), -10000.0f, 10000.0f);
    else if (name == "pan") pan = std::clamp(parseFloatValue(value, 0.0f), -100.0f, 100.0f);
    else if (name == "width") width = std::clamp(parseFloatValue(value, 100.0f), -100.0f, 100.0f);
    else if (name == "position") position = std::clamp(parseFloatValue(value, 0.0f), -100.0f, 100.0f);
    else if (name == "amp_veltrack") ampVeltrack = std::clamp(parseFloatValue(value, 100.0f), -100.0f, 100.0f);
    else if (name == "rt_decay") rtDecay = std::clamp(parseFloatValue(value, 0.0f), 0.0f, 200.0f);
    else if (name == "rt_dead") rtDead = value == "on";
    else if (name == "ampeg_dynamic") fx.mod.ampegDynamic = parseIntValue(value, 0) != 0;
    else if (name.rfind("ampeg_", 0) == 0) return applyEnvelope(ampeg, name.substr(6), value);
    else if (name == "amp_delay" || name == "amp_attack" || name == "amp_hold" || name == "amp_decay" ||
             name == "amp_sustain" || name == "amp_release")
        return applyEnvelope(ampeg, name.substr(4), value);
    // Labels and other names that carry no sound.
    else if (name.size() > 6 && name.compare(name.size() - 6, 6, "_label") == 0) {}
    else return fx.applyOpcode(name, value);
    return true;
}

void Region::finalize()
{
    // These two steps do not need the sample, so they run even when there is none.
    fx.finalize();
    dropEmptyCcAmounts(ampeg.cc);
    const int64_t frames = data ? data->frames() : 0;
    // Without frames there is nothing to measure against, and the fields below keep their opcode
    // values.
    if (frames <= 0)
        return;
    // A negative rootKey means the sample names no key, and 60 is used.
    if (keycenterFromSample)
        pitchKeycenter = (data->rootKey >= 0) ? data->rootKey : 60;
    // The tone generators' tables sound key 60 at their natural step; the reference engine
    // plays a generator's key centre at that key's own pitch.
    const bool tone = isGenerator() && sample != "*noise" && sample != "*silence";
    // Key centre 72 gives 1200 cents, one octave above the table's natural pitch.
    rootCents = tone ? 100.0f * static_cast<float>(pitchKeycenter - 60) : 0.0f;

    // `end` is inclusive, so the last valid value is frames - 1: for 500 frames, end=1000 becomes
    // 499.
    if (!endSet || end > frames - 1)
        end = frames - 1;
    // The offset may equal `frames`, one past the last frame.
    offset = std::min<int64_t>(offset, frames);

    // A generator sounds until its envelope ends it, in every loop mode (one-shot and release
    // regions too), as the reference engine plays it.
    endless = isGenerator();
    // Release regions play one-shot whatever loop_mode says: no note-off ever comes to end them.
    if (trigger == Trigger::Release || trigger == Trigger::ReleaseKey)
        loopMode = LoopMode::OneShot;
    // Without a loop_mode opcode the sample decides: a loop in its data plays continuously, and
    // loop points given by opcodes alone do not turn looping on.
    if (loopMode == LoopMode::Unset) {
        if (data->hasLoop || loopStart >= 0 || loopEnd >= 0)
            loopMode = data->hasLoop ? LoopMode::LoopContinuous : LoopMode::NoLoop;
        else
            loopMode = LoopMode::NoLoop;
    }
    // Only a point still at -1 is filled in, since the loop opcodes store 0 or more. Each point is
    // settled separately, so an opcode's start can go with the file's end.
    if (loopStart < 0)
        loopStart = data->hasLoop ? data->loopStart : 0;
    if (loopEnd < 0)
        loopEnd = data->hasLoop ? data->loopEnd : frames - 1;
    loopEnd = std::min<int64_t>(loopEnd, frames - 1);
    // Points that leave no loop fall back to the whole sample: loop_start=600 in 500 frames gives
    // 0..499. Afterwards the start lies before the end, except in a sample of one frame, where
    // both are 0.
    if (loopStart >= loopEnd) {
        loopStart = 0;
        loopEnd = frames - 1;
    }
    // The crossfade reads as many frames before the loop start as it lasts: no more than there are.
    const double crossfade = std::round(static_cast<double>(loopCrossfade) * data->sampleRate());
    // The loop end is inclusive, hence the + 1 in the loop's length. At 48000 Hz the default 0.001
    // s is 48 frames, but a loop starting at frame 20 gets 20, and one starting at frame 0 gets no
    // crossfade.
    loopCrossfadeFrames = std::min<int64_t>({static_cast<int64_t>(crossfade), loopStart, loopEnd - loopStart + 1});
}

} // namespace plinth::engine
