#include "Voice.h"

#include "Interpolation.h"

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

// The kernels readWith() reads through; `s` points at the frame of the read position's
// integer part. 4-point Hermite (oversampling 1):
struct HermiteKernel {
    static constexpr int kMaxPoints = 4;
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

} // namespace

void Voice::start(const VoiceStart& s) noexcept
{
    reg = s.region;
    data = reg->data.get();
    active = true;
    released = false;
    fading = false;
    pedalHeld = false;
    noteKey = s.key;
    noteVelocity = s.velocity;
    startOrder = s.order;
    delayLeft = std::max(0, s.delayFrames);
    position = static_cast<double>(std::min(reg->offset + std::max<int64_t>(0, s.extraOffset), data->frames()));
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

    pitchCents = reg->pitchKeytrack * static_cast<float>(s.key - reg->pitchKeycenter) +
                 100.0f * static_cast<float>(reg->transpose) + reg->tune + fx.staticPitchCents();
    bendCents = s.bendCents;
    updateIncrement();
    envelope.start(reg->ampeg, s.velocity, s.sampleRate);
    baseGain = s.baseGain * std::pow(10.0f, fx.staticGainDb() / 20.0f);
    gainsSet = false;
    fadeLevel = 1.0f;
    fadeStep = 0.0f;
}

void Voice::release() noexcept
{
    if (!active || released)
        return;
    released = true;
    pedalHeld = false;
    envelope.release();
    fx.release();
}

void Voice::fadeOut(int frames) noexcept
{
    if (!active)
        return;
    fading = true;
    fadeStep = fadeLevel / static_cast<float>(std::max(1, frames));
}

void Voice::kill() noexcept
{
    active = false;
    fading = false;
    pedalHeld = false;
    reg = nullptr;
    data = nullptr;
}

void Voice::setBend(float cents) noexcept
{
    bendCents = cents;
    updateIncrement();
}

void Voice::updateIncrement() noexcept
{
    increment = std::exp2(static_cast<double>(pitchCents + bendCents + modCents) / 1200.0) * rateRatio;
    if (!(increment <= kMaxIncrement))
        increment = kMaxIncrement;
}

void Voice::targetGains(const MixParams& mix, float& left, float& right) const noexcept
{
    const float gain = baseGain * mix.gain;
    const float pan = (reg->pan + mix.panOffset + fx.panOffset()) / 100.0f;
    panGains(pan, left, right);
    if (data->channels() == 2) {
        float posLeft, posRight;
        panGains(reg->position / 100.0f, posLeft, posRight);
        left *= posLeft;
        right *= posRight;
    }
    left *= gain;
    right *= gain;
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
    const bool looping = mode == LoopMode::LoopContinuous || (mode == LoopMode::LoopSustain && !released);
    const int64_t loopStart = reg->loopStart;
    const int64_t loopEnd = reg->loopEnd;
    const int64_t loopLength = loopEnd - loopStart + 1;
    const int64_t end = reg->end;
    const int before = kernel.before();
    const int points = kernel.points();

    // Fast stretches: while every tap lies inside the played range, read the frames directly.
    // The last position whose taps need no wrapping (looping) or that is still played (not looping).
    const int64_t safeLast = looping ? loopEnd - kernel.after() : end;
    int k = 0;
    while (k < count) {
        const int64_t first = static_cast<int64_t>(position);
        // Once the loop has wrapped, the taps before the loop start come from the loop's end.
        const int64_t safeFirst = (looping && loopWrapped) ? loopStart + before : std::numeric_limits<int64_t>::min();
        if (first <= safeLast && first >= safeFirst) {
            const double room = static_cast<double>(safeLast + 1) - position;
            const int n = static_cast<int>(std::min<double>(count - k, std::ceil(room / increment)));
            double pos = position;
            for (int j = 0; j < n; ++j, ++k) {
                const int64_t i = static_cast<int64_t>(pos);
                const float t = static_cast<float>(pos - static_cast<double>(i));
                if (stereo)
                    kernel.interpolate2(ch0 + i, ch1 + i, t, left[k], right[k]);
                else
                    left[k] = kernel.interpolate(ch0 + i, t);
                pos += increment;
            }
            position = pos;
        } else {
            // Near the loop seam or past the end: one frame at a time, wrapping the taps.
            const int64_t i = first;
            if (!looping && i > end)
                break;
            const float t = static_cast<float>(position - static_cast<double>(i));
            float taps0[Kernel::kMaxPoints], taps1[Kernel::kMaxPoints];
            for (int m = 0; m < points; ++m) {
                int64_t j = i - before + m;
                if (looping && j > loopEnd)
                    j = loopStart + (j - loopEnd - 1) % loopLength;
                else if (looping && loopWrapped && j < loopStart)
                    j = loopEnd - (loopStart - j - 1) % loopLength;
                taps0[m] = ch0[j];
                taps1[m] = ch1[j];
            }
            if (stereo)
                kernel.interpolate2(taps0 + before, taps1 + before, t, left[k], right[k]);
            else
                left[k] = kernel.interpolate(taps0 + before, t);
            position += increment;
            ++k;
        }
        if (looping && position >= static_cast<double>(loopEnd + 1)) {
            position = static_cast<double>(loopStart) +
                       std::fmod(position - static_cast<double>(loopStart), static_cast<double>(loopLength));
            loopWrapped = true;
        }
    }
    return k;
}

