#pragma once

#include <chrono>
#include <thread>

namespace tavrune::test {

// Polls `predicate` until it holds or `deadline` has passed; true when it held.
template <typename Predicate>
bool wait_for(Predicate&& predicate, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tavrune::test
