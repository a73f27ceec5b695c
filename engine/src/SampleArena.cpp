#include "SampleArena.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace plinth::engine {
namespace {

constexpr size_t kAlign = 64;

// A fresh block of at least `bytes`; `base` receives its first byte.
std::shared_ptr<void> newBlock(size_t bytes, std::byte*& base)
{
#if defined(__linux__)
    constexpr size_t kHuge = size_t{2} << 20;
    if (bytes > SIZE_MAX - 2 * kHuge)
        throw std::bad_alloc();
    const size_t length = (bytes + kHuge - 1) / kHuge * kHuge + kHuge; // room to align to a huge page
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    base = reinterpret_cast<std::byte*>((start + kHuge - 1) / kHuge * kHuge);
    ::madvise(base, length - kHuge, MADV_HUGEPAGE); // advice only: normal pages when refused
    return std::shared_ptr<void>(mapped, [length](void* p) { ::munmap(p, length); });
#else
    auto owned = std::shared_ptr<std::byte[]>(new std::byte[bytes + kAlign]);
    const auto start = reinterpret_cast<uintptr_t>(owned.get());
    base = reinterpret_cast<std::byte*>((start + kAlign - 1) / kAlign * kAlign);
    return owned;
#endif
}

} // namespace

float* SampleArena::allocate(size_t floats, std::shared_ptr<void>& owner)
{
    if (floats > (SIZE_MAX - kAlign) / sizeof(float))
        throw std::bad_alloc();
    const size_t bytes = (floats * sizeof(float) + kAlign - 1) / kAlign * kAlign;
    if (bytes > kBlockBytes / 4) { // a large sample gets a block of its own
        std::byte* base = nullptr;
        owner = newBlock(bytes, base);
        return reinterpret_cast<float*>(base);
    }
    const std::lock_guard<std::mutex> hold(lock);
    if (bytes > left) {
        block = newBlock(kBlockBytes, next);
        left = kBlockBytes;
    }
    float* out = reinterpret_cast<float*>(next);
    next += bytes;
    left -= bytes;
    owner = block;
    return out;
}

} // namespace plinth::engine
