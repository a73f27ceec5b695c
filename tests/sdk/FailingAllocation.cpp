/*
 * Replaces the global allocation functions with ones built on malloc and free that can be made to
 * fail. A shared counter says how many failure scopes are alive; while it is above zero, plain new
 * throws bad_alloc and the nothrow forms return null. Deletes keep working throughout.
 */
#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> failing{0};

void* allocate(std::size_t size)
{
    if (failing.load(std::memory_order_relaxed) > 0)
        return nullptr;
    // A request for zero bytes becomes one byte, since malloc(0) may return null and that would
    // look like exhausted memory.
    return std::malloc(size ? size : 1);
}
} // namespace

namespace plinth::test {
// Counting, rather than setting a flag, lets scopes nest.
FailingAllocation::FailingAllocation() { failing.fetch_add(1); }
FailingAllocation::~FailingAllocation() { failing.fetch_sub(1); }
} // namespace plinth::test

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
