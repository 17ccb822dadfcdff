#pragma once

// Running a program as the unprivileged user nobody, for behaviour that root would bypass
// (folders and files without write permission).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrune::test {

// `argv` behind the setpriv call that starts it as nobody:nogroup without supplementary groups.
std::vector<std::string> as_nobody(std::vector<std::string> argv);

// Why programs cannot be run as nobody here (not root, no setpriv, no such user), or nothing.
// Checked once per process.
std::optional<std::string> nobody_unavailable_reason();

// Skips the current test with the reason when programs cannot be run as nobody.
#define TAVRUNE_REQUIRE_NOBODY()                                                     \
    do {                                                                             \
        if (const auto why_skipped = ::tavrune::test::nobody_unavailable_reason()) { \
            GTEST_SKIP() << *why_skipped;                                            \
        }                                                                            \
    } while (false)

}  // namespace tavrune::test
