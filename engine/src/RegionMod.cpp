/*
 * Reads the opcodes that RegionFx::applyOpcode passes on and later computes gains, delay, offset
 * and LFO frequency from them. RegionMod::applyOpcode fills the fields at load; the const methods
 * then combine them with a key, a velocity or the current controller state and change nothing.
 * Controller forms go through applyCcTarget, and RegionFx::finalize drops their zero entries, so
 * it should run before a voice reads the lists. Crossfade gains are multiplied, so a single fade
 * at zero silences the region.
 */
#include "RegionMod.h"

#include "RegionFx.h"

#include "OpcodeValues.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace plinth::engine {
namespace {

float floatIn(const std::string& value, float fallback, float lo, float hi)
{
    return std::clamp(parseFloatValue(value, fallback), lo, hi);
}

// Unlike the switch keys in RegionFx there is no unset value: a negative key becomes 0.
int keyIn(const std::string& value, int fallback) { return std::clamp(parseKeyValue(value, fallback), 0, 127); }
int ccValueIn(const std::string& value, int fallback) { return std::clamp(parseIntValue(value, fallback), 0, 127); }

// `name` is `prefix` followed by a controller number below kNumControllers.
bool ccSuffix(std::string_view name, std::string_view prefix, int& cc)
{
    // The limit is checked only after a successful split, when cc holds a number.
    return splitNumberSuffix(name, prefix, cc) && cc < kNumControllers;
}

CcCrossfade& ccCrossfade(std::vector<CcCrossfade>& list, int cc)
{
    for (CcCrossfade& x : list)
        if (x.cc == cc)
            return x;
    // A new entry has a fade in of 0..0 and a fade out of 127..127, both of which give gain 1 over
    // the whole range. So xfin_hicc1=64 alone fades in from 0 to 64 and never fades out.
    list.push_back(CcCrossfade{cc});
    return list.back();
}

// `rest` is what follows the target's name: nothing for `lfo1_pitch`, which sets the fixed depth,
// and `_oncc1` for `lfo1_pitch_oncc1`, which sets a controller amount under the same limit.
bool applyLfoTarget(NumberedLfo::Target& t, std::string_view rest, const std::string& value, float limit)
{
    if (rest.empty())
        t.depth = floatIn(value, 0.0f, -limit, limit);
    else if (applyCcTarget(rest, value, {"_oncc", "_cc"}, {"_curvecc"}, t.cc, -limit, limit)) {}
    else
        return false;
    return true;
}

// `lfoN_rest`: N and rest.
bool startsWith(std::string_view s, std::string_view prefix, std::string_view& rest)
{
    if (s.substr(0, prefix.size()) != prefix)
        return false;
    rest = s.substr(prefix.size());
    return true;
}

bool applyLfo(RegionMod& mod, int number, std::string_view rest, const std::string& value)
{
    // LFOs are looked up by number, and the vector holds them in order of first mention, so an
    // index is not an LFO number.
    auto it = std::find_if(mod.lfos.begin(), mod.lfos.end(), [number](const NumberedLfo& l) { return l.number == number; });
    if (it == mod.lfos.end()) {
        // Checked only for a number not seen before, so opcodes for LFOs already in the list still
        // work when it is full.
        if (static_cast<int>(mod.lfos.size()) >= RegionMod::kMaxLfos)
            return true; // known, but beyond what a voice runs
        it = mod.lfos.insert(mod.lfos.end(), NumberedLfo{});
        it->number = number;
    }
    // Taken after the insert, because growing the vector can move its elements.
    NumberedLfo& l = *it;
    std::string_view target;
    // Depth limits follow each target's unit: 144 dB for volume, 100 percent for amplitude and
    // pan, 9600 cents (eight octaves) for pitch and cutoff. The wave number is clamped to 0..7
    // before the cast.
    if (rest == "freq") l.freq = floatIn(value, 0.0f, 0.0f, 100.0f);
    else if (applyCcTarget(rest, value, {"freq_oncc", "freq_cc"}, {"freq_curvecc"}, l.freqCc, -100.0f, 100.0f)) {}
    else if (rest == "wave") l.wave = static_cast<LfoWave>(std::clamp(parseIntValue(value, 0), 0, 7));
    else if (rest == "delay") l.delay = floatIn(value, 0.0f, 0.0f, 100.0f);
    else if (rest == "fade") l.fade = floatIn(value, 0.0f, 0.0f, 100.0f);
    else if (rest == "phase") l.phase = floatIn(value, 0.0f, 0.0f, 1.0f);
    else if (startsWith(rest, "volume", target)) return applyLfoTarget(l.volume, target, value, 144.0f);
    else if (startsWith(rest, "amplitude", target)) return applyLfoTarget(l.amplitude, target, value, 100.0f);
    else if (startsWith(rest, "pan", target)) return applyLfoTarget(l.pan, target, value, 100.0f);
    else if (startsWith(rest, "pitch", target)) return applyLfoTarget(l.pitch, target, value, 9600.0f);
    else if (startsWith(rest, "cutoff", target)) return applyLfoTarget(l.cutoff, target, value, 9600.0f);
    else return false;
    return true;
}

// `varN_*`: variables, which the reference engine parses and does not play.
bool isVariable(std::string_view name)
{
    // Starts just after `var`. For `var01_cutoff` the loop stops at 5, on the underscore, and the
    // name matches; `var_x` leaves i at 3 and fails for want of a digit. The cast is needed
    // because isdigit is undefined for negative char values.
    size_t i = 3;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
        ++i;
    return name.substr(0, 3) == "var" && i > 3 && i < name.size() && name[i] == '_';
}

// With x at 0.5 this gives about 0.707 at equal power and 0.5 linearly. The squares of sqrt(x) and
// sqrt(1 - x) add up to 1, which keeps the power even across two opposite fades.
float fade(float x, bool power) noexcept { return power ? std::sqrt(x) : x; }

} // namespace

