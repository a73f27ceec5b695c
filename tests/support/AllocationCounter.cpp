/*
 * Replaces global operator new and delete with forms that all go through malloc and free, so
 * memory from one form can be released by another. Counter and flags are thread_local, so threads
 * neither disturb each other nor need locks. start() zeroes the count, and stop() returns it.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local std::size_t counted = 0;
thread_local bool failNextOne = false;

void* allocate(std::size_t size)
{
    // Counted before anything can fail, so a request that throws still adds one.
    if (counting)
        ++counted;
    if (failNextOne) {
        failNextOne = false;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for exhaustion here, so size 0 asks for 1 byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

namespace allocation_counter {

void start()
{
    counted = 0;
    counting = true;
}

std::size_t stop()
{
    counting = false;
    return counted;
}

void failNext() { failNextOne = true; }

} // namespace allocation_counter

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would terminate the program; a failure set by
    // failNext() becomes null here.
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

// A new (std::nothrow) expression calls this form when the constructor throws.
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
