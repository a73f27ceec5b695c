// Settings of a DAHDSR envelope, shared by the amplitude, filter and pitch envelopes.
#pragma once

#include "Controllers.h"

#include <string_view>
#include <vector>

namespace plinth::engine {

// Controller amounts per stage, added when a note starts (seconds; percent for start and sustain).
struct EnvelopeCc {
    std::vector<CcAmount> delay, start, attack, hold, decay, sustain, release;
    bool empty() const noexcept
    {
        return delay.empty() && start.empty() && attack.empty() && hold.empty() && decay.empty() &&
               sustain.empty() && release.empty();
    }
};

// Times in seconds, start and sustain in percent.
struct EnvelopeParams {
    float delay = 0, start = 0, attack = 0, hold = 0, decay = 0, sustain = 100, release = 0.001f;
    float vel2delay = 0, vel2attack = 0, vel2hold = 0, vel2decay = 0, vel2sustain = 0, vel2release = 0;
    EnvelopeCc cc;
};

// Sets the velocity amount an opcode's stage names ("vel2delay" .. "vel2release") to `v`, as it
// stands; false for any other stage.
inline bool setVelocityAmount(EnvelopeParams& eg, std::string_view stage, float v) noexcept
{
    if (stage == "vel2delay") eg.vel2delay = v;
    else if (stage == "vel2attack") eg.vel2attack = v;
    else if (stage == "vel2hold") eg.vel2hold = v;
    else if (stage == "vel2decay") eg.vel2decay = v;
    else if (stage == "vel2sustain") eg.vel2sustain = v;
    else if (stage == "vel2release") eg.vel2release = v;
    else return false;
    return true;
}

} // namespace plinth::engine
