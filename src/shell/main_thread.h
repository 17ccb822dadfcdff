#pragma once

// Threading rule of the shell: GTK and WebKit objects are touched on the main thread only.
// Work from any other thread crosses into the main loop through `post_to_main` alone, which
// queues and never waits; queued tasks run in the order they were posted.

#include <chrono>
#include <functional>

namespace tavrune::shell {

void post_to_main(std::function<void()> task);

// Runs `task` on the main loop once `delay` has passed, at the priority of post_to_main's tasks;
// with no delay, the same as post_to_main. Never waits.
void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task);

}  // namespace tavrune::shell
