// Settings of a DAHDSR envelope, shared by the amplitude, filter and pitch envelopes.
#pragma once

#include <string_view>

namespace plinth::engine {

// Times in seconds, start and sustain in percent.
struct EnvelopeParams {
    float delay = 0, start = 0, attack = 0, hold = 0, decay = 0, sustain = 100, release = 0.001f;
    float vel2delay = 0, vel2attack = 0, vel2hold = 0, vel2decay = 0, vel2sustain = 0, vel2release = 0;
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
