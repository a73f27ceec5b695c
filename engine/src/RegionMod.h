// A region's crossfades, numbered LFOs, flex envelopes, pedal settings, controller start offsets and program range.
#pragma once

#include "Controllers.h"
#include "Filter.h"
#include "FlexEnvelope.h"
#include "Lfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plinth::engine {

// A fade of a region in (lo..hi rising) or out (lo..hi falling) across a key, velocity or
// controller range, in the units of that range; `power` fades at equal power, else linearly.
struct CrossfadeRange {
    int lo = 0, hi = 0;
    // Gain of the fade in at `v`: 0 at or below lo, 1 at or above hi.
    static float in(float v, int lo, int hi, bool power) noexcept;
    // Gain of the fade out at `v`: 1 at or below lo, 0 at or above hi.
    static float out(float v, int lo, int hi, bool power) noexcept;
};

struct CcCrossfade {
    int cc = 0;
    int inLo = 0, inHi = 0;       // fade in: xfin_loccN / xfin_hiccN
    int outLo = 127, outHi = 127; // fade out: xfout_loccN / xfout_hiccN
};

// One `lfoN_*` LFO: its shape and timing, and what it moves, each depth with controller forms.
struct NumberedLfo {
    int number = 0;
    LfoWave wave = LfoWave::Triangle;
    float freq = 0, delay = 0, fade = 0, phase = 0; // Hz, s, s, cycles 0..1
    std::vector<CcAmount> freqCc;
    using Target = ModDepth;
    Target volume, amplitude, pan, pitch, cutoff; // dB, %, %, cents, cents
    float frequency(const ControlState& control) const noexcept;
    bool used() const noexcept
    {
        return volume.used() || amplitude.used() || pan.used() || pitch.used() || cutoff.used();
    }
};

// The `fil2_*` filter, in series after the first: active when `cutoff2` is set.
struct SecondFilter {
    FilterType type = FilterType::Lpf2p;
    bool typeKnown = true;
    float cutoff = -1, resonance = 0; // Hz (negative: no filter), dB
    float keytrack = 0, veltrack = 0;  // cents per key, cents at velocity 127
    int keycenter = 60;
    std::vector<CcAmount> cutoffCc;       // cents
    bool active() const noexcept { return cutoff >= 0 && typeKnown; }
};

// The filter type a `fil_type` value names: types beyond SFZ v1 as the two-pole type of their
// family; false for families not rendered (peaking, shelving, comb, all-pass).
bool filterFamily(const std::string& value, FilterType& type);

// Built on the control thread at load with its region, then read-only.
struct RegionMod {
    static constexpr int kMaxLfos = 8; // numbered LFOs a voice runs; further ones are ignored

    int xfinLovel = 0, xfinHivel = 0, xfoutLovel = 127, xfoutHivel = 127;
    int xfinLokey = 0, xfinHikey = 0, xfoutLokey = 127, xfoutHikey = 127;
    bool xfVelPower = true, xfKeyPower = true, xfCcPower = true;
    std::vector<CcCrossfade> ccCrossfades;

    std::vector<NumberedLfo> lfos; // by number, at most kMaxLfos

    static constexpr int kMaxFlexEgs = 8; // flex envelopes a voice runs; further ones are ignored
    std::vector<FlexEgParams> flexEgs;    // by number, at most kMaxFlexEgs; only those that move something
    bool flexAmpeg = false;               // one of them is the amplitude envelope (set by finalizeFlexEgs)

    bool ampegDynamic = false; // the amplitude envelope follows its controllers while it plays

    int sustainCc = 64;
    float sustainLo = 0.5f / 127.0f; // the pedal is down above this (0..1)

    float pitchVeltrack = 0; // cents at velocity 127

    SecondFilter fil2;

    std::vector<CcAmount> offsetCc; // frames
    std::vector<CcAmount> delayCc;  // seconds
    int loprog = 0, hiprog = 127;

    // Pitch offset in cents of a note's velocity.
    float notePitch(int velocity) const noexcept { return pitchVeltrack * static_cast<float>(velocity) / 127.0f; }
    // Gain of the key and velocity crossfades at note start.
    float noteGain(int key, int velocity) const noexcept;
    // Gain of the controller crossfades.
    float ccGain(const ControlState& control) const noexcept;
    // Start offset in frames and start delay in seconds from the controllers.
    float offsetFrames(const ControlState& control) const noexcept;
    float delaySeconds(const ControlState& control) const noexcept;
    // True when a voice of this region has per-chunk work here.
    bool modulates() const noexcept
    {
        return !ccCrossfades.empty() || !lfos.empty() || !flexEgs.empty() || fil2.active();
    }

    // Applies one opcode of this set; false when `name` is not one of them.
    bool applyOpcode(const std::string& name, const std::string& value);
};

} // namespace plinth::engine