bool filterFamily(const std::string& value, FilterType& type)
{
    // The exact type is tried first, and the three-letter family only when that fails. On false
    // `type` keeps its old value, so callers must look at the result and not at `type` alone.
    if (auto t = parseFilterType(value)) type = *t;
    else if (value.rfind("lpf", 0) == 0) type = FilterType::Lpf2p;
    else if (value.rfind("hpf", 0) == 0) type = FilterType::Hpf2p;
    else if (value.rfind("bpf", 0) == 0) type = FilterType::Bpf2p;
    else if (value.rfind("brf", 0) == 0) type = FilterType::Brf2p;
    else return false;
    return true;
}

float CrossfadeRange::in(float v, int lo, int hi, bool power) noexcept
{
    // The upper end is tested first so that the default 0..0 gives 1 at v = 0. Past both tests v
    // lies strictly between lo and hi, so the division cannot be by zero. For 0..64 and v = 32 the
    // fraction is 0.5.
    if (v >= static_cast<float>(hi))
        return 1.0f;
    if (v <= static_cast<float>(lo))
        return 0.0f;
    return fade((v - static_cast<float>(lo)) / static_cast<float>(hi - lo), power);
}

float CrossfadeRange::out(float v, int lo, int hi, bool power) noexcept
{
    // Here the lower end comes first, so the default 127..127 gives 1 at v = 127. For 64..127 and
    // v = 96 the fraction is 31/63, about 0.49.
    if (v <= static_cast<float>(lo))
        return 1.0f;
    if (v >= static_cast<float>(hi))
        return 0.0f;
    return fade((static_cast<float>(hi) - v) / static_cast<float>(hi - lo), power);
}

float RegionMod::noteGain(int key, int velocity) const noexcept
{
    const auto k = static_cast<float>(key), v = static_cast<float>(velocity);
    // With xfin_hivel=100 and the other bounds at their defaults, velocity 25 gives 0.25 linearly
    // and 0.5 at equal power.
    return CrossfadeRange::in(v, xfinLovel, xfinHivel, xfVelPower) * CrossfadeRange::out(v, xfoutLovel, xfoutHivel, xfVelPower) *
           CrossfadeRange::in(k, xfinLokey, xfinHikey, xfKeyPower) * CrossfadeRange::out(k, xfoutLokey, xfoutHikey, xfKeyPower);
}

float RegionMod::ccGain(const ControlState& control) const noexcept
{
    float gain = 1.0f;
    for (const CcCrossfade& x : ccCrossfades) {
        // Brings the controller to the 0..127 scale of the stored bounds without rounding, so 0.5
        // becomes 63.5 and fine controller movement is kept.
        const float v = controllerValue(control, x.cc) * 127.0f;
        gain *= CrossfadeRange::in(v, x.inLo, x.inHi, xfCcPower) * CrossfadeRange::out(v, x.outLo, x.outHi, xfCcPower);
    }
    return gain;
}

