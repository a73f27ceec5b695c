/*
 * Turns opcode name and value strings into a region's numeric settings, one pair per call, and
 * tidies the result when all pairs are in. RegionFx::applyOpcode walks one else-if chain: plain
 * names and controller forms first, then envelope and LFO prefixes, and a name left over goes to
 * mod.applyOpcode. Controller forms meet in applyCcTarget and applyShaping, which share one entry
 * per controller in the target's list, so amount, curve, glide and step may arrive in any order.
 * finalize belongs after the last opcode, because it removes entries by their final amount and
 * numbers the glides that remain.
 */
#include "RegionFx.h"

#include "OpcodeValues.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace plinth::engine {
namespace {

// The clamp comes after the parse, so it bounds the fallback as well as a value that was read.
float clampedFloat(const std::string& value, float fallback, float lo, float hi)
{
    return std::clamp(parseFloatValue(value, fallback), lo, hi);
}

// The clamp lets -1 through, which is what the switch fields start with, so a value that cannot be
// read stores the same as no opcode at all. The keycenter opcodes clamp to 0..127 instead.
int key(const std::string& value) { return std::clamp(parseKeyValue(value, -1), -1, 127); }

// The entry for one controller, added when missing.
CcAmount& entryFor(std::vector<CcAmount>& list, int cc)
{
    // A linear search that keeps controllers unique in the list; a repeated opcode changes the
    // entry it finds and does not add a second contribution.
    for (CcAmount& c : list)
        if (c.cc == cc) return c;
    // The amount starts at zero, so an entry made by a curve, glide or step opcode counts for
    // nothing until an amount opcode follows, and dropEmpty removes it if none does.
    list.push_back({cc, 0.0f, 0});
    // The reference holds only until the list grows again, so callers write through it at once and
    // do not keep it.
    return list.back();
}

// Sets (or replaces) the amount for one controller.
void setCc(std::vector<CcAmount>& list, int cc, float amount) { entryFor(list, cc).amount = amount; }

// `name` is one of `prefixes` followed by a controller number below kNumControllers.
bool ccOpcode(std::string_view name, std::initializer_list<std::string_view> prefixes, int& cc)
{
    // The first prefix that fits decides, even when its number is too high: the result is then
    // false and later prefixes are not tried. Read cc only after a true result, since a rejected
    // number may have been written to it.
    for (std::string_view p : prefixes)
        if (splitNumberSuffix(name, p, cc)) return cc < kNumControllers;
    return false;
}

// The test is for exactly zero: an amount of 0.001 stays, while one set to 0 on purpose goes
// together with its curve, glide and step. The order of the remaining entries is kept.
void dropEmpty(std::vector<CcAmount>& list)
{
    list.erase(std::remove_if(list.begin(), list.end(), [](const CcAmount& c) { return c.amount == 0.0f; }),
               list.end());
}

// Exact stage names come first, then the velocity forms, then the controller forms, whose result
// tells the caller whether the name was known. The controller forms parse `value` again with their
// own limits, so `v` plays no part there. Depths stop at 12000 cents, which is ten octaves either
// way.
bool applyModEnvelope(ModEnvelopeParams& p, std::string_view stage, const std::string& value)
{
    const float v = parseFloatValue(value, 0.0f);
    EnvelopeParams& eg = p.eg;
    if (stage == "delay") eg.delay = std::clamp(v, 0.0f, 100.0f);
    else if (stage == "start") eg.start = std::clamp(v, 0.0f, 100.0f);
    else if (stage == "attack") eg.attack = std::clamp(v, 0.0f, 100.0f);
    else if (stage == "hold") eg.hold = std::clamp(v, 0.0f, 100.0f);
    else if (stage == "decay") eg.decay = std::clamp(v, 0.0f, 100.0f);
    else if (stage == "sustain") eg.sustain = std::clamp(v, 0.0f, 100.0f);
    else if (stage == "release") eg.release = std::clamp(v, 0.0f, 100.0f);
    else if (stage == "depth") p.depth = std::clamp(v, -12000.0f, 12000.0f);
    else if (stage == "vel2depth") p.vel2depth = std::clamp(v, -12000.0f, 12000.0f);
    else if (setVelocityAmount(eg, stage, v)) {}
    else return applyEnvelopeCc(eg, stage, value);
    return true;
}

// One limit bounds the plain depth, the aftertouch depth and each controller amount, each on its
// own and not their sum. With the 1200 passed for pitchlfo, a depth of 5000 is stored as 1200;
// with the 10 passed for amplfo, -15 becomes -10.
bool applyLfo(LfoParams& p, std::string_view rest, const std::string& value, float depthLimit)
{
    const float v = parseFloatValue(value, 0.0f);
    if (rest == "freq") p.freq = std::clamp(v, 0.0f, 100.0f);
    else if (rest == "depth") p.depth = std::clamp(v, -depthLimit, depthLimit);
    else if (rest == "delay") p.delay = std::clamp(v, 0.0f, 100.0f);
    else if (rest == "fade") p.fade = std::clamp(v, 0.0f, 100.0f);
    else if (rest == "depthchanaft") p.depthChanaft = std::clamp(v, -depthLimit, depthLimit);
    else if (rest == "freqchanaft") p.freqChanaft = std::clamp(v, -100.0f, 100.0f);
    else if (applyCcTarget(rest, value, {"depthcc", "depth_oncc"}, {"depth_curvecc"}, p.depthCc, -depthLimit, depthLimit)) {}
    else if (applyCcTarget(rest, value, {"freqcc", "freq_oncc"}, {"freq_curvecc"}, p.freqCc, -100.0f, 100.0f)) {}
    else return false;
    return true;
}

// The targets that follow their controllers while a note plays, with their `_smoothccN` and
// `_stepccN` spellings (an empty name: none). The reference engine steps no volume: its
// `volume_stepccN` is taken and left without effect.
struct ShapedTarget {
    std::string_view smooth[2], step[2];
    bool steps;
    // Returns the target's list inside the RegionFx it is given, so one constant table serves all
    // regions. The lambdas in the table capture nothing, which is what lets them convert to a
    // plain function pointer.
    std::vector<CcAmount>& (*list)(RegionFx&);
};
// The row order matters: finalize gives out smoothing slots in this order, so when there are more
// glides than slots, targets further down lose theirs first.
const ShapedTarget kShapedTargets[] = {
    {{"volume_smoothcc", "gain_smoothcc"}, {"volume_stepcc", "gain_stepcc"}, false, [](RegionFx& f) -> auto& { return f.gainCc; }},
    {{"amplitude_smoothcc", ""}, {"amplitude_stepcc", ""}, true, [](RegionFx& f) -> auto& { return f.amplitudeCc; }},
    {{"pan_smoothcc", ""}, {"pan_stepcc", ""}, true, [](RegionFx& f) -> auto& { return f.panCc; }},
    {{"width_smoothcc", ""}, {"width_stepcc", ""}, true, [](RegionFx& f) -> auto& { return f.widthCc; }},
    {{"position_smoothcc", ""}, {"", ""}, true, [](RegionFx& f) -> auto& { return f.positionCc; }},
    {{"tune_smoothcc", "pitch_smoothcc"}, {"tune_stepcc", "pitch_stepcc"}, true, [](RegionFx& f) -> auto& { return f.tuneCc; }},
    {{"cutoff_smoothcc", ""}, {"cutoff_stepcc", ""}, true, [](RegionFx& f) -> auto& { return f.cutoffCc; }},
    {{"cutoff2_smoothcc", ""}, {"", ""}, true, [](RegionFx& f) -> auto& { return f.mod.fil2.cutoffCc; }},
    {{"amplfo_depth_smoothcc", ""}, {"", ""}, true, [](RegionFx& f) -> auto& { return f.amplfo.depthCc; }},
    {{"pitchlfo_depth_smoothcc", ""}, {"", ""}, true, [](RegionFx& f) -> auto& { return f.pitchlfo.depthCc; }},
    {{"fillfo_depth_smoothcc", ""}, {"", ""}, true, [](RegionFx& f) -> auto& { return f.fillfo.depthCc; }},
};

// Stores a glide or step in the controller's entry and leaves its amount alone, so the opcode
// works before or after the amount opcode.
bool applyShaping(RegionFx& fx, std::string_view name, const std::string& value)
{
    constexpr float kMinStep = 1e-3f;
    int cc = 0;
    for (const ShapedTarget& t : kShapedTargets) {
        for (std::string_view prefix : t.smooth)
            if (!prefix.empty() && ccOpcode(name, {prefix}, cc)) {
                entryFor(t.list(fx), cc).smooth = clampedFloat(value, 0.0f, 0.0f, 10000.0f);
                return true;
            }
        for (std::string_view prefix : t.step)
            if (!prefix.empty() && ccOpcode(name, {prefix}, cc)) {
                // A step below a thousandth of the target's unit is none: nothing of it can be
                // heard, and dividing a contribution into steps far finer overflows.
                const float step = clampedFloat(value, 0.0f, 0.0f, 1.0e6f);
                // For example, tune_stepcc1=0.0005 is stored as 0 and tune_stepcc1=50 as 50. A
                // target without steps skips the store, so no entry is created for it.
                if (t.steps) entryFor(t.list(fx), cc).step = step >= kMinStep ? step : 0.0f;
                // True even when nothing was stored, so the name counts as known and the chain in
                // applyOpcode stops here.
                return true;
            }
    }
    return false;
}

// A name shorter than the prefix yields a shorter substr and simply fails to match. `rest` is a
// view into `name`, valid only as long as that text lives, and is left untouched on false.
bool hasPrefix(std::string_view name, std::string_view prefix, std::string_view& rest)
{
    if (name.substr(0, prefix.size()) != prefix) return false;
    rest = name.substr(prefix.size());
    return true;
}

}  // namespace