void Voice::render(float* left, float* right, int count, const VoiceScratch& scratch, const MixParams& mix) noexcept
{
    if (!active || count <= 0)
        return;
    if (delayLeft > 0) {
        const int wait = std::min(delayLeft, count);
        delayLeft -= wait;
        if (released && !fading) {
            kill(); // released before it began to sound
            return;
        }
        left += wait;
        right += wait;
        count -= wait;
        if (count == 0)
            return;
    }
    if (!fx.modulates()) {
        renderChunk(left, right, count, scratch, mix);
        return;
    }
    // Modulated voices move pitch, cutoff and gains once per short chunk.
    for (int done = 0; done < count && active;) {
        const int n = std::min(count - done, VoiceFx::kChunk);
        modCents = fx.beginChunk(mix.control, n);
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
    envelope.process(scratch.envelope, produced);
    fx.applyGain(scratch.envelope, produced);

    float targetLeft, targetRight;
    targetGains(mix, targetLeft, targetRight);
    if (!gainsSet) {
        gainLeft = targetLeft;
        gainRight = targetRight;
        gainsSet = true;
    }
    // Controller changes reach the voice as a short ramp instead of a step.
    const int ramp = std::min(produced, kGainRampFrames);
    const float stepLeft = ramp > 0 ? (targetLeft - gainLeft) / static_cast<float>(ramp) : 0.0f;
    const float stepRight = ramp > 0 ? (targetRight - gainRight) / static_cast<float>(ramp) : 0.0f;

    float* env = scratch.envelope;
    if (fading) {
        for (int k = 0; k < produced; ++k) {
            fadeLevel = std::max(0.0f, fadeLevel - fadeStep);
            env[k] *= fadeLevel;
        }
    }

    // Locals, so the loops do not store the gains back on every frame.
    float gl = gainLeft, gr = gainRight;
    const float* srcLeft = scratch.left;
    const float* srcRight = scratch.right;
    if (data->channels() == 2) {
        const float width = reg->width / 100.0f;
        for (int k = 0; k < produced; ++k) {
            if (k < ramp) {
                gl += stepLeft;
                gr += stepRight;
            }
            const float mid = 0.5f * (srcLeft[k] + srcRight[k]);
            const float side = 0.5f * (srcLeft[k] - srcRight[k]) * width;
            left[k] += (mid + side) * gl * env[k];
            right[k] += (mid - side) * gr * env[k];
        }
    } else {
        for (int k = 0; k < produced; ++k) {
            if (k < ramp) {
                gl += stepLeft;
                gr += stepRight;
            }
            const float s = srcLeft[k] * env[k];
            left[k] += s * gl;
            right[k] += s * gr;
        }
    }
    gainLeft = targetLeft;
    gainRight = targetRight;

    if (produced < count || envelope.finished() || (fading && fadeLevel <= 0.0f))
        kill();
}

} // namespace plinth::engine
