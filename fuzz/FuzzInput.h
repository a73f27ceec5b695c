// Reads typed values off the front of a fuzzer's byte string. Past the end every read
// answers zero (or an empty span), so any input decodes to something.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace plinth::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

    bool empty() const { return pos_ >= size_; }
    size_t remaining() const { return size_ - pos_; }

    uint8_t byte()
    {
        return pos_ < size_ ? data_[pos_++] : 0;
    }

    template <typename T>
    T value()
    {
        T v{};
        const size_t n = std::min(sizeof(T), remaining());
        if (n > 0)
            std::memcpy(&v, data_ + pos_, n);
        pos_ += n;
        return v;
    }

    // A value in [0, bound), or 0 when bound is 0.
    uint32_t below(uint32_t bound)
    {
        return bound == 0 ? 0 : value<uint16_t>() % bound;
    }

    bool flag() { return (byte() & 1) != 0; }

    // Up to n bytes, fewer at the end of the input; they stay in the fuzzer's buffer.
    std::span<const uint8_t> bytes(size_t n)
    {
        n = std::min(n, remaining());
        std::span<const uint8_t> s(data_ + pos_, n);
        pos_ += n;
        return s;
    }

    std::span<const uint8_t> rest() { return bytes(remaining()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace plinth::fuzz
