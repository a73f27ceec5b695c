/*
 * Collects events one call at a time and turns them into a chain that a reader follows through
 * next pointers. The adders store self-contained entries in a vector that may relocate them as it
 * grows, so links between entries are left to head(). It writes the links and the addresses of
 * owned external copies in one pass, which means it must run after the last addition and again
 * after each change.
 */
#include "EventList.h"

#include <cstring>

namespace plinth::host {

EventList& EventList::add(int32_t offset, int32_t type, int32_t pin, const void* data, int32_t size,
                          bool forceExternal)
{
    Entry entry{};
    entry.event.frameOffset = offset;
    entry.event.eventType = type;
    entry.event.pinIndex = pin;
    entry.event.dataSize = size;
    // dataSize keeps the caller's number even when nothing is copied: a null pointer with size 5
    // gives bytes 0 but still reports 5.
    const size_t bytes = size > 0 && data ? size_t(size) : 0;
    if (forceExternal || bytes > sizeof entry.event.inlineData) {
        entry.useExternal = true;
        entry.external.reserve(bytes ? bytes : 1); // a real address even for no bytes
        const auto* from = static_cast<const uint8_t*>(data);
        entry.external.assign(from, from + bytes);
    } else if (bytes) {
        std::memcpy(entry.event.inlineData, data, bytes);
    }
    entries_.push_back(std::move(entry));
    return *this;
}

EventList& EventList::pinSet(int32_t offset, int32_t pin, const void* data, int32_t size)
{
    return add(offset, orvo::QZ_EVENT_PIN_SET, pin, data, size, false);
}

EventList& EventList::pinSetInt(int32_t offset, int32_t pin, int32_t value)
{
    return add(offset, orvo::QZ_EVENT_PIN_SET, pin, &value, int32_t(sizeof value), false);
}

EventList& EventList::pinSetText(int32_t offset, int32_t pin, std::wstring_view text)
{
    // The size depends on the platform's wchar_t: "ab" counts 4 bytes with 16-bit units and 8 with
    // 32-bit units. Both would fit inline, hence the forced external copy.
    return add(offset, orvo::QZ_EVENT_PIN_SET, pin, text.data(), int32_t(text.size() * sizeof(wchar_t)), true);
}

EventList& EventList::streamingStart(int32_t offset, int32_t pin)
{
    return add(offset, orvo::QZ_EVENT_PIN_STREAMING_START, pin, nullptr, 0, false);
}

EventList& EventList::streamingStop(int32_t offset, int32_t pin)
{
    return add(offset, orvo::QZ_EVENT_PIN_STREAMING_STOP, pin, nullptr, 0, false);
}

EventList& EventList::midi(int32_t offset, int32_t pin, std::initializer_list<uint8_t> bytes)
{
    return midi(offset, pin, std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

EventList& EventList::midi(int32_t offset, int32_t pin, std::span<const uint8_t> bytes)
{
    return add(offset, orvo::QZ_EVENT_MIDI, pin, bytes.data(), int32_t(bytes.size()), false);
}

EventList& EventList::graphStart(int32_t offset)
{
    return add(offset, orvo::QZ_EVENT_GRAPH_START, 0, nullptr, 0, false);
}

EventList& EventList::raw(const orvo::QzEvent& fields, std::vector<uint8_t> external)
{
    Entry entry{};
    entry.event = fields;
    entry.event.next = nullptr;
    if (!external.empty()) {
        entry.useExternal = true;
        // dataSize stays as the caller set it, even if it differs from this vector's length.
        entry.external = std::move(external);
    }
    entries_.push_back(std::move(entry));
    return *this;
}

const orvo::QzEvent* EventList::head()
{
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (entry.useExternal)
            entry.event.externalData = entry.external.data();
        // With three entries the links run 0 to 1, 1 to 2, and 2 to null.
        entry.event.next = i + 1 < entries_.size() ? &entries_[i + 1].event : nullptr;
    }
    return entries_.empty() ? nullptr : &entries_.front().event;
}

void EventList::clear()
{
    entries_.clear();
}

} // namespace plinth::host
