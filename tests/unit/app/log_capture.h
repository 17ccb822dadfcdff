#pragma once

#include <functional>
#include <string>

namespace tavrune::test {

// What `body` writes through the process's log output, which this installs (once per process)
// without colours and with the filter "tavrune_page=debug,tavrune_app=warn".
std::string capture_log_output(const std::function<void()>& body);

}  // namespace tavrune::test
