#include "Voice.h"

#include "GainLimits.h"
#include "Interpolation.h"
#include "VoicePool.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plinth::engine {
namespace {

constexpr float kQuarterPi = 0.785398163397448f;
constexpr float kSqrt2 = 1.41421356237310f;
constexpr int kGainRampFrames = 64;
// Largest read step, in sample frames per output frame (+38400 cents at equal rates). Beyond it
// the pitch is meaningless, and an infinite step would stall the reader and overflow the position.
constexpr double kMaxIncrement = 4294967296.0;

// Constant-power law, unity on each side at the centre: p in -1..1.
void panGains(float p, float& left, float& right)
{
    const float theta = (std::clamp(p, -1.0f, 1.0f) + 1.0f) * kQuarterPi;
    left = kSqrt2 * std::cos(theta);
    right = kSqrt2 * std::sin(theta);
}

constexpr double kFractionScale = 4294967296.0; // 2^32, one frame in the fixed-point position

// The fraction of a fixed-point position as 0 <= t < 1 (its top 24 bits, all a float holds).
inline float fractionOf(uint32_t fraction) noexcept
{
    return static_cast<float>(fraction >> 8) * (1.0f / 16777216.0f);
}

// The kernels readWith() reads through; `s` points at the frame of the read position's
// integer part. 4-point Hermite (oversampling 1):
struct HermiteKernel {
    static constexpr int kMaxPoints = 4;
    static constexpr bool kQuads = true; // HermiteQuad reads four frames at once
    int points() const noexcept { return 4; }
    int before() const noexcept { return 1; }
    int after() const noexcept { return 2; }
    float interpolate(const float* s, float t) const noexcept { return interpolateAt(s - 1, t); }
    void interpolate2(const float* l, const float* r, float t, float& outL, float& outR) const noexcept
    {
        outL = interpolateAt(l - 1, t);
        outR = interpolateAt(r - 1, t);
    }
};

// Windowed sinc (the higher oversampling settings).
struct SincKernel {
    static constexpr int kMaxPoints = 64;
    static constexpr bool kQuads = false;
    const SincInterpolator& sinc;
    int points() const noexcept { return sinc.points(); }
    int before() const noexcept { return sinc.before(); }
    int after() const noexcept { return sinc.after(); }
    float interpolate(const float* s, float t) const noexcept { return sinc.interpolate(s, t); }
    void interpolate2(const float* l, const float* r, float t, float& outL, float& outR) const noexcept
    {
        sinc.interpolate2(l, r, t, outL, outR);
    }
};

// Groups of this many frames with a fixed trip count, which the compiler turns into vector code.
constexpr int kLanes = 8;

// out[k] += src[k] * curve[k] * g, g moving linearly from `from` to `to` over the first `ramp`
// frames and holding `to` after them. Without a curve (kCurve false) the factor is g alone.
template <bool kCurve>
void addScaled(float* __restrict out, const float* __restrict src, const float* __restrict curve, float from, float to,
               int ramp, int n) noexcept
{
    auto shaped = [curve](float s, int k) { return kCurve ? s * curve[k] : s; };
    const float step = ramp > 0 ? (to - from) / static_cast<float>(ramp) : 0.0f;
    int k = 0;
    for (; k < ramp; ++k)
        out[k] += shaped(src[k], k) * (from + step * static_cast<float>(k + 1));
    for (; k + kLanes <= n; k += kLanes)
        for (int j = 0; j < kLanes; ++j)
            out[k + j] += shaped(src[k + j], k + j) * to;
    for (; k < n; ++k)
        out[k] += shaped(src[k], k) * to;
}

// Narrows or widens a stereo source in place: width 1 leaves it, 0 sums it to mono, -1 swaps.
// Width places each input channel at a constant-power angle: 1 keeps the channels apart, 0 sends
// both to the centre, -1 swaps them. The pan gains weigh the two channels first (as in sfizz,
// pan balances a stereo source before its width), moving from `from` to `to` over `ramp` frames.
void applyWidth(float* __restrict left, float* __restrict right, float width, const float (&from)[2],
                const float (&to)[2], int ramp, int n) noexcept
{
    const float theta = (1.0f - std::clamp(width, -1.0f, 1.0f)) * kQuarterPi;
    const float direct = std::cos(theta), cross = std::sin(theta);
    int k = 0;
    if (ramp > 0) {
        const float stepLeft = (to[0] - from[0]) / static_cast<float>(ramp);
        const float stepRight = (to[1] - from[1]) / static_cast<float>(ramp);
        for (; k < ramp && k < n; ++k) {
            const float l = left[k] * (from[0] + stepLeft * static_cast<float>(k + 1));
            const float r = right[k] * (from[1] + stepRight * static_cast<float>(k + 1));
            left[k] = direct * l + cross * r;
            right[k] = cross * l + direct * r;
        }
    }
    const float directLeft = direct * to[0], crossLeft = cross * to[0];
    const float directRight = direct * to[1], crossRight = cross * to[1];
    for (; k < n; ++k) {
        const float l = left[k], r = right[k];
        left[k] = directLeft * l + crossRight * r;
        right[k] = crossLeft * l + directRight * r;
    }
}

// Every sum of voices stays a finite number, with room for the block's own additions.
static_assert(largestOutput(VoicePool::kMaxVoices) < 1e-6 * FLT_MAX);

} // namespace