// Amount and curve land in the same entry: tune_oncc1=100 and tune_curvecc1=2 give one entry for
// controller 1 with amount 100 and curve 2, in either order. Repeating either one replaces the old
// value. An entry made by a curve alone waits for an amount until finalize.
bool applyCcTarget(std::string_view name, const std::string& value, std::initializer_list<std::string_view> amounts,
                   std::initializer_list<std::string_view> curves, std::vector<CcAmount>& list, float lo, float hi)
{
    int cc = 0;
    if (ccOpcode(name, amounts, cc)) setCc(list, cc, clampedFloat(value, 0.0f, lo, hi));
    else if (ccOpcode(name, curves, cc)) entryFor(list, cc).curve = std::clamp(parseIntValue(value, 0), 0, 255);
    else return false;
    return true;
}

bool applyEnvelopeCc(EnvelopeParams& eg, std::string_view stage, const std::string& value)
{
    // Stage forms: `release_onccN`, `releaseccN` (v1) and `release_curveccN`.
    struct Stage {
        std::string_view name;
        // A pointer to member, so that one table can pick the matching list out of whichever
        // envelope is passed in.
        std::vector<CcAmount> EnvelopeCc::*list;
    };
    static constexpr Stage kStages[] = {
        {"delay", &EnvelopeCc::delay}, {"start", &EnvelopeCc::start},     {"attack", &EnvelopeCc::attack},
        {"hold", &EnvelopeCc::hold},   {"decay", &EnvelopeCc::decay},     {"sustain", &EnvelopeCc::sustain},
        {"release", &EnvelopeCc::release},
    };
    for (const Stage& st : kStages) {
        // No stage name is the beginning of another, so at most one row gets past this test, and
        // the strings below are built only for that row.
        if (stage.substr(0, st.name.size()) != st.name) continue;
        // For the release row these are `release_oncc`, `releasecc` and `release_curvecc`. They
        // are named locals because applyCcTarget receives views of their text, which has to
        // outlive the call.
        const std::string onName = std::string(st.name) + "_oncc", v1Name = std::string(st.name) + "cc",
                          curveName = std::string(st.name) + "_curvecc";
        if (applyCcTarget(stage, value, {onName, v1Name}, {curveName}, eg.cc.*st.list, -100.0f, 100.0f))
            return true;
    }
    return false;
}

