// AllocationCount.cpp -- malloc and operator new replaced by counting wrappers of glibc's own.
#include "AllocationCount.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

AllocationCounts CountAllocations() { return AllocationCounts{0, 0}; }

#else

namespace {
// Plain counters: the program is single-threaded while it measures, and a miscount from one of
// Mesa's rasterizer threads would only show up as a C allocation.
std::uint64_t gCpp = 0;
std::uint64_t gAll = 0;
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

// The executable's definitions come first for every shared library too.
void* malloc(std::size_t size) {
    ++gAll;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    ++gAll;
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    ++gAll;
    return __libc_realloc(block, size);
}
}

void* operator new(std::size_t size) {
    ++gCpp;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

AllocationCounts CountAllocations() { return AllocationCounts{gCpp, gAll - gCpp}; }

#endif
