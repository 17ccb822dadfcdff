#include "platform/thread.h"

#include <pthread.h>

#include <exception>
#include <string>
#include <utility>

#include "platform/os_error.h"

namespace tavrune::platform {

struct Thread::State {
    std::string name;
    std::function<void()> body;
    pthread_t handle{};
    bool joinable = false;
    // Written by the thread before it ends, read by the joiner after pthread_join.
    bool failed = false;
    std::string failure;
};

namespace {

constexpr std::size_t max_thread_name = 15;

class ThreadAttributes {
public:
    ThreadAttributes() : m_status(pthread_attr_init(&m_attr)) {}
    ~ThreadAttributes() {
        if (m_status == 0) {
            pthread_attr_destroy(&m_attr);
        }
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    int status() const { return m_status; }
    pthread_attr_t* get() { return &m_attr; }

private:
    pthread_attr_t m_attr{};
    int m_status;
};

}  // namespace

std::string_view thread_name_prefix(std::string_view name) {
    if (name.size() <= max_thread_name) {
        return name;
    }
    std::size_t end = max_thread_name;
    // Step back over continuation bytes so that no sequence is cut in two.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.substr(0, end);
}

Result<Thread> Thread::start(std::string_view name, std::size_t stack_size, std::function<void()> body) {
    auto state = std::make_shared<State>();
    state->name = std::string(thread_name_prefix(name));
    state->body = std::move(body);

    const auto failure = [&](int code) {
        return fail("cannot start thread " + std::string(name) + ": " + os_error_text(code));
    };
    ThreadAttributes attributes;
    if (attributes.status() != 0) {
        return failure(attributes.status());
    }
    if (const int code = pthread_attr_setstacksize(attributes.get(), stack_size); code != 0) {
        return failure(code);
    }
    // The thread's own share of the state, handed over to it at its start.
    auto* share = new std::shared_ptr<State>(state);
    if (const int code = pthread_create(&state->handle, attributes.get(), run, share); code != 0) {
        delete share;
        return failure(code);
    }
    // The thread names itself before its body runs; naming it here as well makes the name show
    // once `start` returns. A thread that has already ended cannot be named, which is no matter.
    if (!state->name.empty()) {
        (void)pthread_setname_np(state->handle, state->name.c_str());
    }
    state->joinable = true;
    return Thread(std::move(state));
}

void* Thread::run(void* arg) {
    const std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(arg));
    delete static_cast<std::shared_ptr<State>*>(arg);
    if (!state->name.empty()) {
        pthread_setname_np(pthread_self(), state->name.c_str());
    }
    try {
        state->body();
    } catch (const std::exception& error) {
        state->failed = true;
        state->failure = error.what();
    } catch (...) {
        state->failed = true;
        state->failure = "unknown exception";
    }
    // What the body holds goes as the thread ends, not when its owner does.
    state->body = nullptr;
    return nullptr;
}

Thread::Thread(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (joinable()) {
            (void)join();
        }
        m_state = std::move(other.m_state);
    }
    return *this;
}

Thread::~Thread() {
    if (joinable()) {
        (void)join();
    }
}

bool Thread::joinable() const {
    return m_state && m_state->joinable;
}

void Thread::detach() {
    if (joinable() && pthread_detach(m_state->handle) == 0) {
        m_state.reset();
    }
}

Status Thread::join() {
    if (!joinable()) {
        return fail(std::string("the thread is not joinable"));
    }
    if (const int code = pthread_join(m_state->handle, nullptr); code != 0) {
        return fail("cannot join thread " + m_state->name + ": " + os_error_text(code));
    }
    m_state->joinable = false;
    if (m_state->failed) {
        return fail(m_state->failure);
    }
    return {};
}

}  // namespace tavrune::platform
