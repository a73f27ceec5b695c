// Engine work of blocks that could not reach the engine: MIDI messages and the latest
// resolved instrument path, kept in order in a store reserved up front and replayed at the
// start of the next block that gets the engine.
// Audio thread (reserve: host thread); owns its fixed store, borrows nothing.
#pragma once

#include "MidiMessage.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class PendingEngineWork {
public:
    // More places than note numbers (0 to 255): a full store always holds a note-on, a
    // controller or a redundant note-off to give up, so a note-off always finds room.
    static constexpr std::size_t kCapacity = 1024;
    static constexpr std::size_t kMaxPathChars = 500;

    enum class Kind : uint8_t {
        NoteOn,     // dropped first when the store is full
        Controller, // control change, channel pressure, pitch bend: dropped next
        NoteOff,    // never dropped (a dropped note-off would leave a note hanging)
        Load,       // the latest path only
    };

    struct Entry {
        Kind kind;
        uint8_t size;
        uint8_t bytes[3];
    };

    // [host thread] Reserves the store; allocates. Later calls change nothing.
    void reserve()
    {
        if (entries.capacity() < kCapacity)
            entries.reserve(kCapacity);
    }

    // [audio thread] Keeps one MIDI message of `size` bytes; messages that make no engine
    // call (or are too short for their kind) are not kept. Reads at most `size` bytes.
    void addMidi(const unsigned char* bytes, int size) noexcept
    {
        Entry e {};
        if (!classify(bytes, size, e))
            return;
        add(e);
    }

    // [audio thread] Keeps a resolved path of `length` characters (at most kMaxPathChars),
    // replacing any path kept before: the latest name wins.
    void addLoad(const wchar_t* chars, std::size_t length) noexcept
    {
        if (length > kMaxPathChars)
            length = kMaxPathChars;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].kind == Kind::Load) {
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        for (std::size_t i = 0; i < length; ++i)
            path[i] = chars[i];
        pathLength = length;
        add(Entry {Kind::Load, 0, {0, 0, 0}});
    }

    bool empty() const noexcept { return entries.empty(); }
    std::size_t size() const noexcept { return entries.size(); }
    std::size_t dropped() const noexcept { return droppedCount; }

    // [audio thread] Hands every entry over in order, midi(bytes, size) or load(path), then
    // empties the store, also when a handler throws.
    template <class Midi, class Load>
    void drain(Midi&& midi, Load&& load)
    {
        struct Clear {
            std::vector<Entry>& v;
            ~Clear() { v.clear(); }
        } clearAfter {entries};
        for (const Entry& e : entries) {
            if (e.kind == Kind::Load)
                load(std::wstring_view(path.data(), pathLength));
            else
                midi(e.bytes, static_cast<int>(e.size));
        }
    }

private:
    static bool classify(const unsigned char* bytes, int size, Entry& e) noexcept
    {
        const MidiMessage m = decodeMidiMessage(bytes, size);
        switch (m.kind) {
        case MidiMessage::Kind::None: return false;
        case MidiMessage::Kind::NoteOff: e.kind = Kind::NoteOff; break;
        case MidiMessage::Kind::NoteOn: e.kind = Kind::NoteOn; break;
        default: e.kind = Kind::Controller; break;
        }
        e.size = m.length;
        for (int i = 0; i < m.length; ++i)
            e.bytes[i] = bytes[i];
        return true;
    }

    void add(const Entry& e) noexcept
    {
        if (entries.size() >= entries.capacity() && !makeRoomFor(e.kind)) {
            ++droppedCount;
            return;
        }
        entries.push_back(e); // within the reserved capacity: never reallocates
    }

    // Frees one place for an entry of `kind` by dropping a less important one; answers
    // false when the new entry is the one to drop.
    bool makeRoomFor(Kind kind) noexcept
    {
        if (entries.capacity() == 0)
            return false; // never reserved (no open): nothing can be kept
        if (kind == Kind::NoteOn)
            return false;
        if (eraseNewest(Kind::NoteOn))
            return true;
        if (kind == Kind::Controller)
            return false;
        if (eraseNewest(Kind::Controller))
            return true;
        // Only note-offs (and perhaps a load) are left, and no note-on: a repeated note-off
        // for a note is redundant. With more places than note numbers one always exists.
        std::bitset<256> seen;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind != Kind::NoteOff)
                continue;
            const uint8_t note = entries[i].bytes[1];
            if (seen[note]) {
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
                ++droppedCount;
                return true;
            }
            seen[note] = true;
        }
        return false;
    }

    bool eraseNewest(Kind kind) noexcept
    {
        for (std::size_t i = entries.size(); i-- > 0;)
            if (entries[i].kind == kind) {
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
                ++droppedCount;
                return true;
            }
        return false;
    }

    std::vector<Entry> entries;
    std::array<wchar_t, kMaxPathChars> path {};
    std::size_t pathLength = 0;
    std::size_t droppedCount = 0;
};
