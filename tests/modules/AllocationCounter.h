// Counts the global operator new calls of the calling thread between start() and stop().
// The test executable that links AllocationCounter.cpp replaces the global operator new.
#pragma once

#include <cstddef>

namespace allocation_counter {

void start();
std::size_t stop();

} // namespace allocation_counter
