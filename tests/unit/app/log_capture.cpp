/*
 * Runs a function while capturing everything the process's log output writes to standard output
 * during it.
 */
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "commands/log_output.h"

namespace tavrune::test {

// A static initialiser installs the log output once per process, and every call checks that
// install result. stdout is flushed before the capture is read, so buffered lines are included.
std::string capture_log_output(const std::function<void()>& body) {
    static const bool installed = [] {
        commands::LogOutputSettings settings;
        settings.filter = commands::parse_log_filter("tavrune_page=debug,tavrune_app=warn").filter;
        settings.colours = false;
        return commands::install_log_output(std::move(settings)).ok();
    }();
    EXPECT_TRUE(installed);
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace tavrune::test
