// Storage for the samples of one load, carved from large blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace plinth::engine {

// Any thread (the loader's workers share one); each block lives while a sample in it does.
// A load writes every byte of its samples once, page by page; blocks that the system may back
// with huge pages (Linux) cost a small part of the page faults of one allocation per sample.
class SampleArena {
public:
    static constexpr size_t kBlockBytes = size_t{32} << 20;

    // Room for `floats` floats, 64-byte aligned, kept alive by `owner`. Throws std::bad_alloc.
    float* allocate(size_t floats, std::shared_ptr<void>& owner);

private:
    std::mutex lock;
    std::shared_ptr<void> block;
    std::byte* next = nullptr;
    size_t left = 0;
};

} // namespace plinth::engine
