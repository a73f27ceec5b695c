/*
 * Turns eg-numbered opcodes into envelope settings, then plays such an envelope as a chain of
 * segments, each gliding from the level reached so far to the level of its point.
 * applyFlexEgOpcode collects the opcodes in whatever order they come, and finalizeFlexEgs then
 * prunes what has no effect. During playback start enters point 0, and each advance moves on by a
 * block of frames, using enter to change segment and takeSegment to read a segment's target, shape
 * and length. FlexEnvelope keeps a pointer to its settings, so these must stay in place while it
 * runs.
 */
#include "FlexEnvelope.h"

#include "OpcodeValues.h"
#include "RegionFx.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace plinth::engine {
namespace {

// Limits the opcode's own value and, in timeOf, its sum with the controllers, so several large
// amounts cannot add up to a longer segment.
constexpr float kMaxTime = 100.0f; // seconds a segment may last

float floatIn(const std::string& value, float lo, float hi) { return std::clamp(parseFloatValue(value, 0.0f), lo, hi); }

// `prefix` followed by digits and then nothing, or `_` and more (rest, without the `_`).
bool splitIndexed(std::string_view name, std::string_view prefix, int& number, std::string_view& rest)
{
    // With the prefix "time", the name "time3_oncc12" gives number 3 and rest "oncc12", "time3"
    // gives an empty rest, and "time" alone fails for want of a digit.
    if (name.substr(0, prefix.size()) != prefix) return false;
    size_t i = prefix.size();
    number = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) {
        // The cap keeps a long run of digits from overflowing int; it still consumes them all.
        number = std::min(number * 10 + (name[i++] - '0'), 1 << 20);
    }
    if (i == prefix.size()) return false;
    if (i == name.size()) {
        rest = {};
        return true;
    }
    if (name[i] != '_') return false;
    rest = name.substr(i + 1);
    return true;
}

// A target's depth (rest empty) or one of its controller forms (`onccN`, `ccN`, `curveccN`).
bool applyTarget(FlexEgParams::Target& t, std::string_view rest, const std::string& value, float limit)
{
    if (rest.empty()) {
        t.depth = floatIn(value, -limit, limit);
        return true;
    }
    return applyCcTarget(rest, value, {"oncc", "cc"}, {"curvecc"}, t.cc, -limit, limit);
}

// `curveccN`
bool isCurveForm(std::string_view rest)
{
    int cc = 0;
    return splitNumberSuffix(rest, "curvecc", cc);
}

// `onccN` or `ccN`
bool isCcForm(std::string_view rest)
{
    int cc = 0;
    return splitNumberSuffix(rest, "oncc", cc) || splitNumberSuffix(rest, "cc", cc);
}

bool applyPoint(FlexEgParams& eg, std::string_view kind, int index, std::string_view rest, const std::string& value)
{
    // Must come before the resize below: the index comes from the opcode name and can be as large
    // as 1 << 20.
    if (index >= FlexEgParams::kMaxPoints) return true; // known, beyond what a voice runs
    if (kind == "shape" && !rest.empty()) return isCcForm(rest); // shape controllers: not played
    // Opcodes may name points out of order: if point 3 comes first, points 0 to 2 are created with
    // defaults and filled in by later opcodes.
    if (static_cast<int>(eg.points.size()) <= index) eg.points.resize(static_cast<size_t>(index) + 1);
    FlexEgPoint& p = eg.points[static_cast<size_t>(index)];
    // Times and levels take their controllers linearly: curves given for them are not played.
    if (kind == "time") {
        // The controller call stores its amount; a curve form only makes the result true, so the
        // opcode counts as known though nothing is kept.
        if (rest.empty()) p.time = floatIn(value, 0.0f, kMaxTime);
        else return applyCcTarget(rest, value, {"oncc", "cc"}, {}, p.timeCc, -kMaxTime, kMaxTime) || isCurveForm(rest);
    } else if (kind == "level") {
        if (rest.empty()) p.level = floatIn(value, -1.0f, 1.0f);
        else return applyCcTarget(rest, value, {"oncc", "cc"}, {}, p.levelCc, -2.0f, 2.0f) || isCurveForm(rest);
    } else {
        p.shape = floatIn(value, -100.0f, 100.0f);
    }
    return true;
}

void setLfoRate(std::vector<FlexEgParams::LfoRate>& rates, int lfo, float hz)
{
    // One entry per LFO: a repeated opcode replaces the earlier rate.
    for (FlexEgParams::LfoRate& r : rates)
        if (r.lfo == lfo) {
            r.hz = hz;
            return;
        }
    rates.push_back({lfo, hz});
}

