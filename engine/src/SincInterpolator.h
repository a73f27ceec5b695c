// Kaiser-windowed sinc interpolation of a sample stream at fractional positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plinth::engine {

// Built on a control thread (it allocates and computes its tables in the constructor), then
// read-only: any number of voices on the audio thread may share one instance while it lives.
class SincInterpolator {
public:
    // `points` taps (even, 4..64), `phases` sub-sample steps between table rows.
    explicit SincInterpolator(int points, int phases = 1024);

    int points() const noexcept { return points_; }
    // Taps reach this many samples before the position's integer part ...
    int before() const noexcept { return points_ / 2 - 1; }
    // ... and this many after it.
    int after() const noexcept { return points_ / 2; }

    // Value at position index + frac (0 <= frac < 1) where s points at sample `index`; reads
    // s[-before()] .. s[after()], which the caller guarantees to be readable.
    float interpolate(const float* s, float frac) const noexcept;
    // The same for two channels sharing one position.
    void interpolate2(const float* l, const float* r, float frac, float& outL, float& outR) const noexcept;
    // The same with bounds: samples outside 0..length-1 count as 0.
    float interpolateClamped(const float* data, int64_t length, int64_t index, float frac) const noexcept;

private:
    const float* row(float frac, float& t) const noexcept;

    int points_;
    int phases_;
    std::vector<float> table_;  // (phases_ + 1) rows of points_ taps
    std::vector<float> delta_;  // phases_ rows: next row minus this row
};

}  // namespace plinth::engine
