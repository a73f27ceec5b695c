/*
 * Produces an envelope's levels frame by frame as a state machine. start() turns the region's
 * parameters into frame counts and per-frame multipliers, and process() walks the stages, carrying
 * on within one call when a stage runs out. The decay and release stages each have a Fall that
 * tracks the level; `level` is brought up to date before process() returns, because release() and
 * releaseOver() begin their fall from it.
 */
#include "Envelope.h"

#include <algorithm>
#include <cmath>

namespace plinth::engine {

// The result multiplies the level once a frame: 1 s at 48000 Hz gives exp(-9 / 48000), about
// 0.99981. A time of 0 gives 0, which the callers treat as an immediate end of the stage. From
// full level a release reaches kSilence slightly after its nominal time, at about 9.21 / 9 of it.
float Envelope::multiplierFor(float seconds, float sampleRate) noexcept
{
    // About -78 dB over the stage time, the rate at which the reference engine falls.
    return seconds > 0 ? std::exp(-9.0f / (seconds * sampleRate)) : 0.0f;
}

void Envelope::start(const EnvelopeParams& p, int velocity, float sampleRate, const ControlState* control) noexcept
{
    const float v = static_cast<float>(velocity) / 127.0f;
    const bool controlled = control && !p.cc.empty();
    auto cc = [&](const std::vector<CcAmount>& list) { return controlled ? ccSum(list, *control) : 0.0f; };
    // Stage times stay within 0..100 s, so every frame count fits and every release ends.
    auto time = [&](float base, float vel2, const std::vector<CcAmount>& list) {
        return std::clamp(base + vel2 * v + cc(list), 0.0f, 100.0f);
    };
    auto frames = [sampleRate](float seconds) { return static_cast<int>(std::lround(seconds * sampleRate)); };

    delayLeft = frames(time(p.delay, p.vel2delay, p.cc.delay));
    attackLeft = frames(time(p.attack, p.vel2attack, p.cc.attack));
    holdLeft = frames(time(p.hold, p.vel2hold, p.cc.hold));
    decayMul = multiplierFor(time(p.decay, p.vel2decay, p.cc.decay), sampleRate);
    // Levels are percentages until here: a sustain of 50 with a vel2sustain of 20 gives 70 at
    // velocity 127, stored as 0.7.
    sustainLevel = std::clamp(p.sustain + p.vel2sustain * v + cc(p.cc.sustain), 0.0f, 100.0f) / 100.0f;
    releaseMul = multiplierFor(time(p.release, p.vel2release, p.cc.release), sampleRate);
    decay.prepare(decayMul);
    fall.prepare(releaseMul);
    startLevel = std::clamp(p.start + cc(p.cc.start), 0.0f, 100.0f) / 100.0f;
    // The attack rises at the rate of a full 0-to-1 attack, from the start level: a higher start
    // reaches the top sooner.
    attackStep = attackLeft > 0 ? 1.0f / static_cast<float>(attackLeft) : 0.0f;
    // The step must be taken from the full length before this shortens it: 100 frames from a start
    // level of 0.5 keep a step of 0.01 and leave 50 frames. Rounding up may overshoot the top,
    // which process() caps at 1.
    attackLeft = static_cast<int>(std::ceil((1.0f - startLevel) * static_cast<float>(attackLeft)));
    level = 0;
    // The stage stays Delay until process() runs, even with no delay, so a release before the
    // first process() call ends the envelope at once.
    stage = Stage::Delay;
}

// Changes only the powers. A fall already under way needs begin() afterwards, or its current()
// would apply the new rate to the frames already passed.
void Envelope::Fall::prepare(float mul) noexcept
{
    powers[0] = 1.0f;
    for (int j = 1; j <= kGroup; ++j)
        powers[j] = powers[j - 1] * mul;
}

void Envelope::Fall::step() noexcept
{
    // Folding the finished group into groupLevel keeps phase within 0..7 and performs the same
    // multiplication as writeGroups(), so both paths give the same levels.
    if (++phase == kGroup) {
        groupLevel *= powers[kGroup];
        phase = 0;
    }
}

int Envelope::Fall::writeGroups(float* out, int count, float above, float notBelow) noexcept
{
    int i = 0;
    // In the middle of a group nothing is written; process() steps single frames until the next
    // group starts.
    if (phase != 0)
        return 0;
    // The multiplier never exceeds 1, so the levels only fall and checking the group's last one
    // covers the other seven. The group in which a limit is crossed is left to the single-frame
    // loop, which finds the exact frame.
    while (count - i >= kGroup && groupLevel * powers[kGroup - 1] > above && groupLevel * powers[kGroup] >= notBelow) {
        const float g = groupLevel;
        for (int j = 0; j < kGroup; ++j)
            out[i + j] = g * powers[j];
        i += kGroup;
        groupLevel = g * powers[kGroup];
    }
    return i;
}

void Envelope::update(const EnvelopeParams& p, int velocity, float sampleRate, const ControlState& control) noexcept
{
    if (stage == Stage::Done)
        return;
    const float v = static_cast<float>(velocity) / 127.0f;
    auto time = [&](float base, float vel2, const std::vector<CcAmount>& list) {
        return std::clamp(base + vel2 * v + ccSum(list, control), 0.0f, 100.0f);
    };
    const float newDecay = multiplierFor(time(p.decay, p.vel2decay, p.cc.decay), sampleRate);
    const float newRelease = multiplierFor(time(p.release, p.vel2release, p.cc.release), sampleRate);
    // An unchanged rate leaves the fall and its phase alone.
    if (newDecay != decayMul) {
        decayMul = newDecay;
        // The level must be read with the old powers, before prepare() overwrites them; the fall
        // then goes on from it without a jump. Before the decay stage this value has no effect,
        // since process() calls begin() again on entering it.
        const float from = decay.current();
        decay.prepare(decayMul);
        decay.begin(from);
    }
    if (newRelease != releaseMul) {
        releaseMul = newRelease;
        const float from = fall.current();
        fall.prepare(releaseMul);
        fall.begin(from);
    }
}

void Envelope::release() noexcept
{
    if (stage == Stage::Done || stage == Stage::Release)
        return;
    // With no release time there is nothing to fall through, and during the delay the attack has
    // not begun, so both go straight to Done.
    stage = (stage == Stage::Delay || releaseMul == 0.0f) ? Stage::Done : Stage::Release;
    if (stage == Stage::Done)
        level = 0;
    else
        fall.begin(level);
}

void Envelope::releaseOver(float seconds, float sampleRate) noexcept
{
    if (stage == Stage::Done)
        return;
    releaseMul = multiplierFor(std::max(seconds, 0.0f), sampleRate);
    fall.prepare(releaseMul);
    // Unlike release(), this also acts on an envelope already releasing, which then falls from its
    // present level at the new rate.
    if (stage == Stage::Delay || releaseMul == 0.0f) {
        stage = Stage::Done;
        level = 0;
        return;
    }
    stage = Stage::Release;
    fall.begin(level);
}

void Envelope::process(float* out, int count) noexcept
{
    int i = 0;
    // Each pass either writes frames or changes the stage, so stages of zero length take no
    // frames: with no delay, attack or hold, the first frame already belongs to the decay.
    while (i < count) {
        switch (stage) {
        case Stage::Delay:
            if (delayLeft > 0) {
                // The start level holds through the delay.
                int n = std::min(delayLeft, count - i);
                std::fill(out + i, out + i + n, startLevel);
                delayLeft -= n;
                i += n;
                break;
            }
            level = startLevel;
            stage = Stage::Attack;
            break;
        case Stage::Attack:
            if (attackLeft > 0) {
                int n = std::min(attackLeft, count - i);
                // Each frame of the attack already carries its step: the last one reaches the top.
                for (int k = 0; k < n; ++k) {
                    level = std::min(1.0f, level + attackStep);
                    out[i++] = level;
                }
                attackLeft -= n;
                break;
            }
            // Sets the top exactly, for an attack of zero frames and for one whose added steps
            // round to just under 1.
            level = 1.0f;
            stage = Stage::Hold;
            break;
        case Stage::Hold:
            if (holdLeft > 0) {
                int n = std::min(holdLeft, count - i);
                std::fill(out + i, out + i + n, 1.0f);
                holdLeft -= n;
                i += n;
                break;
            }
            stage = Stage::Decay;
            decay.begin(level);
            break;
        case Stage::Decay: {
            // Below the sustain level the stage ends; a sustain of silence ends the voice there.
            const bool toSilence = sustainLevel < kSilence;
            i += decay.writeGroups(out + i, count - i, sustainLevel, toSilence ? kSilence : 0.0f);
            while (i < count) {
                level = decay.current();
                // A sustain of 100 leaves here at once, as does a decay time of 0, whose first
                // frame is then already at the sustain level.
                if (level <= sustainLevel || decayMul == 0.0f) {
                    level = sustainLevel;
                    stage = Stage::Sustain;
                    break;
                }
                out[i++] = level;
                decay.step();
                level = decay.current();
                if (toSilence && level < kSilence) {
                    level = 0;
                    stage = Stage::Done;
                    break;
                }
                i += decay.writeGroups(out + i, count - i, sustainLevel, toSilence ? kSilence : 0.0f);
            }
            // The other ways out of the loop have set their own level, which the fall's value must
            // not overwrite.
            if (stage == Stage::Decay)
                level = decay.current();
            break;
        }
        case Stage::Sustain:
            // A decay time of 0 with a sustain of 0 arrives here without passing the silence check
            // in the decay loop.
            if (sustainLevel < kSilence) {
                level = 0;
                stage = Stage::Done;
                break;
            }
            std::fill(out + i, out + count, level);
            i = count;
            break;
        case Stage::Release:
            // The limit of -1 lies below any level, so only silence stops the groups.
            i += fall.writeGroups(out + i, count - i, -1.0f, kSilence);
            while (i < count) {
                // Writing before stepping makes the release begin at the level it was given, and
                // gives even an almost silent one a frame before Done fills the rest with zeros.
                out[i++] = fall.current();
                fall.step();
                if (fall.current() < kSilence) {
                    level = 0;
                    stage = Stage::Done;
                    break;
                }
                i += fall.writeGroups(out + i, count - i, -1.0f, kSilence);
            }
            if (stage == Stage::Release)
                level = fall.current();
            break;
        case Stage::Done:
            std::fill(out + i, out + count, 0.0f);
            i = count;
            break;
        }
    }
}

} // namespace plinth::engine
