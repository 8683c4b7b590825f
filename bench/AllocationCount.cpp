// AllocationCount.cpp -- malloc and operator new replaced by counting wrappers of glibc's own,
// for the benchmark and the tests.
#include "AllocationCount.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC marks a sanitized build with these macros and Clang through __has_feature below; such a
// build leaves malloc and operator new unreplaced here.
#define ALLOCATIONS_NOT_COUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ALLOCATIONS_NOT_COUNTED 1
#endif
#endif

#ifdef ALLOCATIONS_NOT_COUNTED

// Both counts stay 0, so a caller that tests c > 0 can tell that nothing was counted.
AllocationCounts CountAllocations() { return AllocationCounts{0, 0}; }

#else

namespace {
// Mesa's threads allocate too.
std::atomic<std::uint64_t> gCpp{0};
// Every malloc, calloc and realloc call adds 1, including the malloc made inside operator new,
// which CountAllocations takes back out.
std::atomic<std::uint64_t> gAll{0};
}  // namespace

extern "C" {
// glibc's own entry points, called directly so that the wrappers below do not call themselves.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

// The executable's definitions come first for every shared library too.
void* malloc(std::size_t size) {
    // Relaxed order suffices: the counter only counts and orders no other memory. Failed calls
    // count too.
    gAll.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    gAll.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    gAll.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
}

// One call adds 1 to gCpp and, through the malloc wrapper, 1 to gAll. A size of 0 asks malloc for
// 1 byte, so a null result means only exhaustion.
void* operator new(std::size_t size) {
    gCpp.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// free is not wrapped, so releases are never counted.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

AllocationCounts CountAllocations() {
    const std::uint64_t cpp = gCpp.load(std::memory_order_relaxed);
    // For example, 10 operator new calls and 25 direct malloc-family calls make gAll 35, and the
    // result is {10, 25}.
    return AllocationCounts{cpp, gAll.load(std::memory_order_relaxed) - cpp};
}

#endif
