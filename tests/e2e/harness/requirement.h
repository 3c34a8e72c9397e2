// A test's requirement that cannot be had here (a tool not installed): a skip
// on a developer's machine, a failure under CI=true, where scripts/install-deps
// has installed everything the tests need.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tarvick::e2e {

inline bool InCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

} // namespace tarvick::e2e

// In a test's body (or SetUp): goes on only if `available`; else `why` is
// the failure, or the skip.
#define TARVICK_NEED(available, why)                                                                      \
    do {                                                                                                  \
        if (!(available)) {                                                                               \
            if (::tarvick::e2e::InCi())                                                                   \
                FAIL() << why;                                                                            \
            else                                                                                          \
                GTEST_SKIP() << why;                                                                      \
        }                                                                                                 \
    } while (false)

// The same for a tool the tests need, named by `what`.
#define TARVICK_REQUIRE(available, what) TARVICK_NEED(available, (what) << " is missing; scripts/install-deps installs it")
