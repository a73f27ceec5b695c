// Controller sources as the voices read them: CC values, the extended numbers from 128 up, curves.
#pragma once

#include "Curve.h"
#include "Random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace plinth::engine {

// Extended controller numbers. 128-130 follow the performance (shared by every voice); 131-141
// describe the note that started a voice and hold for that voice's life.
constexpr int kCcPitchBend = 128;          // -1..1
constexpr int kCcChannelAftertouch = 129;  // 0..1
constexpr int kCcPolyAftertouch = 130;     // 0..1
constexpr int kCcNoteOnVelocity = 131;     // 0..1
constexpr int kCcNoteOffVelocity = 132;    // 0..1, release-triggered voices only
constexpr int kCcKeyNumber = 133;          // key / 127
constexpr int kCcKeyGate = 134;            // 1 when another key was already down
constexpr int kCcRandomUnipolar = 135;     // 0..1, drawn at each note-on
constexpr int kCcRandomBipolar = 136;      // -1..1, drawn at each note-on
constexpr int kCcAlternate = 137;          // 0 and 1 in turn, one note-on after another
constexpr int kCcKeyDelta = 140;           // semitones from the previous note-on's key
constexpr int kCcKeyDeltaAbsolute = 141;
constexpr int kFirstNoteCc = kCcNoteOnVelocity;
constexpr int kNoteCcCount = kCcKeyDeltaAbsolute - kFirstNoteCc + 1;

// A pitch-wheel value (-8192..8191) as -1..1: 8191 bends fully up, -8191 and -8192 fully down.
inline float normalizedBend(int value) noexcept
{
    return std::clamp(static_cast<float>(value) / 8191.0f, -1.0f, 1.0f);
}

// One controller's contribution to a target: `amount` (in the target's unit) times the
// controller's value through curve `curve`.
struct CcAmount {
    int cc = 0;
    float amount = 0;
    int curve = 0;
    float smooth = 0; // `_smoothccN`: ms of glide toward each new value
    float step = 0;   // `_stepccN`: the contribution moves in whole steps of this size (positive amounts)
    int slot = -1;    // the voice smoother that glides it, -1 for none (set at load)
};

// Controller values a voice reads: `cc` holds kNumControllers values (0..1, bipolar ones -1..1),
// `note` the kNoteCcCount values of the note (131-141), `curves` the instrument's curves (null:
// every curve is linear). Borrowed for one call.
struct ControlState {
    const float* cc = nullptr;
    float aftertouch = 0;  // channel pressure, 0..1
    const float* note = nullptr;
    const CurveSet* curves = nullptr;
};

// The step a controller window (loccN/hiccN, on_loccN/on_hiccN) compares: the value (0..1, bend
// -1..1) in steps of 1/127, rounded down, as the reference engine compares it; the margin keeps
// v/127 from falling a step short.
inline int windowValue(float v) noexcept { return static_cast<int>(std::floor(v * 127.0f + 1e-3f)); }

inline float controllerValue(const ControlState& s, int cc) noexcept
{
    if (s.note && cc >= kFirstNoteCc && cc < kFirstNoteCc + kNoteCcCount) return s.note[cc - kFirstNoteCc];
    return s.cc ? s.cc[cc] : 0.0f;
}

// The controller's value through the amount's curve. Values pass unchanged through the linear
// curve 0, so bipolar and unbounded sources (bend, key delta) keep their sign and size.
inline float curvedValue(const ControlState& s, const CcAmount& c, float v) noexcept
{
    if (!s.curves || s.curves->isIdentity(c.curve)) return v;
    return s.curves->get(c.curve).eval(v);
}

inline float curvedValue(const ControlState& s, const CcAmount& c) noexcept
{
    return curvedValue(s, c, controllerValue(s, c.cc));
}

