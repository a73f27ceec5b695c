/*
 * Runs a region's numbered LFOs and flex envelopes and folds their levels into one Output of
 * offsets and factors. start() borrows the region's settings, which both advance() and peek() read
 * afterwards. The two share sum() and addEnvelopes() and differ in whether time moves on.
 * Envelopes go before LFOs throughout, because an envelope's level can set an LFO's frequency.
 */
#include "VoiceMod.h"

#include <algorithm>
#include <cmath>

namespace plinth::engine {

void VoiceMod::prepare(double sampleRate) noexcept
{
    // Prepares the whole array, since the number of LFOs in use is known only at a note's start.
    for (Lfo& l : lfos_)
        l.prepare(sampleRate);
    for (FlexEnvelope& e : egs_)
        e.prepare(sampleRate);
}

void VoiceMod::start(const RegionMod& mod, const ControlState& control) noexcept
{
    mod_ = &mod;
    // Envelopes beyond the array's size are ignored, as are surplus LFOs below.
    egCount_ = std::min(static_cast<int>(mod.flexEgs.size()), RegionMod::kMaxFlexEgs);
    egRates_ = false;
    for (int i = 0; i < egCount_; ++i) {
        const FlexEgParams& p = mod.flexEgs[static_cast<size_t>(i)];
        // All envelopes start before the first LFO, whose starting frequency may depend on their
        // levels.
        egs_[static_cast<size_t>(i)].start(p, control);
        egRates_ = egRates_ || !p.lfoRates.empty();
    }
    count_ = std::min(static_cast<int>(mod.lfos.size()), RegionMod::kMaxLfos);
    for (int i = 0; i < count_; ++i) {
        const NumberedLfo& p = mod.lfos[static_cast<size_t>(i)];
        const float rate = egRates_ ? envelopeRate(p.number) : 0.0f;
        lfos_[static_cast<size_t>(i)].start(p.frequency(control) + rate, p.delay, p.fade, p.phase, p.wave);
    }
}

// Matches on the LFO's own number, not its index in the list. A rate of 4 Hz from an envelope at
// 0.5 adds 2 Hz, and several envelopes add up.
float VoiceMod::envelopeRate(int number) const noexcept
{
    float hz = 0.0f;
    for (int i = 0; i < egCount_; ++i)
        for (const FlexEgParams::LfoRate& r : mod_->flexEgs[static_cast<size_t>(i)].lfoRates)
            if (r.lfo == number)
                hz += r.hz * egs_[static_cast<size_t>(i)].value();
    return hz;
}

void VoiceMod::release() noexcept
{
    for (int i = 0; i < egCount_; ++i)
        egs_[static_cast<size_t>(i)].release();
}

bool VoiceMod::ampegFinished() const noexcept
{
    // One finished amplitude envelope is enough, even if others still run; without any the answer
    // stays false.
    for (int i = 0; i < egCount_; ++i)
        if (mod_->flexEgs[static_cast<size_t>(i)].ampeg && egs_[static_cast<size_t>(i)].finished())
            return true;
    return false;
}

namespace {

// The flex-envelope targets that add to an output: each in the output's unit.
struct Added {
    FlexEgParams::Target FlexEgParams::*target;
    float VoiceMod::Output::*out;
};
// Amplitude is not in the table because it multiplies; addEnvelopes() handles it separately.
constexpr Added kAdded[] = {
    {&FlexEgParams::volume, &VoiceMod::Output::volumeDb}, {&FlexEgParams::pan, &VoiceMod::Output::pan},
    {&FlexEgParams::width, &VoiceMod::Output::width},     {&FlexEgParams::pitch, &VoiceMod::Output::pitch},
    {&FlexEgParams::cutoff, &VoiceMod::Output::cutoff},   {&FlexEgParams::resonance, &VoiceMod::Output::resonance},
    {&FlexEgParams::cutoff2, &VoiceMod::Output::cutoff2}, {&FlexEgParams::resonance2, &VoiceMod::Output::resonance2},
};

} // namespace

void VoiceMod::addEnvelopes(const ControlState& control, Output& out) const noexcept
{
    for (int i = 0; i < egCount_; ++i) {
        const FlexEgParams& p = mod_->flexEgs[static_cast<size_t>(i)];
        const float v = egs_[static_cast<size_t>(i)].value();
        // As the amplitude envelope its level is the factor itself, so a level of 0 silences the
        // output.
        if (p.ampeg)
            out.amplitude *= v;
        if (p.amplitude.used())
            out.amplitude *= v * p.amplitude.product(control); // depth times each controller's share
        for (const Added& a : kAdded) {
            const FlexEgParams::Target& t = p.*a.target;
            if (t.used())
                out.*a.out += v * t.sum(control);
        }
    }
}

// `value` supplies the LFO's reading, so the same summing serves a call that advances the LFOs and
// one that only looks.
template <class Value>
VoiceMod::Output VoiceMod::sum(const ControlState& control, Value value) const noexcept
{
    Output out;
    // Before the first start() the answer is neutral: offsets of 0 and an amplitude factor of 1.
    if (mod_ == nullptr)
        return out;
    for (int i = 0; i < count_; ++i) {
        const NumberedLfo& p = mod_->lfos[static_cast<size_t>(i)];
        const float v = value(i, p);
        if (p.volume.used())
            out.volumeDb += p.volume.sum(control) * v;
        // A sum of 50 percent at an LFO value of 1 halves the amplitude, and an LFO value of 0
        // makes it 0.
        if (p.amplitude.used())
            out.amplitude *= p.amplitude.sum(control) / 100.0f * v; // multiplies, as amplitude_onccN does
        if (p.pan.used())
            out.pan += p.pan.sum(control) * v;
        if (p.pitch.used())
            out.pitch += p.pitch.sum(control) * v;
        if (p.cutoff.used())
            out.cutoff += p.cutoff.sum(control) * v;
    }
    return out;
}

VoiceMod::Output VoiceMod::advance(const ControlState& control, int frames) noexcept
{
    if (frames <= 0)
        return peek(control);
    // Moved first so that envelopeRate() below sees the levels at this chunk's end.
    for (int i = 0; i < egCount_; ++i)
        egs_[static_cast<size_t>(i)].advance(frames, control);
    Output out = sum(control, [&](int i, const NumberedLfo& p) {
        Lfo& lfo = lfos_[static_cast<size_t>(i)];
        // An LFO that no controller or envelope can move keeps the frequency from start().
        if (!p.freqCc.empty() || egRates_)
            lfo.setFrequency(p.frequency(control) + (egRates_ ? envelopeRate(p.number) : 0.0f));
        return lfo.advance(static_cast<size_t>(frames));
    });
    addEnvelopes(control, out);
    return out;
}

VoiceMod::Output VoiceMod::peek(const ControlState& control) const noexcept
{
    Output out = sum(control, [&](int i, const NumberedLfo&) { return lfos_[static_cast<size_t>(i)].peek(); });
    // Harmless before start() too: egCount_ is then 0, so the null mod_ is not read.
    addEnvelopes(control, out);
    return out;
}

} // namespace plinth::engine
