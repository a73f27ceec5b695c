#include "VoiceMod.h"

#include <algorithm>
#include <cmath>

namespace plinth::engine {

void VoiceMod::prepare(double sampleRate) noexcept
{
    for (Lfo& l : lfos_)
        l.prepare(sampleRate);
}

void VoiceMod::start(const RegionMod& mod, const ControlState& control) noexcept
{
    mod_ = &mod;
    count_ = std::min(static_cast<int>(mod.lfos.size()), RegionMod::kMaxLfos);
    for (int i = 0; i < count_; ++i) {
        const NumberedLfo& p = mod.lfos[static_cast<size_t>(i)];
        lfos_[static_cast<size_t>(i)].start(p.frequency(control), p.delay, p.fade, p.phase, p.wave);
    }
}

template <class Value>
VoiceMod::Output VoiceMod::sum(const ControlState& control, Value value) const noexcept
{
    Output out;
    if (mod_ == nullptr)
        return out;
    for (int i = 0; i < count_; ++i) {
        const NumberedLfo& p = mod_->lfos[static_cast<size_t>(i)];
        const float v = value(i, p);
        if (p.volume.used())
            out.volumeDb += p.volume.at(control) * v;
        if (p.amplitude.used())
            out.amplitude *= p.amplitude.at(control) / 100.0f * v; // multiplies, as amplitude_onccN does
        if (p.pan.used())
            out.pan += p.pan.at(control) * v;
        if (p.pitch.used())
            out.pitch += p.pitch.at(control) * v;
        if (p.cutoff.used())
            out.cutoff += p.cutoff.at(control) * v;
    }
    return out;
}

VoiceMod::Output VoiceMod::advance(const ControlState& control, int frames) noexcept
{
    if (frames <= 0)
        return peek(control);
    return sum(control, [&](int i, const NumberedLfo& p) {
        Lfo& lfo = lfos_[static_cast<size_t>(i)];
        if (!p.freqCc.empty())
            lfo.setFrequency(p.frequency(control));
        return lfo.advance(static_cast<size_t>(frames));
    });
}

VoiceMod::Output VoiceMod::peek(const ControlState& control) const noexcept
{
    return sum(control, [&](int i, const NumberedLfo&) { return lfos_[static_cast<size_t>(i)].peek(); });
}

} // namespace plinth::engine
