/*
 * Test peers for the update tests. RecordingReply keeps reply entries under a mutex and marks the
 * first resolve or reject as the answer. ThreadRunner runs work on threads that it joins when
 * destroyed, optionally under a file-system user. OrderedRoad hands replies to one delivery thread
 * in posting order, spending a fixed busy wait on each item. material() builds the shared
 * certificates, minisign keys, archives and signatures once. Replies made by reply_to post each
 * call to the road, which calls the shared RecordingReply later, so the recording stays alive
 * until delivery.
 */
#include "update_peers.h"

#include <sys/fsuid.h>

#include <fstream>
#include <memory>
#include <random>

#include "support/run_process.h"
#include "support/wait_for.h"

namespace tavrune::update_test {

// Entries after the answer are still kept but marked, and m_ended never goes back to false. After
// a resolve, a later message is stored as "after the answer: ..." text.
void RecordingReply::add(Recorded entry, bool ends) {
    std::lock_guard lock(m_mutex);
    if (m_ended) {
        // Anything after the answer is a fault the test must see.
        entry.text = "after the answer: " + entry.text;
    }
    m_entries.push_back(std::move(entry));
    m_ended = m_ended || ends;
}

void RecordingReply::channel_message(std::uint32_t channel, std::string message) {
    add({Recorded::Kind::message, channel, std::move(message)}, false);
}

void RecordingReply::resolve(std::string value) {
    add({Recorded::Kind::resolved, 0, std::move(value)}, true);
}

void RecordingReply::reject(std::string text) {
    add({Recorded::Kind::rejected, 0, std::move(text)}, true);
}

// The result of wait_for is ignored, so after 60 seconds without an answer the entries seen so far
// come back; callers check their count.
std::vector<Recorded> RecordingReply::wait_for_answer() {
    test::wait_for([this] { return answered(); }, std::chrono::seconds(60));
    return entries();
}

std::vector<Recorded> RecordingReply::entries() {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

bool RecordingReply::answered() {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

// The lock keeps run from adding threads while they are joined.
ThreadRunner::~ThreadRunner() {
    std::lock_guard lock(m_mutex);
    for (auto& thread : m_threads) {
        thread.join();
    }
}

platform::Status ThreadRunner::run(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    // The file user is copied when run is called, so a later change does not reach threads already
    // started.
    m_threads.emplace_back([work = std::move(work), user = m_file_user] {
        if (user) {
            // Only this thread's file-system identity changes, and with it root's right to
            // write anywhere.
            ::setfsgid(*user);
            ::setfsuid(*user);
        }
        work();
    });
    return {};
}

// Each call becomes a closure posted to the road that holds the shared recording, so deliveries
// keep call order and the recording outlives this reply.
class OrderedRoad::Reply : public update::CommandReply {
public:
    Reply(OrderedRoad& road, std::shared_ptr<RecordingReply> recording)
        : m_road(road), m_recording(std::move(recording)) {}

    void channel_message(std::uint32_t channel, std::string message) override {
        m_road.post([to = m_recording, channel, message = std::move(message)]() mutable {
            to->channel_message(channel, std::move(message));
        });
    }
    void resolve(std::string value) override {
        m_road.post(
            [to = m_recording, value = std::move(value)]() mutable { to->resolve(std::move(value)); });
    }
    void reject(std::string text) override {
        m_road.post([to = m_recording, text = std::move(text)]() mutable { to->reject(std::move(text)); });
    }

private:
    OrderedRoad& m_road;
    std::shared_ptr<RecordingReply> m_recording;
};

OrderedRoad::OrderedRoad(std::chrono::microseconds cost_per_item)
    : m_cost(cost_per_item), m_thread([this] { deliver_loop(); }) {}

// The flag is set and notified under the lock, so the loop cannot miss it between its check and
// its wait.
OrderedRoad::~OrderedRoad() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
    }
    m_thread.join();
}

std::shared_ptr<update::CommandReply> OrderedRoad::reply_to(std::shared_ptr<RecordingReply> recording) {
    return std::make_shared<Reply>(*this, std::move(recording));
}

std::size_t OrderedRoad::waiting() {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void OrderedRoad::post(std::function<void()> delivery) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(delivery));
    m_changed.notify_all();
}

void OrderedRoad::deliver_loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // Stopping is checked before the queue, so deliveries still queued at destruction are
        // dropped.
        if (m_stopping) {
            return;
        }
        auto delivery = std::move(m_queue.front());
        m_queue.pop_front();
        // The lock is released while the cost is spent and the delivery runs, so post can keep
        // queueing.
        lock.unlock();
        // The cost of one evaluation, spent on this thread as the main loop spends it.
        const auto until = std::chrono::steady_clock::now() + m_cost;
        while (std::chrono::steady_clock::now() < until) {
        }
        delivery();
        // The closure is destroyed before relocking, so releasing its captured recording happens
        // outside the lock.
        delivery = nullptr;
        lock.lock();
    }
}

namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string random_bytes(std::size_t count) {
    // A fixed seed makes the bytes the same on every run and every call.
    std::mt19937 generator(20250131);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

std::string make_archive(const std::filesystem::path& folder, const std::string& program,
                         const std::string& reg) {
    std::filesystem::create_directories(folder);
    write_file(folder / "tavrune", program);
    write_file(folder / "reg", reg);
    const auto archive = folder.string() + ".tar.gz";
    // With -C the archive holds just tavrune and reg at its top level; a failing tar throws, which
    // ends make_material.
    const auto made = test::run_process({"tar", "-czf", archive, "-C", folder.string(), "tavrune", "reg"});
    if (made.exit_code != 0) {
        throw std::runtime_error("tar failed: " + made.err);
    }
    return read_file(archive);
}

// The bytes are written to signed-<name> and that file is signed; names such as "new" are reused,
// which rewrites the same package bytes.
std::string sign_bytes(const Material& m, const test::MinisignKeys& keys, const std::string& name,
                       const std::string& bytes, const std::string& comment, test::SignatureKind kind) {
    const auto file = m.dir.path() / ("signed-" + name);
    write_file(file, bytes);
    return test::minisign_sign(keys, file, comment, kind);
}

std::unique_ptr<Material> make_material() {
    auto m = std::make_unique<Material>();
    // Readable by the unprivileged user some tests act as.
    std::filesystem::permissions(m->dir.path(), std::filesystem::perms(0755));
    m->ca = test::make_test_ca(m->dir.path());
    m->trusted = test::make_signed_certificate(m->ca, m->dir.path(), "trusted", {"IP:127.0.0.1"});
    m->wrong_host =
        test::make_signed_certificate(m->ca, m->dir.path(), "wrong-host", {"DNS:wrong-name.test"});
    std::filesystem::create_directories(m->dir.path() / "self");
    m->self_signed = test::make_self_signed_certificate(m->dir.path() / "self", "127.0.0.1");
    m->ours = test::make_minisign_keys(m->dir.path(), "ours");
    m->other = test::make_minisign_keys(m->dir.path(), "other");
    m->public_key = test::base64(read_file(m->ours.public_key));

    // Large enough to arrive in many chunks, and incompressible.
    m->new_program = "#!/bin/sh\necho 1.3.0\nexit 0\n" + random_bytes(600 * 1024);
    m->new_reg_tool = "#!/bin/sh\necho reg 1.3.0\n";
    m->package = make_archive(m->dir.path() / "new", m->new_program, m->new_reg_tool);
    m->small_program = "#!/bin/sh\necho 1.3.0\nexit 0\n" + random_bytes(200 * 1024);
    m->small_package = make_archive(m->dir.path() / "small", m->small_program, m->new_reg_tool);
    m->old_package =
        make_archive(m->dir.path() / "old", "#!/bin/sh\necho 1.1.0\n", "#!/bin/sh\necho reg 1.1.0\n");
    m->not_an_archive = "validly signed, but no archive";

    const std::string current = "tavrune 1.3.0 linux-x86_64";
    const std::string older = "tavrune 1.1.0 linux-x86_64";
    using test::SignatureKind;
    m->signatures["prehashed"] =
        sign_bytes(*m, m->ours, "new", m->package, current, SignatureKind::prehashed);
    m->signatures["small"] =
        sign_bytes(*m, m->ours, "small", m->small_package, current, SignatureKind::prehashed);
    m->signatures["legacy"] = sign_bytes(*m, m->ours, "new", m->package, current, SignatureKind::legacy);
    m->signatures["other key"] =
        sign_bytes(*m, m->other, "new", m->package, current, SignatureKind::prehashed);
    m->signatures["older"] = sign_bytes(*m, m->ours, "old", m->old_package, older, SignatureKind::prehashed);
    // Made from the old package's signature with its comment text replaced by the current
    // version's.
    std::string rewritten = m->signatures["older"];
    rewritten.replace(rewritten.find(older), older.size(), current);
    m->signatures["older, comment rewritten"] = rewritten;
    m->signatures["not an archive"] =
        sign_bytes(*m, m->ours, "none", m->not_an_archive, current, SignatureKind::prehashed);
    return m;
}

}  // namespace

const Material& material() {
    // Made on first use and kept for the whole test program.
    static const std::unique_ptr<Material> made = make_material();
    return *made;
}

}  // namespace tavrune::update_test
