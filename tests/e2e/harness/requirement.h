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

// In a test's body (or SetUp): goes on only if `available`.
#define TARVICK_REQUIRE(available, what)                                                                  \
    do {                                                                                                  \
        if (!(available)) {                                                                               \
            if (::tarvick::e2e::InCi())                                                                   \
                FAIL() << (what) << " is missing; scripts/install-deps installs it";                      \
            else                                                                                          \
                GTEST_SKIP() << (what) << " is missing; scripts/install-deps installs it";                \
        }                                                                                                 \
    } while (false)
