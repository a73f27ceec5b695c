// Controller movements within one render call: a controller that an event of the block moves
// glides linearly to the event's value from its previous event (or from the block's start), as
// the reference engine's modulation does, instead of stepping at the event.
#pragma once

#include "EventQueue.h"
#include "OpcodeValues.h"

#include <array>
#include <cstddef>
#include <vector>

namespace plinth::engine {

// Audio thread; owned by the synth, its buffer sized for a full event queue at construction.
class ControllerRamps {
public:
    static constexpr int kMaxRamps = 32; // controllers gliding at once; any further one steps

    ControllerRamps() : next_(EventQueue::kCapacity, -1) {}

    // The controller an event moves (128 bend, 129 channel pressure), or -1; and its new value.
    static int controllerOf(const Event& e) noexcept;
    static float valueOf(const Event& e) noexcept;

    // At the block's start, with its events ordered: a ramp toward each controller's first event.
    // `values` holds the controllers as they stand.
    void begin(const EventQueue& events, const float* values) noexcept;
    // After event `i` has been handled at its frame: its ramp ends, the next one of its controller begins.
    void handled(const EventQueue& events, size_t i) noexcept;

    bool active() const noexcept { return count_ > 0; }
    // Writes each gliding controller's value at `frame` of the block into `values`.
    void valuesAt(int frame, float* values) const noexcept;
    // Where controller `cc` glides over frames [from, to): the values at the glide's two ends and
    // the fractions (0..1) of the glide at `from` and at `to`; false when it does not glide.
    bool glide(int cc, int from, int to, float& fromValue, float& toValue, float& start, float& end) const noexcept;

private:
    struct Ramp {
        int cc = 0;
        int from = 0, to = 0; // frames of the block
        float fromValue = 0, toValue = 0;
    };
    void add(int cc, int from, float fromValue, int to, float toValue) noexcept;
    void remove(int cc) noexcept;
    size_t lastAtItsFrame(const EventQueue& events, size_t i) const noexcept;

    std::vector<int> next_;                // per event: the next event of the same controller, -1 for none
    std::array<int, kNumControllers> first_{}; // per controller: its first event of the block, -1 for none
    std::array<Ramp, kMaxRamps> ramps_{};
    int count_ = 0;
};

} // namespace plinth::engine
