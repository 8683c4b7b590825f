// SanitizerTest.cpp -- the code knows whether its build runs under AddressSanitizer.
#include <gtest/gtest.h>

#include "App/Sanitizer.h"

TEST(SanitizerTest, TheCodeKnowsWhetherItsBuildRunsUnderAddressSanitizer) {
    EXPECT_EQ(kAddressSanitizer, GAME_SANITIZE_BUILD != 0);
}
