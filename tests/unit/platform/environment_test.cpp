/*
 * Tests set_environment_variable, which sets or replaces a variable in the process environment and
 * returns either success or an error text carrying the operating system's error number; a name the
 * system refuses, empty or holding '=', comes back as such an error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/environment.h"

using tavrune::platform::set_environment_variable;

TEST(PlatformEnvironment, SetsAndReplacesAVariable) {
    const std::string name = "TAVRUNE_PLATFORM_TEST_VARIABLE";
    ASSERT_TRUE(set_environment_variable(name, "/tmp/tavrune-data/webview"));
    EXPECT_STREQ(std::getenv(name.c_str()), "/tmp/tavrune-data/webview");
    // Replacing the value with non-ASCII text leaves its bytes unchanged.
    ASSERT_TRUE(set_environment_variable(name, "数据"));
    EXPECT_STREQ(std::getenv(name.c_str()), "数据");
    ::unsetenv(name.c_str());
}

TEST(PlatformEnvironment, ANameTheSystemRefusesIsAnError) {
    for (const char* name : {"", "A=B"}) {
        auto result = set_environment_variable(name, "x");
        ASSERT_FALSE(result) << name;
        EXPECT_NE(result.error().find("(os error 22)"), std::string::npos) << result.error();
    }
}