// One controller's contribution to its target: amount times the curved value, in whole steps
// when it has a step (the reference engine steps positive amounts only).
inline float ccContribution(const ControlState& s, const CcAmount& c) noexcept
{
    const float v = c.amount * curvedValue(s, c);
    return c.step > 0 && c.amount > 0 ? std::floor(v / c.step) * c.step : v;
}

// The mean of a value moving linearly from v0 to v1 and taken in whole steps of `step` (> 0):
// rounded down, or toward 0 when `towardZero`.
inline float steppedMean(float v0, float v1, float step, bool towardZero) noexcept
{
    // An antiderivative of the stepped value: the steps below x, then the part step above them.
    auto integral = [step, towardZero](float x) {
        const float v = towardZero ? std::fabs(x) : x;
        const float n = std::floor(v / step);
        return step * step * n * (n - 1.0f) * 0.5f + n * step * (v - n * step);
    };
    auto stepped = [step, towardZero](float x) { return (towardZero ? std::trunc(x / step) : std::floor(x / step)) * step; };
    if (std::fabs(v1 - v0) < 1e-3f * step)
        return stepped(0.5f * (v0 + v1));
    return (integral(v1) - integral(v0)) / (v1 - v0);
}

inline float ccSum(const std::vector<CcAmount>& list, const ControlState& s) noexcept
{
    float sum = 0;
    for (const CcAmount& c : list) sum += ccContribution(s, c);
    return sum;
}

// The depth of a modulation source on one target (an LFO's or a flex envelope's), with the
// controller forms that add to it. Part of its region's parameters: built at load, then read-only.
struct ModDepth {
    float depth = 0;
    std::vector<CcAmount> cc;
    bool used() const noexcept { return depth != 0 || !cc.empty(); }
    float sum(const ControlState& control) const noexcept { return depth + ccSum(cc, control); }
};

// Audio thread; owned by the synth. The values of controllers 131-141 for the note event being
// handled: set at each note-on (and at a note-off, for the release regions it starts), then
// copied by every voice that event starts.
class NoteSources {
public:
    // Before the note-on's regions start; `otherKeysDown`: some other key is held.
    void noteOn(int key, int velocity, bool otherKeysDown, Random& random) noexcept
    {
        set(kCcNoteOnVelocity, static_cast<float>(velocity) / 127.0f);
        set(kCcNoteOffVelocity, 0.0f);
        set(kCcKeyNumber, static_cast<float>(key) / 127.0f);
        set(kCcKeyGate, otherKeysDown ? 1.0f : 0.0f);
        set(kCcRandomUnipolar, random.uniform());
        set(kCcRandomBipolar, 2.0f * random.uniform() - 1.0f);
        set(kCcAlternate, alternate_);
        alternate_ = 1.0f - alternate_;
        const int delta = lastKey_ >= 0 ? key - lastKey_ : 0;
        set(kCcKeyDelta, static_cast<float>(delta));
        set(kCcKeyDeltaAbsolute, static_cast<float>(std::abs(delta)));
        lastKey_ = key;
    }
    // Before the release regions of a note-off start: the note's own key and velocities.
    void noteOff(int key, int onVelocity, int offVelocity) noexcept
    {
        set(kCcNoteOnVelocity, static_cast<float>(onVelocity) / 127.0f);
        set(kCcNoteOffVelocity, static_cast<float>(offVelocity) / 127.0f);
        set(kCcKeyNumber, static_cast<float>(key) / 127.0f);
    }
    const float* values() const noexcept { return values_.data(); }
    // Writes the values into a kNumControllers array, for readers that see only controllers.
    void copyTo(float* cc) const noexcept { std::copy(values_.begin(), values_.end(), cc + kFirstNoteCc); }

private:
    void set(int cc, float v) noexcept { values_[static_cast<size_t>(cc - kFirstNoteCc)] = v; }
    std::array<float, kNoteCcCount> values_{};
    float alternate_ = 0.0f;
    int lastKey_ = -1;
};

}  // namespace plinth::engine