void dropEmptyCcAmounts(EnvelopeCc& cc)
{
    // The same seven lists as in kStages; a stage added there needs adding here too, or its zero
    // entries would stay.
    for (auto* list : {&cc.delay, &cc.start, &cc.attack, &cc.hold, &cc.decay, &cc.sustain, &cc.release})
        dropEmpty(*list);
}

// The zero entries go before the slots are counted, so a glide on a controller without an amount
// does not use up a slot that another one needs.
void RegionFx::finalize() noexcept
{
    velcurve.finish();
    // modulates() and LfoParams::used() ask whether such lists are empty, so a leftover zero entry
    // would give a voice per-chunk work with nothing to hear.
    for (auto* list : {&gainCc, &amplitudeCc, &panCc, &tuneCc, &cutoffCc, &widthCc, &positionCc, &ampVeltrackCc, &amplfo.depthCc,
                       &amplfo.freqCc, &pitchlfo.depthCc, &pitchlfo.freqCc, &fillfo.depthCc, &fillfo.freqCc})
        dropEmpty(*list);
    dropEmptyCcAmounts(fileg.eg.cc);
    dropEmptyCcAmounts(pitcheg.eg.cc);
    for (auto* list : {&mod.offsetCc, &mod.delayCc, &mod.fil2.cutoffCc}) dropEmpty(*list);
    // Only the controller entries are removed; the LFO itself stays in mod.lfos even if it has
    // none left.
    for (NumberedLfo& lfo : mod.lfos)
        for (auto* list : {&lfo.freqCc, &lfo.volume.cc, &lfo.amplitude.cc, &lfo.pan.cc, &lfo.pitch.cc, &lfo.cutoff.cc})
            dropEmpty(*list);
    finalizeFlexEgs(mod.flexEgs, mod.flexAmpeg);
    // The glides a voice runs, one smoother each.
    smoothedCount = 0;
    // Slots count up from 0 in table order, and the counter moves only when a slot is given. With
    // ten gliding entries the first eight get 0 to 7 and the last two get -1. Starting again from
    // zero each time keeps a repeated call from running out of slots.
    for (const ShapedTarget& t : kShapedTargets)
        for (CcAmount& c : t.list(*this))
            c.slot = c.smooth > 0 && smoothedCount < kMaxSmoothed ? smoothedCount++ : -1;
}

