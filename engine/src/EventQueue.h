// The MIDI events queued for the next block, each with its frame offset into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plinth::engine {

enum class EventType : uint8_t { NoteOn, NoteOff, Cc, Aftertouch, PitchWheel };

struct Event {
    int delay;
    EventType type;
    int a;
    int b;
};

// Audio thread; owns a fixed buffer allocated at construction. When it is full, events are
// dropped and counted, never grown.
class EventQueue {
public:
    static constexpr size_t kCapacity = 4096;

    EventQueue() : events(kCapacity) {}

    void push(const Event& e) noexcept
    {
        if (count == events.size()) {
            ++dropped_;
            return;
        }
        events[count++] = e;
    }
    // Clamps every delay into a block of `frames` and orders the events by delay; equal delays
    // keep the order they came in.
    void prepare(size_t frames) noexcept;
    void clear() noexcept { count = 0; }

    size_t size() const noexcept { return count; }
    const Event& operator[](size_t i) const noexcept { return events[i]; }
    uint64_t dropped() const noexcept { return dropped_; }

private:
    std::vector<Event> events;
    size_t count = 0;
    uint64_t dropped_ = 0;
};

} // namespace plinth::engine
