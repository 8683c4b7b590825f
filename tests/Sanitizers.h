// Sanitizers.h -- what a test can rely on when the build runs under the sanitizers.
#pragma once

// Under AddressSanitizer freed memory waits in a quarantine, so resident memory says nothing
// there; LeakSanitizer watches for leaks instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMemoryIsMeaningful = false;
#else
constexpr bool kResidentMemoryIsMeaningful = true;
#endif
#else
constexpr bool kResidentMemoryIsMeaningful = true;
#endif
