// The voices of a synth: allocation, voice groups (off_by, polyphony, note_polyphony), stealing.
#pragma once

#include "Region.h"
#include "Voice.h"

#include <cstdint>
#include <vector>

namespace plinth::engine {

// Audio thread (resize on the control thread); owns the voices, 2 x polyphony slots so that
// stolen voices may fade out while new ones start.
class VoicePool {
public:
    static constexpr int kDefaultVoices = 64;
    static constexpr int kMaxVoices = 4096;
    // Release time of a voice choked with off_mode=fast, stopped by a group or note polyphony
    // limit, or stolen (off_mode=time uses off_time instead).
    static constexpr float kOffFastSeconds = 0.006f;

    VoicePool() : voices(2 * kDefaultVoices) {}

    // [control thread] A new count drops the sounding voices; the same count keeps them.
    void resize(int count) noexcept;
    int polyphony() const noexcept { return limit; }
    int numActive() const noexcept;

    // Chokes (off_by) and group / note polyphony for a region about to start at `rate` Hz;
    // voices started after `eventOrder` (by the same event) are spared. False: do not start it.
    bool admit(const Region& r, int key, int velocity, uint64_t eventOrder, float rate) noexcept;
    // A slot for a new voice, stealing the oldest (released first) when the polyphony is reached;
    // null when there is none.
    Voice* allocate(float rate) noexcept;
    // Start order of the latest voice; nextOrder() numbers the next.
    uint64_t lastOrder() const noexcept { return order; }
    uint64_t nextOrder() noexcept { return ++order; }

    void killAll() noexcept;
    // Regions of the sounding voices, oldest first (allocates: not for the audio thread).
    std::vector<const Region*> activeRegions() const;

    auto begin() noexcept { return voices.begin(); }
    auto end() noexcept { return voices.end(); }
    auto begin() const noexcept { return voices.begin(); }
    auto end() const noexcept { return voices.end(); }

private:
    void turnOff(Voice& v, float rate) noexcept;

    std::vector<Voice> voices;
    int limit = kDefaultVoices;
    uint64_t order = 0;
};

} // namespace plinth::engine
