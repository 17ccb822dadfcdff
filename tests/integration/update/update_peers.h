#pragma once

// What the updater's integration tests share: a recording reply, a thread runner, and the test's
// certificates, keys and packages, made once per test program.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_test_server.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "update/command_reply.h"

namespace tavrune::update_test {

struct Recorded {
    enum class Kind { message, resolved, rejected };
    Kind kind;
    std::uint32_t channel = 0;  // messages only
    std::string text;           // the JSON text, or the error text
};

// Records everything a request sends back, in order.
class RecordingReply : public update::CommandReply {
public:
    void channel_message(std::uint32_t channel, std::string message) override;
    void resolve(std::string value) override;
    void reject(std::string text) override;

    // Waits for the answer (resolve or reject) and answers everything recorded.
    std::vector<Recorded> wait_for_answer();
    // What has been recorded so far, and whether the answer is among it.
    std::vector<Recorded> entries();
    bool answered();

private:
    void add(Recorded entry, bool ends);

    std::mutex m_mutex;
    std::vector<Recorded> m_entries;
    bool m_ended = false;
};

// A stand-in for the shell's page road: what the replies made here send is queued in the order it
// was sent, from any thread, and handed to their recording replies by one thread, the main loop's
// part, one item after the other at a fixed cost each: in the program each answer and each channel
// message is a script evaluated in the web view, and each waits for all sent before it. What is
// still queued when the road goes is dropped.
class OrderedRoad {
public:
    explicit OrderedRoad(std::chrono::microseconds cost_per_item);
    ~OrderedRoad();
    OrderedRoad(const OrderedRoad&) = delete;
    OrderedRoad& operator=(const OrderedRoad&) = delete;

    // A reply whose calls go through this road to `recording`.
    std::shared_ptr<update::CommandReply> reply_to(std::shared_ptr<RecordingReply> recording);
    // How many items wait to be delivered.
    std::size_t waiting();

private:
    class Reply;
    void post(std::function<void()> delivery);
    void deliver_loop();

    const std::chrono::microseconds m_cost;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

// Runs each piece of work on a thread of its own, joined when the runner goes away. With a
// `file_user`, those threads reach the file system as that user (the test runs as root).
class ThreadRunner : public update::BackgroundRunner {
public:
    explicit ThreadRunner(std::optional<uid_t> file_user = std::nullopt) : m_file_user(file_user) {}
    ~ThreadRunner() override;
    platform::Status run(std::function<void()> work) override;

private:
    std::optional<uid_t> m_file_user;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

// Certificates, keys and packages, made once.
struct Material {
    test::TempDir dir;
    test::TestCa ca;
    test::TlsFiles trusted;      // signed by the test CA for 127.0.0.1
    test::TlsFiles wrong_host;   // signed by the test CA for another name
    test::TlsFiles self_signed;  // for 127.0.0.1, signed by nobody the client trusts
    test::MinisignKeys ours;
    test::MinisignKeys other;
    std::string public_key;  // ours, as the updater setting holds it

    std::string new_program;
    std::string new_reg_tool;
    std::string package;  // the new version's archive
    std::string small_program;
    std::string small_package;  // the new version's archive with `small_program`, a few hundred KB
    std::string old_package;    // an older version's archive
    std::string not_an_archive;
    std::map<std::string, std::string> signatures;  // by name, each the text of a signature file
};

const Material& material();

}  // namespace tavrune::update_test
