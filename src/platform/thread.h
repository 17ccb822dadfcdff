#pragma once

// A thread of our own with a chosen stack size and name; the standard thread cannot set either.
// Every background thread of the program starts here. Whatever escapes a thread's body is caught
// here, at the thread's top, and ends that thread quietly; its joiner learns of it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/result.h"

namespace tavrune::platform {

class Thread {
public:
    // Starts `body` on a new thread with a stack of `stack_size` bytes, named `name` (cut to the
    // 15 bytes a thread name holds, on a character boundary). Fails with the system's reason when
    // the thread cannot be started.
    static Result<Thread> start(std::string_view name, std::size_t stack_size, std::function<void()> body);

    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Joins a thread that nobody joined.
    ~Thread();

    // Waits for the thread to end. Fails when its body ended abnormally (an exception escaped it),
    // with the exception's text; the thread has ended either way.
    Status join();
    bool joinable() const;
    // Lets the thread run on by itself: nobody waits for it, and what it holds goes when it ends.
    void detach();

private:
    struct State;
    explicit Thread(std::shared_ptr<State> state);
    static void* run(void* state);
    // Shared with the running thread, so that a detached thread keeps its state to the end.
    std::shared_ptr<State> m_state;
};

// `name` cut to at most 15 bytes without splitting a UTF-8 sequence.
std::string_view thread_name_prefix(std::string_view name);

}  // namespace tavrune::platform
