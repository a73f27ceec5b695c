// DAHDSR amplitude envelope: linear attack, decay and release linear in dB.
#pragma once

#include "Region.h"

namespace plinth::engine {

// Audio thread; plain value owned by its voice.
class Envelope {
public:
    // Level below which a falling envelope counts as silent (-80 dB).
    static constexpr float kSilence = 1e-4f;

    // Starts from the region's parameters, adjusted by velocity (0..127) and, when `control` is
    // given, by the stages' controller amounts.
    void start(const EnvelopeParams& params, int velocity, float sampleRate,
               const ControlState* control = nullptr) noexcept;
    // While it plays: takes the decay and release rates again from the controllers
    // (ampeg_dynamic). The sustain level stays as the note started, as the reference engine keeps it.
    void update(const EnvelopeParams& params, int velocity, float sampleRate, const ControlState& control) noexcept;
    // Enters the release stage from the current level.
    void release() noexcept;
    // Enters (or restarts) the release from the current level with a release time of its own,
    // which the controllers no longer change.
    void releaseOver(float seconds, float sampleRate) noexcept;
    // Writes the next `count` levels.
    void process(float* out, int count) noexcept;

    bool finished() const noexcept { return stage == Stage::Done; }
    // Frames of the delay stage still to come: nothing has sounded yet.
    bool delaying() const noexcept { return stage == Stage::Delay && delayLeft > 0; }
    bool releasing() const noexcept { return stage == Stage::Release || stage == Stage::Done; }
    float currentLevel() const noexcept { return level; }
    // Whether process() would write currentLevel() throughout, whatever the count (sustain).
    bool holdsLevel() const noexcept { return stage == Stage::Sustain && sustainLevel >= kSilence; }

private:
    enum class Stage { Delay, Attack, Hold, Decay, Sustain, Release, Done };
    static float multiplierFor(float seconds, float sampleRate) noexcept;

    // A level multiplied by `mul` once a frame, taken as groupLevel * mul^phase over groups of
    // kGroup frames: whole groups are written in vector code, and the levels do not depend on
    // how the calls split the frames. Part of its envelope (audio thread).
    struct Fall {
        static constexpr int kGroup = 8;
        float powers[kGroup + 1] = {}; // mul^0 .. mul^kGroup
        float groupLevel = 0;
        int phase = 0;

        void prepare(float mul) noexcept;
        void begin(float from) noexcept { groupLevel = from, phase = 0; }
        float current() const noexcept { return groupLevel * powers[phase]; }
        void step() noexcept;
        // From a group's start, writes whole groups while the group's last level stays above
        // `above` and the level after it at or above `notBelow`; answers the frames written.
        int writeGroups(float* out, int count, float above, float notBelow) noexcept;
    };

    Stage stage = Stage::Done;
    float level = 0;
    int delayLeft = 0, attackLeft = 0, holdLeft = 0;
    float attackStep = 0, startLevel = 0;
    float decayMul = 0, sustainLevel = 1, releaseMul = 0;
    Fall decay, fall; // the decay stage's and the release stage's
};

} // namespace plinth::engine
