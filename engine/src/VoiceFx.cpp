/*
 * Turns controllers, envelopes and LFOs into the pitch, cutoff and gain of one voice, a chunk at a
 * time, and runs its two filters. A controller link passes through contribution() for its step and
 * shaped() for its smoothing, and targets() gathers the results in now_. start() needs the rate
 * from prepare() and sets everything to its value at the note's first frame. After that
 * beginChunk() has to come first in a chunk, since filter(), applyGain() and the offset getters
 * work from the state it leaves.
 */
#include "VoiceFx.h"

#include "GainLimits.h"

#include <algorithm>
#include <cmath>

namespace plinth::engine {
namespace {


// About a factor of 251. It bounds the boost only; attenuation passes unchanged.
constexpr float kMaxStaticGainDb = 48.0f;

// An LFO's frequency and depth with their controller and channel-pressure offsets.
float lfoFrequency(const LfoParams& p, const ControlState& control) noexcept
{
    // These links are summed outside shaped(), so they use none of the voice's smoothers.
    return p.freq + ccSum(p.freqCc, control) + p.freqChanaft * control.aftertouch;
}

}  // namespace

void VoiceFx::prepare(double sampleRate) noexcept
{
    // A zero, negative or NaN rate fails the comparison and falls back to 48000.
    sampleRate_ = sampleRate > 0 ? sampleRate : 48000.0;
    filter_.prepare(sampleRate_);
    filter2_.prepare(sampleRate_);
    amplfo_.prepare(sampleRate_);
    pitchlfo_.prepare(sampleRate_);
    fillfo_.prepare(sampleRate_);
    mod_.prepare(sampleRate_);
}

VoiceFx::Contribution VoiceFx::contribution(const CcAmount& c, const ControlState& control, int frames) const noexcept
{
    // Without a positive step and a positive amount the value is used as it stands, so a link with
    // a negative amount is not stepped.
    if (c.step <= 0 || c.amount <= 0) {
        const float v = c.amount * curvedValue(control, c);
        return {v, v};
    }
    // A stepped contribution: in whole steps, and while its controller glides to an event, it
    // glides between the stepped values at the glide's two ends, a step at a time from where it
    // started.
    const float step = c.step;
    // Rounds down to a whole step: amount 100, step 30 and a curve value of 0.5 give 50, which
    // becomes 30.
    auto stepped = [&](float value) { return std::floor(c.amount * curvedValue(control, c, value) / step) * step; };
    // Note controllers hold the value kept from this voice's start, so a glide of the shared
    // controllers must not move them.
    const bool noteSource = c.cc >= kFirstNoteCc && c.cc < kFirstNoteCc + kNoteCcCount;
    float from = 0, to = 0, start = 0, end = 0;
    if (frames > 0 && glides_ && !noteSource && glides_->glide(c.cc, blockFrame_, blockFrame_ + frames, from, to, start, end)) {
        const float a = stepped(from), range = stepped(to) - a;
        // Truncation counts only the steps completed since the glide began, in either direction.
        // With step 30, a glide from 0 to 90 stands at 30 halfway (45 / 30 gives 1), and one from
        // 90 to 0 stands at 60; floor would take the falling step too early.
        return {a + std::trunc(range * end / step) * step, a + steppedMean(range * start, range * end, step, true)};
    }
    const float v = stepped(controllerValue(control, c.cc));
    return {v, v};
}

float VoiceFx::shaped(const CcAmount& c, const ControlState& control, int frames) noexcept
{
    const float v = contribution(c, control, frames).end;
    // A negative slot marks a link without smoothing; other slots must lie below
    // RegionFx::kMaxSmoothed.
    if (c.slot < 0) return v;
    Smoother& s = smoothers_[static_cast<size_t>(c.slot)];
    // Moves the smoother on by the chunk, so a smoothed link may be shaped only once per chunk; a
    // second call would make it run fast.
    if (frames > 0) return s.advance(v, frames, blockFrame_);
    // Zero frames mean the note start: the smoother takes its time and jumps to the value, so
    // nothing glides in from the slot's previous note.
    s.setTime(c.smooth, sampleRate_);
    s.reset(v);
    return v;
}

float VoiceFx::shapedSum(const std::vector<CcAmount>& list, const ControlState& control, int frames) noexcept
{
    float sum = 0;
    for (const CcAmount& c : list) sum += shaped(c, control, frames);
    return sum;
}

// An LFO's depth with its controller and channel-pressure offsets.
float VoiceFx::lfoDepth(const LfoParams& p, const ControlState& control, int frames) noexcept
{
    return p.depth + shapedSum(p.depthCc, control, frames) + p.depthChanaft * control.aftertouch;
}

VoiceFx::Targets VoiceFx::targets(const ControlState& control, int frames) noexcept
{
    const RegionFx& fx = *fx_;
    Targets t;
    t.gainDb = shapedSum(fx.gainCc, control, frames);
    // Percentages multiply: two links at 50 give a factor of 0.25.
    for (const CcAmount& c : fx.amplitudeCc) t.amplitude *= shaped(c, control, frames) / 100.0f;
    t.pan = shapedSum(fx.panCc, control, frames);
    t.width = shapedSum(fx.widthCc, control, frames);
    t.position = shapedSum(fx.positionCc, control, frames);
    t.tune = shapedSum(fx.tuneCc, control, frames);
    // A stepped tuning contribution moves as a staircase within the chunk: its mean there, not
    // the mean of its ends.
    stepCorrection_ = 0;
    size_t stepped = 0;
    for (const CcAmount& c : fx.tuneCc) {
        // The test depends only on the link, apart from the limit of the array, so a link meets
        // the same tuneStepped_ entry in every chunk. Smoothed links, and stepped ones beyond the
        // array's four places, get no correction.
        if (c.step <= 0 || c.amount <= 0 || c.slot >= 0 || stepped == tuneStepped_.size()) continue;
        const Contribution now = contribution(c, control, frames);
        // At the note start there is no earlier chunk, so the end stands in for it and the
        // correction comes to 0.
        const float before = frames > 0 ? tuneStepped_[stepped] : now.end;
        tuneStepped_[stepped++] = now.end;
        // For one step from 0 to 100 cents taken three quarters into the chunk, the mean is 25
        // while the ends average 50, so the correction is -25.
        stepCorrection_ += now.mean - 0.5f * (before + now.end);
    }
    t.cutoff = shapedSum(fx.cutoffCc, control, frames) + fx.cutoffChanaft * control.aftertouch;
    t.amplfoDepth = lfoDepth(fx.amplfo, control, frames);
    t.pitchlfoDepth = lfoDepth(fx.pitchlfo, control, frames);
    t.fillfoDepth = lfoDepth(fx.fillfo, control, frames);
    if (!fx.mod.ccCrossfades.empty()) t.amplitude *= fx.mod.ccGain(control);
    return t;
}

void VoiceFx::start(const RegionFx& fx, int key, int velocity, const ControlState& startControl, Random& random) noexcept
{
    fx_ = &fx;
    modulates_ = fx.modulates();
    flexAmpeg_ = modulates_ && fx.mod.flexAmpeg;
    // Copied rather than pointed to, so a later note's values do not reach this voice.
    if (startControl.note) std::copy(startControl.note, startControl.note + kNoteCcCount, note_.begin());
    else note_.fill(0.0f);
    const ControlState control = withNote(startControl);
    key_ = key;
    velocity_ = static_cast<float>(std::clamp(velocity, 0, 127)) / 127.0f;
    staticGainDb_ = fx.ampKeytrack * static_cast<float>(key - fx.ampKeycenter);
    // Added before the cap below, so the random part cannot lift the gain past it.
    if (fx.ampRandom > 0) staticGainDb_ += fx.ampRandom * random.uniform();
    // Key tracking far from its centre (12 dB a key over 127 keys) would overflow the gain to
    // infinity; boost no further than the volume opcode reaches.
    staticGainDb_ = std::min(staticGainDb_, kMaxStaticGainDb);
    staticPitchCents_ = fx.pitchRandom > 0 ? fx.pitchRandom * random.uniform() : 0.0f;
    staticPitchCents_ += fx.mod.notePitch(velocity);
    startPitchCents_ = stepCorrection_ = 0;
    // The modulation state of the slot's previous note stays in place here, which is why
    // applyGain() and the offset getters test modulates().
    if (!fx.modulates()) return;

    const float rate = static_cast<float>(sampleRate_);
    filegDepth_ = fx.fileg.depth + fx.fileg.vel2depth * velocity_;
    pitchegDepth_ = fx.pitcheg.depth + fx.pitcheg.vel2depth * velocity_;
    fileg_.start(fx.fileg.eg, velocity, rate, &control);
    pitcheg_.start(fx.pitcheg.eg, velocity, rate, &control);
    amplfo_.start(lfoFrequency(fx.amplfo, control), fx.amplfo.delay, fx.amplfo.fade);
    pitchlfo_.start(lfoFrequency(fx.pitchlfo, control), fx.pitchlfo.delay, fx.pitchlfo.fade);
    fillfo_.start(lfoFrequency(fx.fillfo, control), fx.fillfo.delay, fx.fillfo.fade);
    mod_.start(fx.mod, control);

    now_ = targets(control, 0);

    // Every LFO starts at phase 0 and the envelopes start at their start level.
    const VoiceMod::Output lfos = mod_.peek(control);
    lfoPan_ = lfos.pan;
    egWidth_ = lfos.width;
    // Set before the cutoffs are computed, because both filters take their resonance offsets from
    // it.
    egFilter_ = lfos;
    startPitchCents_ = now_.tune + lfos.pitch + (fx.pitcheg.used() ? pitchegDepth_ * fx.pitcheg.eg.start / 100.0f : 0.0f);
    // Start and end are made equal so that the first chunk ramps from this note's level, not from
    // the last one the slot played.
    gainStart_ = gainEnd_ = limitedGain(levelAt(0.0f) * dbToGain(lfos.volumeDb) * lfos.amplitude);
    filter_.setType(fx.filType);
    filter_.reset();
    computeCutoff(fx.fileg.eg.start / 100.0f, 0.0f);
    if (fx.mod.fil2.active()) {
        filter2_.setType(fx.mod.fil2.type);
        filter2_.reset();
        computeCutoff2(control, 0);
    }
}

void VoiceFx::computeCutoff2(const ControlState& control, int frames) noexcept
{
    const SecondFilter& f = fx_->mod.fil2;
    const float cents = f.keytrack * static_cast<float>(key_ - f.keycenter) + f.veltrack * velocity_ +
                        shapedSum(f.cutoffCc, control, frames) + egFilter_.cutoff2;
    // 1200 cents double the frequency: a 1000 Hz cutoff with an offset of 2400 cents becomes 4000
    // Hz.
    filter2_.setParameters(static_cast<double>(f.cutoff) * std::exp2(static_cast<double>(cents) / 1200.0),
                           f.resonance + egFilter_.resonance2);
}

void VoiceFx::release() noexcept
{
    // A voice that does not modulate never started these envelopes for its note.
    if (!modulates()) return;
    fileg_.release();
    pitcheg_.release();
    mod_.release();
}

float VoiceFx::levelAt(float lfoValue) const noexcept
{
    // The LFO swings in decibels before the conversion: a depth of 6 at an LFO value of -1 gives
    // -6 dB, about half the level.
    return dbToGain(now_.gainDb + now_.amplfoDepth * lfoValue) * now_.amplitude;
}

void VoiceFx::computeCutoff(float egValue, float lfoValue, float extraCents) noexcept
{
    const RegionFx& fx = *fx_;
    if (!fx.hasFilter()) return;
    const float cents = fx.filKeytrack * static_cast<float>(key_ - fx.filKeycenter) + fx.filVeltrack * velocity_ +
                        filegDepth_ * egValue + now_.fillfoDepth * lfoValue + now_.cutoff + extraCents;
    cutoffHz_ = static_cast<double>(fx.cutoff) * std::exp2(static_cast<double>(cents) / 1200.0);
    filter_.setParameters(cutoffHz_, fx.resonance + egFilter_.resonance);
}

float VoiceFx::beginChunk(const ControlState& current, int frames, int blockFrame, const ControllerRamps* glides) noexcept
{
    // Kept first because contribution() and shaped() read both while the targets are computed.
    blockFrame_ = blockFrame;
    glides_ = glides;
    if (!modulates() || frames <= 0) return 0.0f;
    // scratch_ holds kChunk frames, and the envelopes below write into it.
    frames = std::min(frames, kChunk);
    const RegionFx& fx = *fx_;
    const auto n = static_cast<std::size_t>(frames);
    const ControlState control = withNote(current);
    now_ = targets(control, frames);
    const VoiceMod::Output lfos = mod_.advance(control, frames);
    lfoPan_ = lfos.pan;
    egWidth_ = lfos.width;
    egFilter_ = lfos;

    float pitch = now_.tune + lfos.pitch;
    if (fx.pitcheg.used()) {
        pitcheg_.process(scratch_, frames);
        // The envelope runs through the whole chunk, but only its last frame counts: the answer is
        // the pitch at the chunk's end.
        pitch += pitchegDepth_ * scratch_[frames - 1];
    }
    if (fx.pitchlfo.used()) {
        pitchlfo_.setFrequency(lfoFrequency(fx.pitchlfo, control));
        pitch += now_.pitchlfoDepth * pitchlfo_.advance(n);
    }

    if (fx.hasFilter()) {
        float eg = 0.0f, lfo = 0.0f;
        if (fx.fileg.used()) {
            fileg_.process(scratch_, frames);
            eg = scratch_[frames - 1];
        }
        if (fx.fillfo.used()) {
            fillfo_.setFrequency(lfoFrequency(fx.fillfo, control));
            lfo = fillfo_.advance(n);
        }
        computeCutoff(eg, lfo, lfos.cutoff);
    }
    if (fx.mod.fil2.active()) computeCutoff2(control, frames);

    float amp = 0.0f;
    if (fx.amplfo.used()) {
        amplfo_.setFrequency(lfoFrequency(fx.amplfo, control));
        amp = amplfo_.advance(n);
    }
    // The old end becomes the new start, which keeps the gain continuous across chunks.
    gainStart_ = gainEnd_;
    gainEnd_ = levelAt(amp);
    if (lfos.volumeDb != 0.0f || lfos.amplitude != 1.0f) gainEnd_ *= dbToGain(lfos.volumeDb) * lfos.amplitude;
    // Limited after all the factors are in, so their product is bounded and not just the parts.
    gainEnd_ = limitedGain(gainEnd_);
    return pitch;
}

void VoiceFx::filter(float* left, float* right, int frames) noexcept
{
    // fx_ is null until the first start().
    if (!fx_ || frames <= 0) return;
    // The filters run in series: the second works on the first one's output.
    if (fx_->hasFilter()) filter_.process(left, right, static_cast<std::size_t>(frames));
    if (fx_->mod.fil2.active()) filter2_.process(left, right, static_cast<std::size_t>(frames));
}

void VoiceFx::applyGain(float* gain, int frames) const noexcept
{
    if (!modulates() || frames <= 0) return;
    if (gainStart_ == 1.0f && gainEnd_ == 1.0f) return;
    const float step = (gainEnd_ - gainStart_) / static_cast<float>(frames);
    float g = gainStart_;
    for (int k = 0; k < frames; ++k) {
        // Stepping before multiplying puts the last frame at gainEnd_ and avoids repeating the
        // previous chunk's last value: from 0 to 1 over 4 frames the gains are 0.25, 0.5, 0.75 and
        // 1.
        g += step;
        gain[k] *= g;
    }
}

}  // namespace plinth::engine
