// Fnv1a.h -- the 64-bit FNV-1a hash, for keys of compiled code and kept programs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr std::uint64_t kFnv1aStart = 14695981039346656037ull;

// The hash of the bytes continued from hash (kFnv1aStart for a fresh one).
inline std::uint64_t Fnv1a(const void* bytes, std::size_t size, std::uint64_t hash = kFnv1aStart) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

}  // namespace platform
