#pragma once

// Threading rule of the shell: GTK and WebKit objects are touched on the main thread only.
// Work from any other thread crosses into the main loop through `post_to_main` alone, which
// queues and never waits; queued tasks run in the order they were posted.

#include <functional>

namespace tavrune::shell {

void post_to_main(std::function<void()> task);

}  // namespace tavrune::shell
