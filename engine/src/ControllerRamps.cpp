/*
 * Turns a block's controller events into straight ramps. begin() chains the events of each
 * controller and opens a ramp from frame 0 to its first event; handled() closes that ramp and
 * opens the one to the controller's next event. Both rely on events ordered by delay, and
 * handled() on the links begin() built, so the queue must keep its order until the block's events
 * are handled. valuesAt() and glide() only read the open ramps.
 */
#include "ControllerRamps.h"

#include "Controllers.h"

#include <algorithm>

namespace plinth::engine {

int ControllerRamps::controllerOf(const Event& e) noexcept
{
    switch (e.type) {
    case EventType::Cc: return e.a >= 0 && e.a < kNumControllers ? e.a : -1;
    case EventType::PitchWheel: return kCcPitchBend;
    case EventType::Aftertouch: return kCcChannelAftertouch;
    default: return -1;
    }
}

float ControllerRamps::valueOf(const Event& e) noexcept
{
    switch (e.type) {
    case EventType::Cc: return static_cast<float>(std::clamp(e.b, 0, 127)) / 127.0f;
    case EventType::PitchWheel: return normalizedBend(e.a);
    case EventType::Aftertouch: return static_cast<float>(std::clamp(e.a, 0, 127)) / 127.0f;
    default: return 0.0f;
    }
}

void ControllerRamps::begin(const EventQueue& events, const float* values) noexcept
{
    count_ = 0;
    const size_t n = std::min(events.size(), next_.size());
    if (n == 0)
        return;
    first_.fill(-1);
    // Walking backwards leaves first_ at each controller's earliest event and the links pointing
    // forward: CC1 at events 0 and 3 gives next_[3] = -1, next_[0] = 3 and first_[1] = 0.
    for (size_t i = n; i-- > 0;) {
        const int cc = controllerOf(events[i]);
        if (cc < 0)
            continue;
        next_[i] = first_[static_cast<size_t>(cc)];
        first_[static_cast<size_t>(cc)] = static_cast<int>(i);
    }
    for (size_t i = 0; i < n; ++i) {
        const int cc = controllerOf(events[i]);
        // An event at frame 0 gets no ramp: its length would be 0, and valuesAt() and glide()
        // divide by the length.
        if (cc >= 0 && first_[static_cast<size_t>(cc)] == static_cast<int>(i) && events[i].delay > 0)
            add(cc, 0, values[cc], events[i].delay, valueOf(events[lastAtItsFrame(events, i)]));
    }
}

void ControllerRamps::handled(const EventQueue& events, size_t i) noexcept
{
    if (i >= next_.size() || i >= events.size())
        return;
    const int cc = controllerOf(events[i]);
    if (cc < 0)
        return;
    // Removing before adding keeps at most one ramp per controller, which remove() and glide()
    // rely on when they stop at the first match.
    remove(cc);
    const int j = next_[i];
    // With events at frames 10, 10 and 50, the first opens nothing and the second opens the ramp
    // from 10 to 50.
    if (j >= 0 && events[static_cast<size_t>(j)].delay > events[i].delay)
        add(cc, events[i].delay, valueOf(events[i]), events[static_cast<size_t>(j)].delay,
            valueOf(events[lastAtItsFrame(events, static_cast<size_t>(j))]));
}

size_t ControllerRamps::lastAtItsFrame(const EventQueue& events, size_t i) const noexcept
{
    // Of several events of one controller at one frame, the last one's value is the one to glide to.
    while (next_[i] >= 0 && events[static_cast<size_t>(next_[i])].delay == events[i].delay)
        i = static_cast<size_t>(next_[i]);
    return i;
}

void ControllerRamps::valuesAt(int frame, float* values) const noexcept
{
    for (int k = 0; k < count_; ++k) {
        const Ramp& r = ramps_[static_cast<size_t>(k)];
        const float t = static_cast<float>(std::clamp(frame, r.from, r.to) - r.from) / static_cast<float>(r.to - r.from);
        values[r.cc] = r.fromValue + (r.toValue - r.fromValue) * t;
    }
}

bool ControllerRamps::glide(int cc, int from, int to, float& fromValue, float& toValue, float& start,
                            float& end) const noexcept
{
    for (int k = 0; k < count_; ++k) {
        const Ramp& r = ramps_[static_cast<size_t>(k)];
        if (r.cc != cc)
            continue;
        const auto length = static_cast<float>(r.to - r.from);
        fromValue = r.fromValue;
        toValue = r.toValue;
        // Clamping keeps the fractions in 0..1: a ramp over frames 0 to 100 asked for [64, 128)
        // gives 0.64 and 1.
        start = static_cast<float>(std::clamp(from, r.from, r.to) - r.from) / length;
        end = static_cast<float>(std::clamp(to, r.from, r.to) - r.from) / length;
        return true;
    }
    return false;
}

void ControllerRamps::add(int cc, int from, float fromValue, int to, float toValue) noexcept
{
    if (count_ < kMaxRamps)
        ramps_[static_cast<size_t>(count_++)] = {cc, from, to, fromValue, toValue};
}

void ControllerRamps::remove(int cc) noexcept
{
    for (int k = 0; k < count_; ++k)
        if (ramps_[static_cast<size_t>(k)].cc == cc) {
            // The last ramp fills the gap, so the order of ramps_ means nothing.
            ramps_[static_cast<size_t>(k)] = ramps_[static_cast<size_t>(--count_)];
            return;
        }
}

} // namespace plinth::engine
