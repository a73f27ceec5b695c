// Small deterministic random source for the *_random opcodes.
#pragma once

#include <cstdint>

namespace plinth::engine {

// Audio thread; owned by the synth. xorshift64*: no allocation, no lock, reproducible per seed.
class Random {
public:
    explicit Random(uint64_t seed = 0x9E3779B97F4A7C15ull) noexcept { reseed(seed); }
    void reseed(uint64_t seed) noexcept { state_ = seed ? seed : 0x9E3779B97F4A7C15ull; }
    uint64_t nextBits() noexcept
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [0, 1).
    float uniform() noexcept { return static_cast<float>(nextBits() >> 40) * (1.0f / 16777216.0f); }

private:
    uint64_t state_;
};

}  // namespace plinth::engine
