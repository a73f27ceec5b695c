// The module's one decoder of MIDI channel messages: what a message asks of the engine and
// how many of its bytes that takes. Any thread; no state.
#pragma once

#include <cstdint>

struct MidiMessage {
    enum class Kind : uint8_t {
        None,            // no engine call: polyphonic pressure, program change, system
                         // messages, a data byte in the status position, or too few bytes
        NoteOff,         // also a note-on with velocity 0 (data2 is then 0)
        NoteOn,
        ControlChange,
        ChannelPressure, // data1 only
        PitchBend,
    };

    Kind kind = Kind::None;
    uint8_t length = 0; // bytes the message takes, status included
    uint8_t data1 = 0;
    uint8_t data2 = 0;

    // Pitch bend value: data1 + 128 x data2 - 8192.
    int bend() const noexcept { return data1 + 128 * data2 - 8192; }
};

// Decodes the message in bytes[0 .. size). The channel (lower four bits of the status
// byte) is not looked at; a message shorter than its kind needs is Kind::None. Reads no
// byte past `size`, and no data byte the kind does not use.
inline MidiMessage decodeMidiMessage(const unsigned char* bytes, int size) noexcept
{
    MidiMessage m;
    if (!bytes || size < 1)
        return m;
    using Kind = MidiMessage::Kind;
    Kind kind = Kind::None;
    uint8_t length = 3;
    switch (bytes[0] & 0xF0) {
    case 0x80: kind = Kind::NoteOff; break;
    case 0x90: kind = Kind::NoteOn; break;
    case 0xB0: kind = Kind::ControlChange; break;
    case 0xD0: kind = Kind::ChannelPressure; length = 2; break;
    case 0xE0: kind = Kind::PitchBend; break;
    default: return m;
    }
    if (size < length)
        return m;
    m.kind = kind;
    m.length = length;
    m.data1 = bytes[1];
    if (length == 3)
        m.data2 = bytes[2];
    if (kind == Kind::NoteOn && m.data2 == 0)
        m.kind = Kind::NoteOff;
    return m;
}