bool applyEg(FlexEgParams& eg, std::string_view rest, const std::string& value)
{
    struct Named {
        std::string_view name;
        FlexEgParams::Target FlexEgParams::*target;
        float limit;
    };
    static constexpr Named kTargets[] = {
        {"amplitude", &FlexEgParams::amplitude, 10000.0f}, {"volume", &FlexEgParams::volume, 144.0f},
        {"pan", &FlexEgParams::pan, 200.0f},               {"width", &FlexEgParams::width, 200.0f},
        {"pitch", &FlexEgParams::pitch, 9600.0f},          {"cutoff", &FlexEgParams::cutoff, 9600.0f},
        {"resonance", &FlexEgParams::resonance, 40.0f},    {"cutoff2", &FlexEgParams::cutoff2, 9600.0f},
        {"resonance2", &FlexEgParams::resonance2, 40.0f},
    };
    int n = 0;
    std::string_view after;
    if (rest == "sustain") eg.sustain = std::clamp(parseIntValue(value, 0), 0, FlexEgParams::kMaxPoints);
    else if (rest == "dynamic") eg.dynamic = parseIntValue(value, 0) != 0;
    else if (rest == "ampeg") eg.ampeg = parseIntValue(value, 0) != 0;
    else if (splitIndexed(rest, "freq_lfo", n, after)) {
        if (after.empty()) setLfoRate(eg.lfoRates, n, floatIn(value, -100.0f, 100.0f)); // controller forms: not played
    }
    // Parsed and not played: looping, the point count, LFO depth and EQ targets.
    else if (rest == "loop" || rest == "loop_count" || rest == "points") {}
    else if (splitIndexed(rest, "depth_lfo", n, after) || splitIndexed(rest, "depthadd_lfo", n, after) ||
             rest.substr(0, 2) == "eq") {}
    else if (splitIndexed(rest, "time", n, after)) return applyPoint(eg, "time", n, after, value);
    else if (splitIndexed(rest, "level", n, after)) return applyPoint(eg, "level", n, after, value);
    else if (splitIndexed(rest, "shape", n, after)) return applyPoint(eg, "shape", n, after, value);
    else {
        for (const Named& t : kTargets) {
            // A prefix match alone is not enough: "cutoff2" also starts with "cutoff", but its
            // tail "2" is neither empty nor led by `_`, so the search goes on to the "cutoff2"
            // entry.
            if (rest.substr(0, t.name.size()) != t.name) continue;
            const std::string_view tail = rest.substr(t.name.size());
            if (tail.empty()) return applyTarget(eg.*t.target, tail, value, t.limit);
            if (tail[0] == '_') return applyTarget(eg.*t.target, tail.substr(1), value, t.limit);
        }
        return false;
    }
    return true;
}

void dropEmpty(std::vector<CcAmount>& list)
{
    // This matters for the result as well as the cost: Target::product multiplies its controllers,
    // so a single amount of 0 left in the list would silence the target.
    list.erase(std::remove_if(list.begin(), list.end(), [](const CcAmount& c) { return c.amount == 0.0f; }), list.end());
}

} // namespace

float FlexEgParams::Target::product(const ControlState& control) const noexcept
{
    // Depth and controllers multiply rather than add: depth 100 with one controller of amount 50
    // whose curved value is 0.5 gives 1 * 0.5 * 0.5 = 0.25. A depth of 0 gives 0 whatever the
    // controllers do.
    float factor = depth / 100.0f;
    for (const CcAmount& c : cc) factor *= c.amount / 100.0f * curvedValue(control, c);
    return factor;
}

float FlexEgParams::timeOf(int i, const ControlState& control) const noexcept
{
    const FlexEgPoint& p = points[static_cast<size_t>(i)];
    // Negative controller amounts can pull the time down to 0, which makes enter jump straight to
    // the point's level. The caller must pass an index inside `points`.
    return std::clamp(p.time + ccSum(p.timeCc, control), 0.0f, kMaxTime);
}

float FlexEgParams::levelOf(int i, const ControlState& control) const noexcept
{
    const FlexEgPoint& p = points[static_cast<size_t>(i)];
    return std::clamp(p.level + ccSum(p.levelCc, control), -1.0f, 1.0f);
}

bool applyFlexEgOpcode(std::vector<FlexEgParams>& egs, int maxEnvelopes, std::string_view name, const std::string& value)
{
    int number = 0;
    std::string_view rest;
    if (!splitNumberedName(name, "eg", number, rest)) return false;
    auto it = std::find_if(egs.begin(), egs.end(), [number](const FlexEgParams& e) { return e.number == number; });
    if (it == egs.end()) {
        // Tries the opcode on a throwaway envelope first, so an unknown name is refused without
        // adding an envelope to the list.
        FlexEgParams probe;
        if (!applyEg(probe, rest, value)) return false;
        if (static_cast<int>(egs.size()) >= maxEnvelopes) return true; // known, beyond what a voice runs
        it = egs.insert(egs.end(), FlexEgParams{});
        it->number = number;
        // Point 0 exists from the start, even if the opcodes set only later points or none.
        it->points.resize(1);
    }
    return applyEg(*it, rest, value);
}