// The name alone decides the result for most branches: an off_mode with an unknown word returns
// true and leaves the mode as it was. When an opcode is repeated with a usable value, the later
// one wins.
bool RegionFx::applyOpcode(const std::string& name, const std::string& value)
{
    // `n` and `rest` are filled by the conditions of the chain and mean something only inside the
    // branch whose condition matched.
    int n = 0;
    std::string_view rest;
    if (name == "lobend") lobend = std::clamp(parseIntValue(value, -8192), -8192, 8192);
    else if (name == "hibend") hibend = std::clamp(parseIntValue(value, 8192), -8192, 8192);
    else if (name == "sw_down") swDown = key(value);
    else if (name == "sw_up") swUp = key(value);
    else if (name == "sw_previous") swPrevious = key(value);
    else if (ccOpcode(name, {"on_locc"}, n) || ccOpcode(name, {"on_hicc"}, n)) {
        // Both spellings share this branch, and the first seven characters tell which end of the
        // range is being set.
        const bool lo = name.compare(0, 7, "on_locc") == 0;
        // The fallback is -1, so a value that cannot be read removes the trigger just as a
        // negative one does.
        const int v = parseIntValue(value, -1);
        auto it = std::find_if(ccTriggers.begin(), ccTriggers.end(), [n](const CcTrigger& t) { return t.cc == n; });
        if (v < 0) {  // -1 removes the trigger
            // Either end being negative drops the whole trigger, including a bound set earlier; a
            // later opcode for this controller starts afresh.
            if (it != ccTriggers.end()) ccTriggers.erase(it);
            return true;
        }
        // A new trigger covers 0..127, so one opcode is enough: on_locc64=100 alone gives
        // 100..127, and on_hicc64=20 alone gives 0..20.
        if (it == ccTriggers.end()) it = ccTriggers.insert(ccTriggers.end(), CcTrigger{n, 0, 127});
        (lo ? it->lo : it->hi) = std::clamp(v, 0, 127);
    }
    else if (name == "group" || name == "polyphony_group") group = parseInt64Value(value, 0);
    else if (name == "off_by" || name == "offby") {
        offBy = parseInt64Value(value, 0);
        // Group 0 is a real value here, and only -1 means none, so off_by=-1 also cancels an
        // earlier off_by.
        hasOffBy = offBy != -1;
    }
    else if (name == "off_mode") {
        // There is no final else: another word keeps the current mode.
        if (value == "fast") offMode = OffMode::Fast;
        else if (value == "normal") offMode = OffMode::Normal;
        else if (value == "time") offMode = OffMode::Time;
    }
    else if (name == "off_time") offTime = clampedFloat(value, 0.006f, 0.0f, 100.0f);
    else if (name == "off_shape") {}  // the reference engine fades alike whatever the shape
    else if (name == "polyphony") polyphony = std::max(-1, parseIntValue(value, -1));
    else if (name == "note_polyphony") notePolyphony = std::max(-1, parseIntValue(value, -1));
    else if (splitNumberSuffix(name, "amp_velcurve_", n)) {
        // Points above 127 have no velocity to belong to and are ignored, but the opcode still
        // counts as known.
        if (n <= 127) velcurve.setPoint(n, clampedFloat(value, 0.0f, 0.0f, 1.0f));
    }
    else if (name == "amp_keytrack") ampKeytrack = clampedFloat(value, 0.0f, -96.0f, 12.0f);
    else if (name == "amp_keycenter") ampKeycenter = std::clamp(parseKeyValue(value, 60), 0, 127);
    else if (name == "amp_random" || name == "gain_random") ampRandom = clampedFloat(value, 0.0f, 0.0f, 24.0f);
    else if (name == "pitch_random" || name == "tune_random") pitchRandom = clampedFloat(value, 0.0f, 0.0f, 9600.0f);
    else if (name == "offset_random") offsetRandom = clampedFloat(value, 0.0f, 0.0f, 4.0e9f);
    else if (name == "delay_random") delayRandom = clampedFloat(value, 0.0f, 0.0f, 100.0f);
    else if (applyCcTarget(name, value, {"gain_cc", "gain_oncc", "volume_oncc"}, {"gain_curvecc", "volume_curvecc"},
                           gainCc, -144.0f, 48.0f)) {}
    else if (applyCcTarget(name, value, {"amplitude_cc", "amplitude_oncc"}, {"amplitude_curvecc"}, amplitudeCc,
                           -10000.0f, 10000.0f)) {}
    else if (applyCcTarget(name, value, {"pan_cc", "pan_oncc"}, {"pan_curvecc"}, panCc, -200.0f, 200.0f)) {}
    else if (applyCcTarget(name, value, {"tune_cc", "tune_oncc", "pitch_cc", "pitch_oncc"},
                           {"tune_curvecc", "pitch_curvecc"}, tuneCc, -9600.0f, 9600.0f)) {}
    else if (applyCcTarget(name, value, {"width_cc", "width_oncc"}, {"width_curvecc"}, widthCc, -200.0f, 200.0f)) {}
    else if (applyCcTarget(name, value, {"position_cc", "position_oncc"}, {"position_curvecc"}, positionCc, -200.0f,
                           200.0f)) {}
    else if (applyCcTarget(name, value, {"amp_veltrack_cc", "amp_veltrack_oncc"}, {"amp_veltrack_curvecc"},
                           ampVeltrackCc, -200.0f, 200.0f)) {}
    else if (applyShaping(*this, name, value)) {}
    else if (name == "global_volume") globalVolume = clampedFloat(value, 0.0f, -144.0f, 48.0f);
    else if (name == "master_volume") masterVolume = clampedFloat(value, 0.0f, -144.0f, 48.0f);
    else if (name == "group_volume") groupVolume = clampedFloat(value, 0.0f, -144.0f, 48.0f);
    else if (name == "global_amplitude") globalAmplitude = clampedFloat(value, 100.0f, -10000.0f, 10000.0f);
    else if (name == "master_amplitude") masterAmplitude = clampedFloat(value, 100.0f, -10000.0f, 10000.0f);
    else if (name == "group_amplitude") groupAmplitude = clampedFloat(value, 100.0f, -10000.0f, 10000.0f);
    else if (name == "fil_type" || name == "filtype") {
        // Types beyond SFZ v1 play as the two-pole type of their family; other families (peaking,
        // shelving, comb, all-pass) leave the region unfiltered rather than filter it wrongly.
        filTypeKnown = filterFamily(value, filType);
    }
    else if (name == "cutoff") cutoff = clampedFloat(value, -1.0f, 0.0f, 1.0e6f);
    else if (name == "resonance") resonance = clampedFloat(value, 0.0f, -40.0f, 40.0f);
    else if (name == "fil_keytrack") filKeytrack = clampedFloat(value, 0.0f, -1200.0f, 1200.0f);
    else if (name == "fil_keycenter") filKeycenter = std::clamp(parseKeyValue(value, 60), 0, 127);
    else if (name == "fil_veltrack") filVeltrack = clampedFloat(value, 0.0f, -12000.0f, 12000.0f);
    else if (name == "cutoff_chanaft") cutoffChanaft = clampedFloat(value, 0.0f, -9600.0f, 9600.0f);
    else if (applyCcTarget(name, value, {"cutoff_cc", "cutoff_oncc"}, {"cutoff_curvecc"}, cutoffCc, -9600.0f, 9600.0f)) {}
    else if (hasPrefix(name, "fileg_", rest)) return applyModEnvelope(fileg, rest, value);
    else if (hasPrefix(name, "pitcheg_", rest)) return applyModEnvelope(pitcheg, rest, value);
    else if (hasPrefix(name, "amplfo_", rest)) return applyLfo(amplfo, rest, value, 10.0f);
    else if (hasPrefix(name, "pitchlfo_", rest)) return applyLfo(pitchlfo, rest, value, 1200.0f);
    else if (hasPrefix(name, "fillfo_", rest)) return applyLfo(fillfo, rest, value, 1200.0f);
    else return mod.applyOpcode(name, value);
    // Reached by branches that matched without returning. The envelope and LFO prefixes return
    // their own result, so an unknown name under `fileg_` gives false and is not offered to mod.
    return true;
}

}  // namespace plinth::engine
