#include "VoiceFx.h"

#include <algorithm>
#include <cmath>

namespace plinth::engine {
namespace {

float ccSum(const std::vector<CcAmount>& list, const float* cc) noexcept
{
    float sum = 0;
    for (const CcAmount& c : list) sum += c.amount * cc[c.cc];
    return sum;
}

float dbToGain(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

}  // namespace

void VoiceFx::prepare(double sampleRate) noexcept
{
    sampleRate_ = sampleRate > 0 ? sampleRate : 48000.0;
    filter_.prepare(sampleRate_);
    amplfo_.prepare(sampleRate_);
    pitchlfo_.prepare(sampleRate_);
    fillfo_.prepare(sampleRate_);
    for (Smoother* s : {&gainDb_, &amplitude_, &pan_, &tune_, &cutoffCents_, &amplfoDepth_, &pitchlfoDepth_, &fillfoDepth_})
        s->setTime(kControllerSmoothSeconds, sampleRate_);
}

VoiceFx::Targets VoiceFx::targets(const ControlState& control) const noexcept
{
    const RegionFx& fx = *fx_;
    const float* cc = control.cc;
    const float at = control.aftertouch;
    Targets t;
    t.gainDb = ccSum(fx.gainCc, cc);
    for (const CcAmount& c : fx.amplitudeCc) t.amplitude *= c.amount / 100.0f * cc[c.cc];
    t.pan = ccSum(fx.panCc, cc);
    t.tune = ccSum(fx.tuneCc, cc);
    t.cutoff = ccSum(fx.cutoffCc, cc) + fx.cutoffChanaft * at;
    t.amplfoDepth = fx.amplfo.depth + ccSum(fx.amplfo.depthCc, cc) + fx.amplfo.depthChanaft * at;
    t.pitchlfoDepth = fx.pitchlfo.depth + ccSum(fx.pitchlfo.depthCc, cc) + fx.pitchlfo.depthChanaft * at;
    t.fillfoDepth = fx.fillfo.depth + ccSum(fx.fillfo.depthCc, cc) + fx.fillfo.depthChanaft * at;
    return t;
}

void VoiceFx::start(const RegionFx& fx, int key, int velocity, const ControlState& control, Random& random) noexcept
{
    fx_ = &fx;
    key_ = key;
    velocity_ = static_cast<float>(std::clamp(velocity, 0, 127)) / 127.0f;
    staticGainDb_ = fx.ampKeytrack * static_cast<float>(key - fx.ampKeycenter);
    if (fx.ampRandom > 0) staticGainDb_ += fx.ampRandom * random.uniform();
    staticPitchCents_ = fx.pitchRandom > 0 ? fx.pitchRandom * random.uniform() : 0.0f;
    if (!fx.modulates()) return;

    const float rate = static_cast<float>(sampleRate_);
    filegDepth_ = fx.fileg.depth + fx.fileg.vel2depth * velocity_;
    pitchegDepth_ = fx.pitcheg.depth + fx.pitcheg.vel2depth * velocity_;
    fileg_.start(fx.fileg.eg, velocity, rate);
    pitcheg_.start(fx.pitcheg.eg, velocity, rate);
    const float* cc = control.cc;
    const float at = control.aftertouch;
    amplfo_.start(fx.amplfo.freq + ccSum(fx.amplfo.freqCc, cc) + fx.amplfo.freqChanaft * at, fx.amplfo.delay, fx.amplfo.fade);
    pitchlfo_.start(fx.pitchlfo.freq + ccSum(fx.pitchlfo.freqCc, cc) + fx.pitchlfo.freqChanaft * at, fx.pitchlfo.delay,
                    fx.pitchlfo.fade);
    fillfo_.start(fx.fillfo.freq + ccSum(fx.fillfo.freqCc, cc) + fx.fillfo.freqChanaft * at, fx.fillfo.delay, fx.fillfo.fade);

    const Targets t = targets(control);
    gainDb_.reset(t.gainDb);
    amplitude_.reset(t.amplitude);
    pan_.reset(t.pan);
    tune_.reset(t.tune);
    cutoffCents_.reset(t.cutoff);
    amplfoDepth_.reset(t.amplfoDepth);
    pitchlfoDepth_.reset(t.pitchlfoDepth);
    fillfoDepth_.reset(t.fillfoDepth);

    // Every LFO starts at phase 0 and the envelopes start at their start level.
    gainStart_ = gainEnd_ = levelAt(0.0f);
    filter_.setType(fx.filType);
    filter_.reset();
    computeCutoff(fx.fileg.eg.delay > 0 ? 0.0f : fx.fileg.eg.start / 100.0f, 0.0f);
}

void VoiceFx::release() noexcept
{
    if (!modulates()) return;
    fileg_.release();
    pitcheg_.release();
}

float VoiceFx::levelAt(float lfoValue) const noexcept
{
    return dbToGain(gainDb_.current() + amplfoDepth_.current() * lfoValue) * amplitude_.current();
}

void VoiceFx::computeCutoff(float egValue, float lfoValue) noexcept
{
    const RegionFx& fx = *fx_;
    if (!fx.hasFilter()) return;
    const float cents = fx.filKeytrack * static_cast<float>(key_ - fx.filKeycenter) + fx.filVeltrack * velocity_ +
                        filegDepth_ * egValue + fillfoDepth_.current() * lfoValue + cutoffCents_.current();
    cutoffHz_ = static_cast<double>(fx.cutoff) * std::exp2(static_cast<double>(cents) / 1200.0);
    filter_.setParameters(cutoffHz_, fx.resonance);
}

void VoiceFx::applyTargets(const Targets& t, int frames) noexcept
{
    const auto n = static_cast<std::size_t>(frames);
    gainDb_.setTarget(t.gainDb);
    amplitude_.setTarget(t.amplitude);
    pan_.setTarget(t.pan);
    tune_.setTarget(t.tune);
    cutoffCents_.setTarget(t.cutoff);
    amplfoDepth_.setTarget(t.amplfoDepth);
    pitchlfoDepth_.setTarget(t.pitchlfoDepth);
    fillfoDepth_.setTarget(t.fillfoDepth);
    for (Smoother* s : {&gainDb_, &amplitude_, &pan_, &tune_, &cutoffCents_, &amplfoDepth_, &pitchlfoDepth_, &fillfoDepth_})
        s->advance(n);
}

float VoiceFx::beginChunk(const ControlState& control, int frames) noexcept
{
    if (!modulates() || frames <= 0) return 0.0f;
    frames = std::min(frames, kChunk);
    const RegionFx& fx = *fx_;
    const auto n = static_cast<std::size_t>(frames);
    const float* cc = control.cc;
    const float at = control.aftertouch;
    applyTargets(targets(control), frames);

    float pitch = tune_.current();
    if (fx.pitcheg.used()) {
        pitcheg_.process(scratch_, frames);
        pitch += pitchegDepth_ * scratch_[frames - 1];
    }
    if (fx.pitchlfo.used()) {
        pitchlfo_.setFrequency(fx.pitchlfo.freq + ccSum(fx.pitchlfo.freqCc, cc) + fx.pitchlfo.freqChanaft * at);
        pitch += pitchlfoDepth_.current() * pitchlfo_.advance(n);
    }

    if (fx.hasFilter()) {
        float eg = 0.0f, lfo = 0.0f;
        if (fx.fileg.used()) {
            fileg_.process(scratch_, frames);
            eg = scratch_[frames - 1];
        }
        if (fx.fillfo.used()) {
            fillfo_.setFrequency(fx.fillfo.freq + ccSum(fx.fillfo.freqCc, cc) + fx.fillfo.freqChanaft * at);
            lfo = fillfo_.advance(n);
        }
        computeCutoff(eg, lfo);
    }

    float amp = 0.0f;
    if (fx.amplfo.used()) {
        amplfo_.setFrequency(fx.amplfo.freq + ccSum(fx.amplfo.freqCc, cc) + fx.amplfo.freqChanaft * at);
        amp = amplfo_.advance(n);
    }
    gainStart_ = gainEnd_;
    gainEnd_ = levelAt(amp);
    return pitch;
}

void VoiceFx::filter(float* left, float* right, int frames) noexcept
{
    if (!fx_ || !fx_->hasFilter() || frames <= 0) return;
    filter_.process(left, right, static_cast<std::size_t>(frames));
}

void VoiceFx::applyGain(float* gain, int frames) const noexcept
{
    if (!modulates() || frames <= 0) return;
    if (gainStart_ == 1.0f && gainEnd_ == 1.0f) return;
    const float step = (gainEnd_ - gainStart_) / static_cast<float>(frames);
    float g = gainStart_;
    for (int k = 0; k < frames; ++k) {
        g += step;
        gain[k] *= g;
    }
}

}  // namespace plinth::engine
