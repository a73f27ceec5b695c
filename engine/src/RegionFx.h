// A region's modulation, filter, voice-group and extra trigger settings.
#pragma once

#include "Controllers.h"
#include "EnvelopeParams.h"
#include "Filter.h"
#include "RegionMod.h"
#include "VelocityCurve.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace plinth::engine {

// Filter, pitch or amplitude LFO: frequency in Hz, depth in the target's unit (dB or cents).
struct LfoParams {
    float freq = 0, depth = 0, delay = 0, fade = 0;
    float depthChanaft = 0, freqChanaft = 0;
    std::vector<CcAmount> depthCc, freqCc;
    bool used() const noexcept { return depth != 0 || depthChanaft != 0 || !depthCc.empty(); }
};

// Filter or pitch envelope: the stages (sustain and release default to 0) and a depth in cents.
struct ModEnvelopeParams {
    EnvelopeParams eg = zeroSustain();
    float depth = 0, vel2depth = 0;
    bool used() const noexcept { return depth != 0 || vel2depth != 0; }
    static EnvelopeParams zeroSustain() noexcept
    {
        EnvelopeParams p;
        p.sustain = 0;
        p.release = 0;
        return p;
    }
};

enum class OffMode { Fast, Normal, Time };

// Built on the control thread at load with its region, then read-only.
struct RegionFx {
    // Further conditions
    int lobend = -8192, hibend = 8192;
    int swDown = -1, swUp = -1, swPrevious = -1;
    struct CcTrigger {
        int cc = 0;
        int lo = 0, hi = 127;
    };
    std::vector<CcTrigger> ccTriggers;  // on_loccN / on_hiccN: starts when CC N moves into lo..hi

    // Voice groups
    int64_t group = 0;
    int64_t offBy = 0;
    bool hasOffBy = false;
    OffMode offMode = OffMode::Fast;
    float offTime = 0.006f;
    int polyphony = -1;      // -1: no limit
    int notePolyphony = -1;  // -1: no limit

    // Amplitude and pitch
    VelocityCurve velcurve;
    float ampKeytrack = 0;  // dB per key
    int ampKeycenter = 60;
    float ampRandom = 0;    // dB, unipolar
    float pitchRandom = 0;  // cents, unipolar
    float offsetRandom = 0; // frames, unipolar
    float delayRandom = 0;  // seconds, unipolar
    std::vector<CcAmount> gainCc;       // dB
    std::vector<CcAmount> amplitudeCc;  // percent, multiplicative
    std::vector<CcAmount> panCc;        // percent
    std::vector<CcAmount> tuneCc;       // cents
    std::vector<CcAmount> widthCc;      // percent, added to width
    std::vector<CcAmount> positionCc;   // percent, added to position
    std::vector<CcAmount> ampVeltrackCc;  // percent, added to amp_veltrack at note start
    // Levels of the header hierarchy, on top of the region's own volume and amplitude.
    float globalVolume = 0, masterVolume = 0, groupVolume = 0;           // dB
    float globalAmplitude = 100, masterAmplitude = 100, groupAmplitude = 100;  // percent

    // Filter: active when a cutoff is set
    FilterType filType = FilterType::Lpf2p;
    bool filTypeKnown = true;  // false for a fil_type this engine does not render
    float cutoff = -1;  // Hz; negative: no filter
    float resonance = 0;
    float filKeytrack = 0;  // cents per key
    int filKeycenter = 60;
    float filVeltrack = 0;  // cents at velocity 127
    float cutoffChanaft = 0;  // cents at full pressure
    std::vector<CcAmount> cutoffCc;  // cents

    ModEnvelopeParams fileg, pitcheg;
    LfoParams amplfo, pitchlfo, fillfo;

    // Crossfades, numbered LFOs, pedal, controller offsets, program range
    RegionMod mod;

    // Controller entries with a `_smoothccN` glide: each has a slot below smoothedCount (set by
    // finalize); further ones follow their controllers unsmoothed.
    static constexpr int kMaxSmoothed = 8;
    int smoothedCount = 0;

    bool hasFilter() const noexcept { return cutoff >= 0 && filTypeKnown; }
    // True when the voice needs per-chunk modulation work.
    bool modulates() const noexcept
    {
        return hasFilter() || pitcheg.used() || amplfo.used() || pitchlfo.used() || !gainCc.empty() ||
               !amplitudeCc.empty() || !panCc.empty() || !tuneCc.empty() || !widthCc.empty() || !positionCc.empty() ||
               mod.modulates();
    }

    // Applies one opcode of this set; false when `name` is not one of them.
    bool applyOpcode(const std::string& name, const std::string& value);
    // After all opcodes: completes the velocity curve and drops controller entries that add
    // nothing (a curve given for a controller with no amount).
    void finalize() noexcept;
};

// `<amount prefix>N` sets controller N's amount in `list` (clamped to lo..hi) and
// `<curve prefix>N` its curve; false when `name` is neither.
bool applyCcTarget(std::string_view name, const std::string& value, std::initializer_list<std::string_view> amounts,
                   std::initializer_list<std::string_view> curves, std::vector<CcAmount>& list, float lo, float hi);
// An envelope stage's controller form (`release_onccN`, `releaseccN`, `release_curveccN`, ...,
// `stage` being the opcode name after its envelope prefix); false for any other name.
bool applyEnvelopeCc(EnvelopeParams& eg, std::string_view stage, const std::string& value);
// Drops the controller entries that add nothing (a curve given for a controller with no amount).
void dropEmptyCcAmounts(EnvelopeCc& cc);

}  // namespace plinth::engine
