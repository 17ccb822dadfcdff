// The child-process layer against real programs.

#include <gtest/gtest.h>

#include <string>

#include "platform/child_process.h"

namespace tavrune {
namespace {

// Each case hides a NUL byte in one text; run_child must refuse it with the EINVAL message rather
// than start a program on the text cut short at the NUL.
TEST(ChildProcess, TextsHoldingANulByteStartNothing) {
    const std::string nul(1, '\0');
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> args;
    } cases[] = {
        {"argument", "/bin/echo", {"a" + nul + "b"}},
        {"program", "/bin/echo" + nul + "x", {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto output = platform::run_child(c.program, c.args);
        // The streamed output is read only when the assertion fails, that is, when a program did
        // start, so the dereference then holds a value.
        ASSERT_FALSE(output) << output->out;
        EXPECT_EQ(output.error(), "Invalid argument (os error 22)");
    }
    // The plain call shows the refusals come from the NUL bytes and not from /bin/echo, which
    // joins its arguments with a space and ends with a line end.
    const auto plain = platform::run_child("/bin/echo", {"a", "b"});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->out, "a b\n");
    EXPECT_EQ(plain->exit_code, 0);
}

}  // namespace
}  // namespace tavrune