void Voice::start(const VoiceStart& s) noexcept
{
    reg = s.region;
    data = reg->data.get();
    active = true;
    released = false;
    fading = false;
    endsWithBlock = false;
    pedalHeld = false;
    noteKey = s.key;
    noteVelocity = s.velocity;
    startOrder = s.order;
    byNoteOn = s.byNoteOn;
    delayLeft = std::max(0, s.delayFrames);
    positionIndex = std::min(reg->offset + std::max<int64_t>(0, s.extraOffset), data->frames());
    positionFraction = 0;
    rateRatio = data->sampleRate() / static_cast<double>(s.sampleRate);
    sinc = s.sinc;
    loopWrapped = false;

    if (fxRate != s.sampleRate) {
        fx.prepare(s.sampleRate);
        fxRate = s.sampleRate;
    }
    Random fallback;
    fx.start(reg->fx, s.key, s.velocity, s.control, s.random ? *s.random : fallback);
    modCents = 0;
    modEndCents = fx.startPitchCents();

    pitchCents = reg->pitchKeytrack * static_cast<float>(s.key - reg->pitchKeycenter) + reg->rootCents +
                 100.0f * static_cast<float>(reg->transpose) + reg->tune + fx.staticPitchCents();
    bendCents = steppedBend(bendCentsOf(s.bendWheel));
    bendSmoother.setTime(reg->bendSmooth, s.sampleRate);
    bendSmoother.reset(bendCents);
    bendEndCents = bendCents;
    updateIncrement();
    data = data->forStep(increment); // a generator's table with the harmonics this pitch can carry
    const ControlState control = fx.withNote(s.control);
    envelope.start(reg->ampeg, s.velocity, s.sampleRate, &control);
    baseGain = limitedGain(s.baseGain * dbToGain(fx.staticGainDb()));
    gainsSet = false;
    targetsKnown = false;
}

void Voice::release() noexcept
{
    if (!active || released)
        return;
    released = true;
    pedalHeld = false;
    if (fading)
        return; // already on a faster way out
    if (delayLeft > 0 || envelope.delaying()) {
        endsWithBlock = true;
        return;
    }
    envelope.release();
    fx.release();
}

void Voice::fadeOut(float seconds, float rate) noexcept
{
    if (!active || fading)
        return;
    fading = true;
    envelope.releaseOver(seconds, rate);
    fx.release();
}

void Voice::kill() noexcept
{
    active = false;
    fading = false;
    pedalHeld = false;
    reg = nullptr;
    data = nullptr;
}

