#include "EventQueue.h"

#include <algorithm>

namespace plinth::engine {

void EventQueue::prepare(size_t frames) noexcept
{
    const int64_t last = frames > 0 ? static_cast<int64_t>(frames) - 1 : 0;
    for (size_t i = 0; i < count; ++i)
        events[i].delay = static_cast<int>(std::clamp<int64_t>(events[i].delay, 0, last));
    // Insertion sort: stable, allocates nothing, and the events mostly arrive in order.
    for (size_t i = 1; i < count; ++i) {
        const Event e = events[i];
        size_t j = i;
        while (j > 0 && events[j - 1].delay > e.delay) {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = e;
    }
}

} // namespace plinth::engine
