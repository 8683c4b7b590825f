// AllocationCount.h -- counts of heap allocations made by the benchmark process.
#pragma once

#include <cstdint>

struct AllocationCounts {
    std::uint64_t cpp;  // operator new: the C++ code (ours, and the C++ libraries)
    std::uint64_t c;    // malloc, calloc and realloc not made for operator new: C libraries such as Mesa
};

// Counts since the program started; both stay 0 where allocations cannot be counted (under
// the sanitizers, which replace the allocator).
AllocationCounts CountAllocations();