void Voice::updateIncrement() noexcept
{
    increment = std::exp2(static_cast<double>(pitchCents + bendCents + modCents) / 1200.0) * rateRatio;
    if (!(increment <= kMaxIncrement))
        increment = kMaxIncrement;
    const double whole = std::floor(increment);
    auto fraction = static_cast<uint64_t>(std::llround((increment - whole) * kFractionScale));
    stepIndex = static_cast<int64_t>(whole);
    if (fraction >> 32) { // rounded up to a whole frame
        ++stepIndex;
        fraction = 0;
    }
    stepFraction = static_cast<uint32_t>(fraction);
}

void Voice::step() noexcept
{
    const uint64_t fraction = static_cast<uint64_t>(positionFraction) + stepFraction;
    positionIndex += stepIndex + static_cast<int64_t>(fraction >> 32);
    positionFraction = static_cast<uint32_t>(fraction);
}

int Voice::framesUpTo(int64_t last, int limit) const noexcept
{
    // Integer part of the position j steps ahead; exact, as j <= 65536 keeps every term in range.
    auto indexAt = [this](int j) {
        const uint64_t fraction = positionFraction + static_cast<uint64_t>(j) * stepFraction;
        return positionIndex + static_cast<int64_t>(j) * stepIndex + static_cast<int64_t>(fraction >> 32);
    };
    // Estimate from the numeric step, then settle the last frame or two exactly.
    const double position = static_cast<double>(positionIndex) + positionFraction / kFractionScale;
    const double room = static_cast<double>(last + 1) - position;
    int n = static_cast<int>(std::clamp(std::ceil(room / increment), 1.0, static_cast<double>(limit)));
    while (n > 1 && indexAt(n - 1) > last)
        --n;
    while (n < limit && indexAt(n) <= last)
        ++n;
    return n;
}

// `n` frames whose taps all lie inside the played range: straight reads, no wrapping.
template <class Kernel>
void Voice::readStretch(const Kernel& kernel, const float* ch0, const float* ch1, float* left, float* right, int n) noexcept
{
    int64_t index = positionIndex;
    uint64_t fraction = positionFraction;
    const int64_t whole = stepIndex;
    const uint64_t part = stepFraction;
    auto advance = [&] {
        fraction += part;
        index += whole + static_cast<int64_t>(fraction >> 32);
        fraction &= 0xffffffffu;
    };
    int k = 0;
    if constexpr (Kernel::kQuads) {
        // Four frames at a time through one set of weights.
        // The frame's offset into `offsets`; answers its fraction and steps on.
        auto take = [&](int64_t& offset) {
            offset = index;
            const auto f = static_cast<uint32_t>(fraction);
            advance();
            return f;
        };
        for (; k + 4 <= n; k += 4) {
            int64_t offsets[4];
            // Declarators run in order; the fractions stay in registers, not in an array.
            const uint32_t f0 = take(offsets[0]), f1 = take(offsets[1]), f2 = take(offsets[2]), f3 = take(offsets[3]);
            const HermiteQuad quad(f0, f1, f2, f3);
            quad.apply(ch0, offsets, left + k);
            if (ch1)
                quad.apply(ch1, offsets, right + k);
        }
    }
    for (; k < n; ++k) {
        const float t = fractionOf(static_cast<uint32_t>(fraction));
        if (ch1)
            kernel.interpolate2(ch0 + index, ch1 + index, t, left[k], right[k]);
        else
            left[k] = kernel.interpolate(ch0 + index, t);
        advance();
    }
    positionIndex = index;
    positionFraction = static_cast<uint32_t>(fraction);
}

