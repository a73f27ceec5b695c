// Settings of a DAHDSR envelope, shared by the amplitude, filter and pitch envelopes.
#pragma once

namespace plinth::engine {

// Times in seconds, start and sustain in percent.
struct EnvelopeParams {
    float delay = 0, start = 0, attack = 0, hold = 0, decay = 0, sustain = 100, release = 0.001f;
    float vel2delay = 0, vel2attack = 0, vel2hold = 0, vel2decay = 0, vel2sustain = 0, vel2release = 0;
};

} // namespace plinth::engine
