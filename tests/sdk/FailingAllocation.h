// A seam for out-of-memory tests: this test binary replaces the global operator new, and
// while a FailingAllocation is alive every allocation fails as exhausted memory does.
#pragma once

namespace plinth::test {

class FailingAllocation {
public:
    FailingAllocation();
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
};

} // namespace plinth::test