void Voice::targetGains(const MixParams& mix, bool panApart, float& left, float& right, float (&pan)[2]) noexcept
{
    const float gain = baseGain * mix.gain;
    const float p = (reg->pan + mix.panOffset + fx.panOffset()) / 100.0f;
    const float position = (reg->position + fx.positionOffset()) / 100.0f;
    if (targetsKnown && gain == knownGain && p == knownPan && position == knownPosition && panApart == knownPanApart) {
        left = knownLeft;
        right = knownRight;
        pan[0] = knownPanGains[0];
        pan[1] = knownPanGains[1];
        return;
    }
    panGains(p, pan[0], pan[1]);
    left = panApart ? gain : gain * pan[0];
    right = panApart ? gain : gain * pan[1];
    if (data->channels() == 2) {
        float posLeft, posRight;
        panGains(position, posLeft, posRight);
        left *= posLeft;
        right *= posRight;
    }
    targetsKnown = true;
    knownGain = gain;
    knownPan = p;
    knownPosition = position;
    knownPanApart = panApart;
    knownLeft = left;
    knownRight = right;
    knownPanGains[0] = pan[0];
    knownPanGains[1] = pan[1];
}

// Reads `count` frames of the sample at the voice's pitch through `kernel`, whose taps reach
// kernel.before() frames before the read position's integer part and kernel.after() past it.
// Answers the frames produced: fewer than `count` once a sample that does not loop has ended.
template <class Kernel>
int Voice::readWith(const Kernel& kernel, float* left, float* right, int count) noexcept
{
    const bool stereo = data->channels() == 2;
    const float* ch0 = data->channel(0);
    const float* ch1 = stereo ? data->channel(1) : ch0;
    const LoopMode mode = reg->loopMode;
    const bool looping = reg->endless || mode == LoopMode::LoopContinuous || (mode == LoopMode::LoopSustain && !released);
    const int64_t loopStart = reg->loopStart;
    const int64_t loopEnd = reg->loopEnd;
    const int64_t loopLength = loopEnd - loopStart + 1;
    const int64_t end = reg->end;
    const int before = kernel.before();
    const int points = kernel.points();
    // The last `crossfade` frames of the loop fade into the frames before its start, which the
    // loop continues from once it wraps.
    const int64_t crossfade = looping ? reg->loopCrossfadeFrames : 0;
    const int64_t crossfadeFirst = loopEnd + 1 - crossfade;

    // Fast stretches: while every tap lies inside the played range, read the frames directly.
    // The last position whose taps need no wrapping (looping) or that is still played (not looping).
    const int64_t safeLast = looping ? std::min<int64_t>(loopEnd - kernel.after(), crossfadeFirst - 1) : end;
    int k = 0;
    while (k < count) {
        const int64_t i = positionIndex;
        // Once the loop has wrapped, the taps before the loop start come from the loop's end.
        const bool wrapTaps = looping && loopWrapped && crossfade == 0;
        const int64_t safeFirst = wrapTaps ? loopStart + before : std::numeric_limits<int64_t>::min();
        if (i <= safeLast && i >= safeFirst) {
            const int n = framesUpTo(safeLast, count - k);
            readStretch(kernel, ch0, stereo ? ch1 : nullptr, left + k, right + k, n);
            k += n;
        } else {
            // Near the loop seam or past the end: one frame at a time, wrapping the taps.
            if (!looping && i > end)
                break;
            const float t = fractionOf(positionFraction);
            float taps0[Kernel::kMaxPoints], taps1[Kernel::kMaxPoints];
            for (int m = 0; m < points; ++m) {
                int64_t j = i - before + m;
                if (looping && j > loopEnd)
                    j = loopStart + (j - loopEnd - 1) % loopLength;
                else if (wrapTaps && j < loopStart)
                    j = loopEnd - (loopStart - j - 1) % loopLength;
                taps0[m] = ch0[j];
                taps1[m] = ch1[j];
            }
            if (stereo)
                kernel.interpolate2(taps0 + before, taps1 + before, t, left[k], right[k]);
            else
                left[k] = kernel.interpolate(taps0 + before, t);
            // (A start offset past the loop end reads its first frames there, outside the crossfade.)
            if (crossfade > 0 && i >= crossfadeFirst && i <= loopEnd)
                crossfadeFrame(kernel, ch0, stereo ? ch1 : nullptr, i - loopLength, t,
                               (static_cast<double>(i - crossfadeFirst) + t) / static_cast<double>(crossfade), left[k],
                               right[k]);
            step();
            ++k;
        }
        if (looping && positionIndex > loopEnd) {
            positionIndex = loopStart + (positionIndex - loopStart) % loopLength;
            loopWrapped = true;
        }
    }
    return k;
}

