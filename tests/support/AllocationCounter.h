// Counts the global operator new calls of the calling thread between start() and stop(),
// and can make the calling thread's next one fail.
// The test executable that links AllocationCounter.cpp replaces the global operator new.
#pragma once

#include <cstddef>

namespace allocation_counter {

void start();
std::size_t stop();
// The calling thread's next operator new fails, once: std::bad_alloc (null from the nothrow
// forms).
void failNext();

} // namespace allocation_counter
