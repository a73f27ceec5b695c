// A test plug-in built on QzBase2: an audio output (pin 0) that streams at graph start,
// and a MIDI input (pin 1) whose messages come back to the host on a MIDI output (pin 2).
// Its tests see it only through the interface tables and the host's transcript.
#include "QzBase.h"
#include "QzPins.h"
#include "qz_sdk_common.h"

namespace {

// Host threads create and release it; the audio thread runs process. Owns its pins.
class SdkProbe : public QzBase2 {
public:
    SdkProbe()
    {
        initializePin(0, output, nullptr);
        initializePin(1, midiIn, nullptr);
        initializePin(2, midiOut, nullptr);
    }
    using QzBase2::onMidiMessage;
    void onMidiMessage(int, unsigned char* data, int size) override { midiOut.send(data, size, -1); }

    AudioOutPin output;
    MidiInPin midiIn;
    MidiOutPin midiOut;
};

[[maybe_unused]] const bool registered = orvo::Register<SdkProbe>::withId(L"Plinth SDK Probe");

} // namespace
