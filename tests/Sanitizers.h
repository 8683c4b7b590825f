// Sanitizers.h -- what a test can rely on when the build runs under the sanitizers.
#pragma once

#include "App/Sanitizer.h"

// Under AddressSanitizer freed memory waits in a quarantine, so resident memory says nothing
// there; LeakSanitizer watches for leaks instead.
constexpr bool kResidentMemoryIsMeaningful = !kAddressSanitizer;