void finalizeFlexEgs(std::vector<FlexEgParams>& egs, bool& ampeg)
{
    for (FlexEgParams& eg : egs) {
        for (auto* t : {&eg.amplitude, &eg.volume, &eg.pan, &eg.width, &eg.pitch, &eg.cutoff, &eg.resonance, &eg.cutoff2,
                        &eg.resonance2})
            dropEmpty(t->cc);
        eg.lfoRates.erase(std::remove_if(eg.lfoRates.begin(), eg.lfoRates.end(),
                                         [](const FlexEgParams::LfoRate& r) { return r.hz == 0.0f; }),
                          eg.lfoRates.end());
        for (FlexEgPoint& p : eg.points) {
            dropEmpty(p.timeCc);
            dropEmpty(p.levelCc);
        }
    }
    // Runs after the pruning above, so used() judges the settings that remain, and before `ampeg`
    // is worked out, so a removed envelope cannot set it.
    egs.erase(std::remove_if(egs.begin(), egs.end(), [](const FlexEgParams& e) { return !e.used(); }), egs.end());
    ampeg = std::any_of(egs.begin(), egs.end(), [](const FlexEgParams& e) { return e.ampeg; });
}

void FlexEnvelope::start(const FlexEgParams& params, const ControlState& control) noexcept
{
    params_ = &params;
    value_ = 0.0f;
    released_ = releasePending_ = done_ = false;
    enter(0, control);
}

void FlexEnvelope::takeSegment(const ControlState& control) noexcept
{
    to_ = params_->levelOf(point_, control);
    shape_ = params_->points[static_cast<size_t>(point_)].shape;
    // Rounds to the nearest frame: 0.01 s at 48000 Hz is 480 frames, while anything under half a
    // frame becomes 0 and is treated as a jump. `pos_` and `from_` are left alone, so advance can
    // call this in mid-segment.
    length_ = static_cast<int64_t>(static_cast<double>(params_->timeOf(point_, control)) * sampleRate_ + 0.5);
}

void FlexEnvelope::enter(int i, const ControlState& control) noexcept
{
    const int count = static_cast<int>(params_->points.size());
    // Passes through zero-length segments without using any frames, each handing its level to the
    // next as the starting value. Stops at the first segment that lasts, at the sustain point
    // unless released, or past the last point, where the envelope is done.
    for (;; ++i) {
        point_ = i;
        holding_ = false;
        if (i >= count) {
            done_ = true;
            return;
        }
        from_ = value_;
        pos_ = 0;
        takeSegment(control);
        if (length_ > 0) return;
        value_ = to_;
        if (!released_ && i == params_->sustain) {
            holding_ = true;
            return;
        }
    }
}

float FlexEnvelope::curveAt(double x) const noexcept
{
    // Positive shapes start slowly (x^(1+s)), negative ones start fast and slow down at the end.
    if (shape_ > 0.0f) return static_cast<float>(std::pow(x, 1.0 + shape_));
    // Both forms run from 0 at x = 0 to 1 at x = 1, so the shape never moves the end points. At x
    // = 0.5, shape 1 gives 0.25 and shape -1 gives 0.75.
    if (shape_ < 0.0f) return static_cast<float>(1.0 - std::pow(1.0 - x, 1.0 - shape_));
    return static_cast<float>(x);
}

float FlexEnvelope::advance(int frames, const ControlState& control) noexcept
{
    if (done_ || params_ == nullptr) return 0.0f;
    if (releasePending_) {
        releasePending_ = false;
        released_ = true;
        // Leaves for the point after sustain from the current value, skipping points not yet
        // reached. If no point follows, the envelope ends here and returns 0.
        if (point_ <= params_->sustain) enter(params_->sustain + 1, control);
        if (done_) return 0.0f;
    }
    if (params_->dynamic) {
        // Rereads the controllers once per call; other envelopes read them only on entering a
        // segment. The position is kept, and a held envelope follows its level.
        takeSegment(control);
        if (holding_) value_ = to_;
    }
    int64_t left = frames;
    while (left > 0 && !done_ && !holding_) {
        // The lower bound of 0 covers a dynamic segment now shorter than the frames already run.
        // Unused frames carry over: with 480 left in the segment and a block of 512, the next
        // segment gets 32.
        const int64_t n = std::clamp<int64_t>(length_ - pos_, 0, left);
        pos_ += n;
        left -= n;
        if (pos_ < length_) {
            // Computed once per call, for the position at the end of the block: 128 of 512 frames
            // from 0 to 1 with shape 0 gives 0.25.
            value_ = from_ + (to_ - from_) * curveAt(static_cast<double>(pos_) / static_cast<double>(length_));
            break;
        }
        // A segment its controllers have made shorter than the time it has run hands on the
        // level it has reached; one that runs its course arrives at its point.
        if (n > 0) value_ = to_;
        if (!released_ && point_ == params_->sustain) holding_ = true;
        else enter(point_ + 1, control);
    }
    return value();
}

} // namespace plinth::engine