// Mixes into one frame the same read `loopLength` frames earlier, before the loop start, with a
// raised-cosine weight over the crossfade's fraction x (0..1) whose gains sum to 1.
template <class Kernel>
void Voice::crossfadeFrame(const Kernel& kernel, const float* ch0, const float* ch1, int64_t index, float t, double x,
                           float& left, float& right) noexcept
{
    const float w = static_cast<float>(0.5 - 0.5 * std::cos(4.0 * kQuarterPi * std::min(x, 1.0)));
    if (ch1) {
        float l, r;
        kernel.interpolate2(ch0 + index, ch1 + index, t, l, r);
        left += w * (l - left);
        right += w * (r - right);
    } else {
        left += w * (kernel.interpolate(ch0 + index, t) - left);
    }
}

bool Voice::followsGlides() const noexcept
{
    return active && (fx.modulates() || reg->bendSmooth > 0.0f || reg->fx.mod.ampegDynamic);
}

void Voice::render(float* left, float* right, int count, const VoiceScratch& scratch, const MixParams& mix) noexcept
{
    if (!active || count <= 0)
        return;
    int blockFrame = mix.blockFrame;
    if (delayLeft > 0) {
        const int wait = std::min(delayLeft, count);
        delayLeft -= wait;
        left += wait;
        right += wait;
        count -= wait;
        blockFrame += wait;
        if (count == 0) {
            if (endsWithBlock && mix.endsBlock)
                kill();
            return;
        }
    }
    if (reg->fx.mod.ampegDynamic && !reg->ampeg.cc.empty() && !fading)
        envelope.update(reg->ampeg, noteVelocity, fxRate, fx.withNote(mix.control));
    // The bend glides from its value at the first frame to the one at the last: each stretch
    // plays at the bend of its middle, so the read position comes out where the glide puts it.
    // A stepped bend glides between its stepped ends, in steps.
    const float glideFrom = steppedBend(bendCentsOf(mix.bend.from)), glideTo = steppedBend(bendCentsOf(mix.bend.to));
    if (!fx.modulates() && reg->bendSmooth <= 0.0f) {
        const float bend = meanBend(glideFrom + (glideTo - glideFrom) * mix.bend.start,
                                    glideFrom + (glideTo - glideFrom) * mix.bend.end, glideFrom);
        if (bend != bendCents) {
            bendCents = bend;
            updateIncrement();
        }
        renderChunk(left, right, count, scratch, mix);
    } else {
        renderChunks(left, right, count, scratch, mix, glideFrom, glideTo, blockFrame);
    }
    if (endsWithBlock && mix.endsBlock)
        kill();
}

// Modulated voices move pitch, cutoff and gains once per short chunk; the pitch of a chunk is
// the mean of the pitches at its two ends.
void Voice::renderChunks(float* left, float* right, int count, const VoiceScratch& scratch, const MixParams& mix,
                         float glideFrom, float glideTo, int blockFrame) noexcept
{
    const float glideStep = (glideTo - glideFrom) * (mix.bend.end - mix.bend.start) / static_cast<float>(count);
    const float glideStart = glideFrom + (glideTo - glideFrom) * mix.bend.start;
    const bool smoothBend = reg->bendSmooth > 0.0f;
    for (int done = 0; done < count && active;) {
        const int n = std::min(count - done, VoiceFx::kChunk);
        const float end = fx.beginChunk(mix.control, n, blockFrame + done, mix.glides);
        modCents = 0.5f * (modEndCents + end) + fx.steppedPitchCorrection();
        modEndCents = end;
        const float glideEnd = glideStart + glideStep * static_cast<float>(done + n);
        const float bendAtEnd = reg->bendStep > 1.0f ? glideFrom + steppedBend(glideEnd - glideFrom) : glideEnd;
        if (smoothBend) {
            const float reached = bendSmoother.advance(bendAtEnd, n, blockFrame + done);
            bendCents = 0.5f * (bendEndCents + reached);
            bendEndCents = reached;
        } else {
            bendCents = meanBend(glideStart + glideStep * static_cast<float>(done),
                                 glideStart + glideStep * static_cast<float>(done + n), glideFrom);
        }
        updateIncrement();
        renderChunk(left + done, right + done, n, scratch, mix);
        done += n;
    }
}

