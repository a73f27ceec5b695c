// Builds one block's event list for a plug-in's process call.
#pragma once

#include "qz_interfaces.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace plinth::host {

// One thread at a time (the caller's); owns every record and every external data copy.
// head() links the records in insertion order; the list stays valid until the next change.
class EventList {
public:
    // A pin value: inline when size <= 8, else an external copy. A negative size is kept
    // as given and copies nothing.
    EventList& pinSet(int32_t offset, int32_t pin, const void* data, int32_t size);
    EventList& pinSetInt(int32_t offset, int32_t pin, int32_t value);
    // The characters without a terminator, always external; dataSize counts bytes.
    EventList& pinSetText(int32_t offset, int32_t pin, std::wstring_view text);
    EventList& streamingStart(int32_t offset, int32_t pin);
    EventList& streamingStop(int32_t offset, int32_t pin);
    // MIDI bytes, inline when they fit into 8 bytes.
    EventList& midi(int32_t offset, int32_t pin, std::initializer_list<uint8_t> bytes);
    EventList& midi(int32_t offset, int32_t pin, std::span<const uint8_t> bytes);
    EventList& graphStart(int32_t offset);
    // Any fields as given; when external is not empty, externalData points at its copy.
    EventList& raw(const orvo::QzEvent& fields, std::vector<uint8_t> external = {});

    // First record of the block, null when empty.
    const orvo::QzEvent* head();
    void clear();
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        orvo::QzEvent event;
        std::vector<uint8_t> external; // buffer address survives moves of the entry
        bool useExternal = false;
    };

    EventList& add(int32_t offset, int32_t type, int32_t pin, const void* data, int32_t size, bool forceExternal);

    std::vector<Entry> entries_;
};

} // namespace plinth::host