bool RegionMod::applyOpcode(const std::string& name, const std::string& value)
{
    int n = 0;
    std::string_view rest;
    // Fallbacks match the field defaults, 0 for fade-in and 127 for fade-out bounds, so an
    // unreadable value leaves that end neutral. For the curve opcodes any word but `gain` means
    // equal power. sustain_lo is clamped in 0..127 and then stored divided by 127.
    if (name == "xfin_lovel") xfinLovel = ccValueIn(value, 0);
    else if (name == "xfin_hivel") xfinHivel = ccValueIn(value, 0);
    else if (name == "xfout_lovel") xfoutLovel = ccValueIn(value, 127);
    else if (name == "xfout_hivel") xfoutHivel = ccValueIn(value, 127);
    else if (name == "xfin_lokey") xfinLokey = keyIn(value, 0);
    else if (name == "xfin_hikey") xfinHikey = keyIn(value, 0);
    else if (name == "xfout_lokey") xfoutLokey = keyIn(value, 127);
    else if (name == "xfout_hikey") xfoutHikey = keyIn(value, 127);
    else if (name == "xf_velcurve") xfVelPower = value != "gain";
    else if (name == "xf_keycurve") xfKeyPower = value != "gain";
    else if (name == "xf_cccurve") xfCcPower = value != "gain";
    else if (ccSuffix(name, "xfin_locc", n)) ccCrossfade(ccCrossfades, n).inLo = ccValueIn(value, 0);
    else if (ccSuffix(name, "xfin_hicc", n)) ccCrossfade(ccCrossfades, n).inHi = ccValueIn(value, 0);
    else if (ccSuffix(name, "xfout_locc", n)) ccCrossfade(ccCrossfades, n).outLo = ccValueIn(value, 127);
    else if (ccSuffix(name, "xfout_hicc", n)) ccCrossfade(ccCrossfades, n).outHi = ccValueIn(value, 127);
    else if (name == "sustain_cc") sustainCc = std::clamp(parseIntValue(value, 64), 0, kNumControllers - 1);
    else if (name == "sustain_lo") sustainLo = floatIn(value, 0.5f, 0.0f, 127.0f) / 127.0f;
    else if (applyCcTarget(name, value, {"offset_oncc", "offset_cc"}, {"offset_curvecc"}, offsetCc, -4.0e9f, 4.0e9f)) {}
    else if (name == "pitch_veltrack") pitchVeltrack = floatIn(value, 0.0f, -9600.0f, 9600.0f);
    else if (name == "fil2_type") fil2.typeKnown = filterFamily(value, fil2.type);
    else if (name == "cutoff2") fil2.cutoff = floatIn(value, -1.0f, 0.0f, 1.0e6f);
    else if (name == "resonance2") fil2.resonance = floatIn(value, 0.0f, -40.0f, 40.0f);
    else if (name == "fil2_keytrack") fil2.keytrack = floatIn(value, 0.0f, -1200.0f, 1200.0f);
    else if (name == "fil2_keycenter") fil2.keycenter = keyIn(value, 60);
    else if (name == "fil2_veltrack") fil2.veltrack = floatIn(value, 0.0f, -12000.0f, 12000.0f);
    else if (applyCcTarget(name, value, {"cutoff2_oncc", "cutoff2_cc"}, {"cutoff2_curvecc"}, fil2.cutoffCc, -9600.0f,
                           9600.0f)) {}
    else if (applyCcTarget(name, value, {"delay_oncc", "delay_cc"}, {"delay_curvecc"}, delayCc, -100.0f, 100.0f)) {}
    else if (name == "loprog") loprog = ccValueIn(value, 0);
    else if (name == "hiprog") hiprog = ccValueIn(value, 127);
    else if (splitNumberedName(name, "lfo", n, rest)) return applyLfo(*this, n, rest, value);
    else if (applyFlexEgOpcode(flexEgs, kMaxFlexEgs, name, value)) {}
    else if (isVariable(name)) {}
    else return false;
    return true;
}

// The sum is passed on without a limit here, although single amounts may be as low as -100
// seconds.
float RegionMod::delaySeconds(const ControlState& control) const noexcept { return ccSum(delayCc, control); }

float RegionMod::offsetFrames(const ControlState& control) const noexcept { return ccSum(offsetCc, control); }

// Controllers add to freq and do not scale it, so they can move an LFO whose own freq is 0.
float NumberedLfo::frequency(const ControlState& control) const noexcept { return freq + ccSum(freqCc, control); }

} // namespace plinth::engine