void Voice::renderChunk(float* left, float* right, int count, const VoiceScratch& scratch, const MixParams& mix) noexcept
{
    const int produced = sinc ? readWith(SincKernel{*sinc}, scratch.left, scratch.right, count)
                              : readWith(HermiteKernel{}, scratch.left, scratch.right, count);
    fx.filter(scratch.left, data->channels() == 2 ? scratch.right : nullptr, produced);
    // A held sustain level with nothing else shaping the gain folds into the pan gains: no curve.
    const bool flat = envelope.holdsLevel() && !fx.modulates();
    const bool flexAmpeg = fx.replacesEnvelope();
    if (!flat) {
        // A flex envelope's level is in the chunk's gain; a voice pushed out plays its release
        // segments, as the reference engine does.
        if (flexAmpeg)
            std::fill_n(scratch.envelope, produced, 1.0f);
        else
            envelope.process(scratch.envelope, produced);
        fx.applyGain(scratch.envelope, produced);
    }

    // A stereo source narrower or wider than itself is balanced by pan before its width: pan
    // goes into the width pass, and the output gains keep position and level.
    const bool stereo = data->channels() == 2;
    const float width = stereo ? std::clamp(reg->width + fx.widthOffset(), -kMaxWidthPercent, kMaxWidthPercent) : 100.0f;
    const bool panApart = width != 100.0f;
    float targetLeft, targetRight, targetPan[2];
    targetGains(mix, panApart, targetLeft, targetRight, targetPan);
    if (!gainsSet || panApart != panInWidth) {
        // Width reaches or leaves 100 only through small steps: the change of pass is seamless.
        gainLeft = targetLeft;
        gainRight = targetRight;
        panGainsInWidth[0] = targetPan[0];
        panGainsInWidth[1] = targetPan[1];
        panInWidth = panApart;
        gainsSet = true;
    }
    // Controller changes reach the voice as a short ramp instead of a step.
    const bool steady = targetLeft == gainLeft && targetRight == gainRight;
    const int ramp = steady ? 0 : std::min(produced, kGainRampFrames);

    const float* env = scratch.envelope;

    // One pass per output channel: source, gain curve and pan gain (ramping) together.
    if (panApart) {
        const bool panSteady = targetPan[0] == panGainsInWidth[0] && targetPan[1] == panGainsInWidth[1];
        applyWidth(scratch.left, scratch.right, width / 100.0f, panGainsInWidth, targetPan,
                   panSteady ? 0 : std::min(produced, kGainRampFrames), produced);
        panGainsInWidth[0] = targetPan[0];
        panGainsInWidth[1] = targetPan[1];
    }
    const float* srcRight = stereo ? scratch.right : scratch.left;
    if (flat) {
        const float level = envelope.currentLevel();
        addScaled<false>(left, scratch.left, nullptr, gainLeft * level, targetLeft * level, ramp, produced);
        addScaled<false>(right, srcRight, nullptr, gainRight * level, targetRight * level, ramp, produced);
    } else {
        addScaled<true>(left, scratch.left, env, gainLeft, targetLeft, ramp, produced);
        addScaled<true>(right, srcRight, env, gainRight, targetRight, ramp, produced);
    }
    gainLeft = targetLeft;
    gainRight = targetRight;

    const bool ended = flexAmpeg ? fx.envelopeFinished() : envelope.finished();
    if (produced < count || ended)
        kill();
}

} // namespace plinth::engine
