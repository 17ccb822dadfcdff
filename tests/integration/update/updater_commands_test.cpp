// The updater's command set end to end against HTTPS servers on loopback, with a CA made for the
// test and packages signed at test time: what is installed, and everything that is refused.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "support/http_test_server.h"
#include "support/wait_for.h"
#include "update/updater_commands.h"
#include "update/worker_pool.h"
#include "update_peers.h"

namespace tavrune::update_test {
namespace {

using nlohmann::json;
using Kind = Recorded::Kind;

// The channel id every download here passes as onEvent; each Started, Progress and Finished
// message must come back on it, while the final answer is no channel message and keeps the default
// channel 0.
constexpr std::uint32_t channel = 7;
// What SetUp installs as the current program before each case: a script printing 1.2.0, matching
// the current_version that serve sets; expect_old_files_untouched compares the file with this text
// byte for byte.
const std::string old_program = "#!/bin/sh\necho 1.2.0\n";
// The reg tool SetUp installs beside the program; a refused update must leave it as it is, and an
// installation must replace it with material().new_reg_tool.
const std::string old_reg_tool = "#!/bin/sh\necho reg 1.2.0\n";

// Reads the whole file as raw bytes through stream buffer iterators, so binary programs compare
// exactly; a file that cannot be opened gives an empty string, which then fails the comparison.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary ofstream is flushed and closed at the end of its statement, before the mode is
// set; 0755 keeps the files executable and readable by other users, such as the unprivileged one
// in AFolderThatCannotBeWrittenChangesNothing.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// A 200 with no content-length and connection: close, so the client learns where the body ends
// only when the server closes; this reaches the no-length paths, where Started reports a null
// contentLength and size limits must trip while bytes arrive.
test::HttpReply reply_without_length(const std::string& body) {
    return {"HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + body};
}

// The threads of this process, as the kernel lists them.
std::size_t thread_count() {
    // Each entry of /proc/self/task is one thread of this process, so the count rises and falls as
    // pools start and end workers.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// An HTTPS address on a port that listens but never accepts, so a client's handshake gets no answer.
std::string unanswered_address(const platform::UniqueFd& listener, std::string_view target) {
    // The listener's port is read back with getsockname and turned from network byte order by
    // ntohs; the host is written as 127.0.0.1.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    return "https://127.0.0.1:" + std::to_string(ntohs(bound.sin_port)) + std::string(target);
}

// Takes the reply by value and returns the changed copy, so an inline reply can be made to trickle
// in one expression: piece bytes per write, pause after each, e.g. 100 bytes every 100 ms is 1000
// bytes a second.
test::HttpReply trickled(test::HttpReply reply, std::size_t piece, std::chrono::milliseconds pause) {
    reply.trickle_bytes = piece;
    reply.trickle_pause = pause;
    return reply;
}

// The four kinds of peer a case may point the updater at.
struct Peers {
    test::HttpTestServer trusted{test::listen_tcp(), material().trusted};
    test::HttpTestServer wrong_host{test::listen_tcp(), material().wrong_host};
    test::HttpTestServer self_signed{test::listen_tcp(), material().self_signed};
    test::HttpTestServer plain;
};

// What the servers offer in one case; the defaults make a valid update to 1.3.0.
struct Offer {
    // 1.3.0 is above the 1.2.0 that serve gives as current_version, so a check with the defaults
    // answers with an id.
    std::string version = "1.3.0";
    // The default signature fits material().package for 1.3.0; a case that changes the package
    // must change the signature too, or verification fails.
    std::string signature = material().signatures.at("prehashed");
    std::string package_url;                   // empty: the trusted server's package
    std::optional<std::string> manifest_text;  // replaces the manifest built from the fields
    std::function<void(json&)> edit_manifest;
    // Left with empty bytes, serve answers the package route with material().package; a reply with
    // any bytes, a silent one included, is served as it is.
    test::HttpReply package;
    std::string endpoint;  // empty: the trusted server's manifest
    // Default-constructed, so the program's own limits apply unless a case lowers one, such as the
    // 1000-byte package limit.
    update::UpdaterLimits limits;
    bool trust_test_ca = true;  // false: the system's certificates only, as a released build
};

class UpdaterCommandsTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test; no_proxy set to * makes libcurl ignore any proxy
    // variables so every request goes straight to loopback, and calling material() here builds the
    // shared certificates, keys and packages before any case measures time.
    static void SetUpTestSuite() {
        // Loopback only: no proxy of the environment in between.
        ::setenv("no_proxy", "*", 1);
        material();
    }

    // gtest runs this before each test, and the looping tests call it again per case to put the
    // old files back after an installation; it overwrites both files but removes nothing else. The
    // temporary directory is opened to 0755 so another user can reach the app folder through it.
    void SetUp() override {
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
        std::filesystem::create_directories(m_app);
        write_file(m_program, old_program);
        write_file(m_app / "reg", old_reg_tool);
    }

    // Serves `offer` on `peers` and answers the settings that reach it.
    update::UpdaterSettings serve(Peers& peers, const Offer& offer) {
        // One platform entry, linux-x86_64, whose url defaults to the trusted server's package and
        // whose signature is the signature file's text in base64.
        json manifest = {
            {"version", offer.version},
            {"notes", "Better probes"},
            {"pub_date", "2025-01-31T12:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", offer.package_url.empty() ? peers.trusted.url("/tavrune.tar.gz") : offer.package_url},
                {"signature", test::base64(offer.signature)}}}}}};
        // Runs after the fields are filled in and before serialization, so a case can move or drop
        // entries the defaults put there.
        if (offer.edit_manifest) {
            offer.edit_manifest(manifest);
        }
        // manifest_text, when set, is served verbatim instead of the dumped manifest, letting a
        // case serve invalid JSON or an oversized body.
        peers.trusted.route("/latest.json", test::http_reply(200, "content-type: application/json\r\n",
                                                             offer.manifest_text.value_or(manifest.dump())));
        // Routes are set again on every call, so calling serve a second time on the same Peers
        // changes what the next fetch receives without touching the settings a live
        // UpdaterCommands already holds.
        peers.trusted.route("/tavrune.tar.gz", offer.package.bytes.empty()
                                                   ? test::http_reply(200, {}, material().package)
                                                   : offer.package);
        // current_version 1.2.0 is what every offered version is compared with: 1.3.0 gives an
        // update, while 1.2.0, 1.1.9 and 1.2.0-rc.1 give none.
        update::UpdaterSettings settings;
        settings.endpoint = offer.endpoint.empty() ? peers.trusted.url("/latest.json") : offer.endpoint;
        settings.public_key = material().public_key;
        settings.current_version = "1.2.0";
        // Without ca_file the client trusts only the system's certificates, so the test CA's
        // servers fail the handshake.
        if (offer.trust_test_ca) {
            settings.ca_file = material().ca.certificate;
        }
        settings.limits = offer.limits;
        return settings;
    }

    // Sends a check with an empty payload and blocks until the reply is resolved or rejected; a
    // check sends no channel messages, so the result is expected to hold one entry.
    static std::vector<Recorded> check(update::UpdaterCommands& commands) {
        auto reply = std::make_shared<RecordingReply>();
        commands.check(json::object(), reply);
        return reply->wait_for_answer();
    }

    // Starts download_and_install with the given payload and blocks until its answer, returning
    // the channel messages sent before it too.
    static std::vector<Recorded> download(update::UpdaterCommands& commands, json payload) {
        auto reply = std::make_shared<RecordingReply>();
        commands.download_and_install(payload, reply);
        return reply->wait_for_answer();
    }

    // The id that a check answering an update gave it.
    static std::optional<std::uint32_t> offered_id(const std::vector<Recorded>& answer) {
        // Only a single resolved entry that is not "null" carries an update; "null" is a check's
        // answer when nothing newer is offered, and a rejection also yields nullopt, so callers
        // ASSERT on the result.
        if (answer.size() != 1 || answer[0].kind != Kind::resolved || answer[0].text == "null") {
            return std::nullopt;
        }
        // The answer is an object such as {"id":3,"version":"1.3.0"}; at() throws if the id is
        // missing, which gtest reports as a failure.
        return json::parse(answer[0].text).at("id").get<std::uint32_t>();
    }

    // Compares contents, and also that the folder holds exactly the two names, so a temporary file
    // left behind by a failed update fails the case too.
    void expect_old_files_untouched() {
        EXPECT_EQ(read_file(m_program), old_program);
        EXPECT_EQ(read_file(m_app / "reg"), old_reg_tool);
        EXPECT_EQ(folder_entries(), (std::set<std::string>{"reg", "tavrune"}));
    }

    // Names only, one level deep; names beginning with a dot are listed as well, which is how
    // leftovers are caught.
    std::set<std::string> folder_entries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_app)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // m_app and m_program are built from m_dir in declaration order, so m_dir must stay declared
    // first.
    test::TempDir m_dir;
    std::filesystem::path m_app = m_dir.path() / "app";
    std::filesystem::path m_program = m_app / "tavrune";
};

// Renders recorded entries one per line for failure messages, each text cut to 300 characters so a
// 1 MiB body or a long error does not flood the output.
std::string describe(const std::vector<Recorded>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        text += (entry.kind == Kind::message    ? "message "
                 : entry.kind == Kind::resolved ? "resolved "
                                                : "rejected ") +
                entry.text.substr(0, 300) + "\n";
    }
    return text;
}

// The Progress messages among `entries`: how many, and the sum of their chunk lengths.
struct ProgressTold {
    // messages counts Progress events only; Started and Finished are left out of both fields.
    std::size_t messages = 0;
    std::uint64_t bytes = 0;
};

// A recording reply that also keeps count of the progress it has been told, so that a test can
// wait for it without reading everything recorded again and again.
class ProgressCountingReply : public RecordingReply {
public:
    // Parses with exceptions off, so a message that is not JSON becomes a discarded value, is not
    // an object, and is only recorded; the chunk length is added before the base class records the
    // message, so bytes_told can run ahead of entries() for a moment.
    void channel_message(std::uint32_t to, std::string message) override {
        const json parsed = json::parse(message, nullptr, false);
        if (parsed.is_object() && parsed.value("event", "") == "Progress") {
            m_bytes += parsed.at("data").at("chunkLength").get<std::uint64_t>();
        }
        RecordingReply::channel_message(to, std::move(message));
    }
    // Read from the test thread while deliveries add to it on another thread, hence the atomic
    // counter.
    std::uint64_t bytes_told() const { return m_bytes; }

private:
    std::atomic<std::uint64_t> m_bytes{0};
};

// Parsing with exceptions off skips anything that is not a JSON object; a Progress message lacking
// data.chunkLength would still throw from at().
ProgressTold progress_told(const std::vector<Recorded>& entries) {
    ProgressTold told;
    for (const auto& entry : entries) {
        if (entry.kind != Kind::message) {
            continue;
        }
        const json message = json::parse(entry.text, nullptr, false);
        if (message.is_object() && message.value("event", "") == "Progress") {
            ++told.messages;
            told.bytes += message.at("data").at("chunkLength").get<std::uint64_t>();
        }
    }
    return told;
}

// Four runs: both signature kinds, each served with and without content-length.
TEST_F(UpdaterCommandsTest, ValidUpdateInstallsWithProgressThatAddsUpToThePackage) {
    const auto& m = material();
    for (const std::string kind : {"prehashed", "legacy"}) {
        for (const bool announced : {true, false}) {
            SCOPED_TRACE(kind + (announced ? ", length announced" : ", no length"));
            // Called again so each run starts from the old files the previous run replaced.
            SetUp();
            Peers peers;
            Offer offer;
            offer.signature = m.signatures.at(kind);
            offer.package =
                announced ? test::http_reply(200, {}, m.package) : reply_without_length(m.package);
            ThreadRunner runner;
            // Peers, runner and commands live for one iteration and go in reverse order, so
            // commands ends before the runner joins its threads and before the servers stop.
            update::UpdaterCommands commands(serve(peers, offer), m_program, runner);

            const auto checked = check(commands);
            const auto id = offered_id(checked);
            ASSERT_TRUE(id) << describe(checked);
            // The id is whatever the updater chose, so the expected text is built from it; dump
            // sorts keys, giving id before version.
            EXPECT_EQ(checked[0].text, json({{"id", *id}, {"version", "1.3.0"}}).dump());

            const auto entries = download(commands, {{"update", *id}, {"onEvent", channel}});
            // The shortest valid trace is Started, one Progress, Finished and the resolved answer,
            // hence four.
            ASSERT_GE(entries.size(), 4u) << describe(entries);
            // dump sorts object keys, so comparing dumps checks content regardless of order; the
            // starts_with check below then pins the order the updater writes, event first. Without
            // a content-length, contentLength must be null, not absent or 0.
            const json started = json::parse(entries.front().text);
            EXPECT_EQ(started.dump(),
                      json({{"data", {{"contentLength", announced ? json(m.package.size()) : json()}}},
                            {"event", "Started"}})
                          .dump());
            EXPECT_TRUE(entries.front().text.starts_with("{\"event\":\"Started\",\"data\":"))
                << entries.front().text;
            std::uint64_t received = 0;
            // Indexes 1 to size-3 lie between Started and the last two entries, Finished and the
            // answer, and must all be Progress; their chunk lengths must sum to the package size
            // exactly.
            for (std::size_t i = 1; i + 2 < entries.size(); ++i) {
                ASSERT_EQ(entries[i].kind, Kind::message);
                const json progress = json::parse(entries[i].text);
                ASSERT_EQ(progress.at("event"), "Progress") << entries[i].text;
                received += progress.at("data").at("chunkLength").get<std::uint64_t>();
            }
            // At full speed the package may arrive within one interval, told by one Progress.
            EXPECT_EQ(received, m.package.size());
            // Finished follows the last Progress and precedes the answer, which resolves with
            // null.
            EXPECT_EQ(entries[entries.size() - 2].text, "{\"event\":\"Finished\"}");
            EXPECT_EQ(entries.back().kind, Kind::resolved);
            EXPECT_EQ(entries.back().text, "null");
            // Every entry but the last must carry the channel; the answer is not a channel
            // message.
            for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
                EXPECT_EQ(entries[i].channel, channel);
            }

            // The new program and reg replace the old ones in place and no extra names remain.
            EXPECT_EQ(read_file(m_program), m.new_program);
            EXPECT_EQ(read_file(m_app / "reg"), m.new_reg_tool);
            EXPECT_EQ(folder_entries(), (std::set<std::string>{"reg", "tavrune"}));
            // access with X_OK checks that the installed program can be executed.
            EXPECT_EQ(::access(m_program.c_str(), X_OK), 0);
        }
    }
}

// Each case changes one thing in the default offer and says where the refusal must come, at the
// check or at the download, and a fragment of its text; after every case the old files must be
// exactly as SetUp left them.
TEST_F(UpdaterCommandsTest, RefusalsLeaveTheInstalledFilesUntouched) {
    const auto& m = material();
    enum class Stage { check, download };
    struct Case {
        const char* name;
        std::function<void(Peers&, Offer&)> arrange;
        Stage stage;
        std::string error;  // a part of the refusal; empty: the check answers that there is no update
    };
    // The prefix every verification failure shares; the rest of each case's text is the particular
    // reason.
    const std::string failed_verification = "the update package failed verification: ";
    const Case cases[] = {
        {"tampered package",
         [&](Peers&, Offer& o) {
             std::string bytes = m.package;
             // XOR with 0x20 flips one bit of the middle byte and keeps the size, so only the
             // signature check can tell the package changed.
             bytes[bytes.size() / 2] ^= 0x20;
             o.package = test::http_reply(200, {}, bytes);
         },
         Stage::download, failed_verification + "the package does not match its signature"},
        {"signature by another key", [&](Peers&, Offer& o) { o.signature = m.signatures.at("other key"); },
         Stage::download, failed_verification + "the package is signed with the key "},
        {"tampered trusted comment",
         [&](Peers&, Offer& o) {
             // A signature whose trusted comment was rewritten after signing, over the old
             // package; the expected reason is the rewritten comment, not the version it names.
             o.signature = m.signatures.at("older, comment rewritten");
             o.package = test::http_reply(200, {}, m.old_package);
         },
         Stage::download,
         failed_verification + "the trusted comment of the signature is not the one it was signed with"},
        {"validly signed older package offered as newer",
         [&](Peers&, Offer& o) {
             // The old package with its own valid signature, offered in a 1.3.0 manifest: the
             // signature verifies, but its trusted comment names 1.1.0, so the package is refused.
             o.signature = m.signatures.at("older");
             o.package = test::http_reply(200, {}, m.old_package);
         },
         Stage::download,
         failed_verification +
             "its signature names \"tavrune 1.1.0 linux-x86_64\", not \"tavrune 1.3.0 linux-x86_64\""},
        {"signed package that is no archive",
         [&](Peers&, Offer& o) {
             // A correctly signed file that is not an archive passes verification and fails only
             // when it is unpacked.
             o.signature = m.signatures.at("not an archive");
             o.package = test::http_reply(200, {}, m.not_an_archive);
         },
         Stage::download, "the update package is not a readable tar.gz archive: "},
        {"untrusted certificate", [](Peers& p, Offer& o) { o.endpoint = p.self_signed.url("/latest.json"); },
         Stage::check, "/latest.json failed: SSL certificate problem: self-signed certificate"},
        {"test CA not trusted without the setting", [](Peers&, Offer& o) { o.trust_test_ca = false; },
         Stage::check,
         "/latest.json failed: SSL certificate problem: unable to get local issuer certificate"},
        {"untrusted certificate of the package server",
         [](Peers& p, Offer& o) { o.package_url = p.self_signed.url("/tavrune.tar.gz"); }, Stage::download,
         "/tavrune.tar.gz failed: SSL certificate problem: self-signed certificate"},
        {"wrong host name", [](Peers& p, Offer& o) { o.endpoint = p.wrong_host.url("/latest.json"); },
         Stage::check,
         "failed: SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"plain-HTTP endpoint",
         [](Peers& p, Offer& o) {
             // The plain server does serve the manifest, so the refusal comes from the http
             // address itself, not from a missing route.
             p.plain.route("/latest.json", test::http_reply(200, {}, "{}"));
             o.endpoint = p.plain.url("/latest.json");
         },
         Stage::check, "the update endpoint http://127.0.0.1:"},
        {"redirect to plain HTTP",
         [](Peers& p, Offer& o) {
             // The 302 is not followed: the expected error reports the status itself, so the plain
             // server is never asked.
             p.trusted.route("/moved.json", test::http_redirect(302, p.plain.url("/latest.json")));
             o.endpoint = p.trusted.url("/moved.json");
         },
         Stage::check, "/moved.json failed: the server answered with status 302"},
        {"redirect to plain HTTP, permanent",
         [](Peers& p, Offer& o) {
             // The same for a permanent redirect on the package address, refused during the
             // download.
             p.trusted.route("/moved.tar.gz", test::http_redirect(301, p.plain.url("/tavrune.tar.gz")));
             o.package_url = p.trusted.url("/moved.tar.gz");
         },
         Stage::download, "/moved.tar.gz failed: the server answered with status 301"},
        {"redirects without end",
         [](Peers& p, Offer& o) {
             // A redirect to itself also ends at its first status: the refusal names 307, not a
             // count of redirects.
             p.trusted.route("/loop.json", test::http_redirect(307, p.trusted.url("/loop.json")));
             o.endpoint = p.trusted.url("/loop.json");
         },
         Stage::check, "/loop.json failed: the server answered with status 307"},
        {"plain-HTTP package address",
         [](Peers& p, Offer& o) { o.package_url = p.plain.url("/tavrune.tar.gz"); }, Stage::check,
         "malformed update manifest: the package for linux-x86_64 has the address \"http://"},
        {"package address with a line break",
         [](Peers& p, Offer& o) { o.package_url = p.trusted.url("/tavrune.tar.gz\r\nx-extra: 1"); },
         Stage::check, "/tavrune.tar.gz\\r\\nx-extra: 1\", which holds a control character"},
        {"version not higher", [](Peers&, Offer& o) { o.version = "1.2.0"; }, Stage::check, ""},
        {"version lower", [](Peers&, Offer& o) { o.version = "1.1.9"; }, Stage::check, ""},
        {"pre-release of the current version", [](Peers&, Offer& o) { o.version = "1.2.0-rc.1"; },
         Stage::check, ""},
        {"manifest without this platform",
         [](Peers&, Offer& o) {
             // Moves the linux entry under a windows key, so the manifest offers 1.3.0 but nothing
             // for this platform, which is rejected rather than answered as no update.
             o.edit_manifest = [](json& manifest) {
                 manifest["platforms"] = {{"windows-x86_64", manifest["platforms"]["linux-x86_64"]}};
             };
         },
         Stage::check, "the update manifest offers version 1.3.0 but no package for linux-x86_64"},
        {"malformed manifest",
         [](Peers&, Offer& o) { o.manifest_text = "{\"version\": \"1.3.0\", \"platforms\""; }, Stage::check,
         "malformed update manifest: not valid JSON"},
        {"manifest above 1 MiB, length announced",
         [](Peers&, Offer& o) { o.manifest_text = "{\"notes\": \"" + std::string(1024 * 1024, 'n') + "\"}"; },
         Stage::check, "/latest.json failed: the response is larger than the limit of 1048576 bytes"},
        {"manifest above 1 MiB, no length",
         [](Peers& p, Offer& o) {
             // The 1 MiB of notes plus the surrounding JSON make a body a few bytes over the
             // 1048576-byte limit; sent without a length, the limit must trip while reading rather
             // than on an announced size.
             p.trusted.route("/big.json",
                             reply_without_length("{\"notes\": \"" + std::string(1024 * 1024, 'n') + "\"}"));
             o.endpoint = p.trusted.url("/big.json");
         },
         Stage::check, "/big.json failed: the response is larger than the limit of 1048576 bytes"},
        {"endpoint not found", [](Peers& p, Offer& o) { o.endpoint = p.trusted.url("/missing.json"); },
         Stage::check, "/missing.json failed: the server answered with status 404"},
        {"download cut short",
         [&](Peers&, Offer& o) {
             // Announces the full size but sends half and closes, so libcurl reports the transfer
             // closed with bytes remaining.
             o.package = {"HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(m.package.size()) +
                          "\r\nconnection: close\r\n\r\n" + m.package.substr(0, m.package.size() / 2)};
         },
         Stage::download, "/tavrune.tar.gz failed: transfer closed with "},
        {"package above the size limit", [](Peers&, Offer& o) { o.limits.max_package_bytes = 1000; },
         Stage::download, "/tavrune.tar.gz failed: the response is larger than the limit of 1000 bytes"},
        {"package above the size limit, no length",
         [&](Peers&, Offer& o) {
             // With no length announced, the 1000-byte limit must be hit while counting bytes as
             // they arrive.
             o.limits.max_package_bytes = 1000;
             o.package = reply_without_length(m.package);
         },
         Stage::download, "/tavrune.tar.gz failed: the response is larger than the limit of 1000 bytes"},
        {"stalled download",
         [](Peers&, Offer& o) {
             // A silent reply sends nothing; its bytes are non-empty only so serve keeps it
             // instead of the default package. With a one-second window the download must fail
             // after about a second for too low a rate.
             o.limits.package_rate_window = std::chrono::seconds(1);
             o.package.silent = true;
             o.package.bytes = "unused";
         },
         Stage::download,
         "/tavrune.tar.gz failed: the time ran out: less than 1024 bytes a second arrived over 1 second"},
    };
    // Each case builds fresh servers, offer, runner and commands after SetUp has put the old files
    // back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Peers peers;
        Offer offer;
        c.arrange(peers, offer);
        ThreadRunner runner;
        update::UpdaterCommands commands(serve(peers, offer), m_program, runner);

        const auto checked = check(commands);
        // A check sends no channel messages, so every case, download-stage ones included, must end
        // the check in exactly one entry.
        ASSERT_EQ(checked.size(), 1u) << describe(checked);
        if (c.stage == Stage::check) {
            if (c.error.empty()) {
                EXPECT_EQ(checked[0].kind, Kind::resolved);
                EXPECT_EQ(checked[0].text, "null");
            } else {
                EXPECT_EQ(checked[0].kind, Kind::rejected);
                EXPECT_NE(checked[0].text.find(c.error), std::string::npos) << checked[0].text;
            }
        } else {
            const auto id = offered_id(checked);
            ASSERT_TRUE(id) << describe(checked);
            // Started and Progress may come before the refusal, but the last entry must be the
            // rejection and everything before it messages.
            const auto entries = download(commands, {{"update", *id}, {"onEvent", channel}});
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back().kind, Kind::rejected) << describe(entries);
            EXPECT_NE(entries.back().text.find(c.error), std::string::npos) << entries.back().text;
            for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
                EXPECT_EQ(entries[i].kind, Kind::message);
            }
        }
        // Whether the refusal came at the check or in the download, nothing in the folder may
        // change.
        expect_old_files_untouched();
    }
}

// A manifest or package answered with an error status fails with the updater's own words, and
// the error's body is neither read as the manifest nor counted or told as the package.
TEST_F(UpdaterCommandsTest, AnErrorStatusFailsInTheUpdatersOwnWords) {
    // A body that would pass as a manifest with version 9.0.0 and no platforms, so reading it as
    // the manifest would give a different answer from the status error expected below.
    const std::string manifest_like = json({{"version", "9.0.0"}, {"platforms", json::object()}}).dump();
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool package;             // the package's answer, else the manifest's
        std::uint64_t limit = 0;  // the largest body accepted, when not the default
    };
    const Case cases[] = {
        {"manifest 404", 404, manifest_like, false},
        {"manifest 500", 500, manifest_like, false},
        {"manifest 500 with a body above the limit", 500, std::string(4096, 'x'), false, 1024},
        {"package 404", 404, "not here", true},
        {"package 500", 500, material().package, true},
        {"package 503 with a body above the limit", 503, std::string(4096, 'x'), true, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Peers peers;
        Offer offer;
        // For package cases the manifest is served normally, so the check offers an id and the
        // error status comes on the package route.
        if (c.package) {
            offer.package = test::http_reply(c.status, {}, c.body);
            if (c.limit != 0) {
                offer.limits.max_package_bytes = c.limit;
            }
        } else {
            // Manifest cases use a route of their own and point the endpoint at it.
            peers.trusted.route("/failing.json",
                                test::http_reply(c.status, "content-type: application/json\r\n", c.body));
            offer.endpoint = peers.trusted.url("/failing.json");
            if (c.limit != 0) {
                offer.limits.max_manifest_bytes = c.limit;
            }
        }
        ThreadRunner runner;
        update::UpdaterCommands commands(serve(peers, offer), m_program, runner);
        // Both paths must end their error with exactly this, e.g. "the server answered with status
        // 404", even when the body is above the size limit.
        const std::string status = "the server answered with status " + std::to_string(c.status);

        auto entries = check(commands);
        ASSERT_EQ(entries.size(), 1u) << describe(entries);
        if (!c.package) {
            EXPECT_EQ(entries[0].kind, Kind::rejected);
            // The whole text is compared, so nothing of the body appears in it.
            EXPECT_EQ(entries[0].text, "fetching the update manifest from " +
                                           peers.trusted.url("/failing.json") + " failed: " + status);
            continue;
        }
        const auto id = offered_id(entries);
        ASSERT_TRUE(id) << describe(entries);
        entries = download(commands, {{"update", *id}, {"onEvent", channel}});
        // No Started, no Progress: nothing of the package arrived.
        ASSERT_EQ(entries.size(), 1u) << describe(entries);
        EXPECT_EQ(entries[0].kind, Kind::rejected);
        EXPECT_EQ(entries[0].text, "downloading the update package from " +
                                       peers.trusted.url("/tavrune.tar.gz") + " failed: " + status);
        expect_old_files_untouched();
    }
}

// A small tmpfs mounted over a folder while it lives.
class SmallFileSystem {
public:
    // Mounts a tmpfs of the given size over folder, hiding what was there, with mode 0755; a
    // failed mount throws with the system's reason, failing the test.
    SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes) : m_folder(folder) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tavrune-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            throw std::runtime_error("mounting a tmpfs on " + folder.string() + ": " + std::strerror(errno));
        }
    }
    // MNT_DETACH unmounts lazily, so the mount goes even if something still holds a file in it,
    // and the folder's earlier contents show again.
    ~SmallFileSystem() { ::umount2(m_folder.c_str(), MNT_DETACH); }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    std::uint64_t free_bytes() const {
        struct statvfs info {};
        ::statvfs(m_folder.c_str(), &info);
        // Free blocks times fragment size gives free bytes; comparing before and after shows
        // whether any space stays taken.
        return static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize;
    }

private:
    std::filesystem::path m_folder;
};

// A folder whose file system fills up, while the package arrives or while it is installed, fails
// with the system's reason and leaves neither a file nor a byte of its space taken.
TEST_F(UpdaterCommandsTest, AFileSystemThatFillsUpFailsTheUpdateAndKeepsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    const auto& m = material();
    // The whole error expected when a write runs out of space; both cases end with it, the
    // download case wrapped in the package-download message.
    const std::string full = "cannot write the update into the folder " + m_app.string() +
                             ": No space left on device (os error 28)";
    struct Case {
        const char* name;
        std::size_t size;  // of the file system
        bool during_download;
    };
    // The package is about 600 KiB, and so is the program in it.
    const Case cases[] = {
        {"too small for the package", 256 * 1024, true},
        {"room for the package, not for the installation beside it", 1024 * 1024, false},
    };
    // These guard the case sizes: the package does not fit in 256 KiB, so the first case fails
    // while downloading; it fits in 1 MiB but package plus unpacked program does not, so the
    // second fails while installing.
    ASSERT_GT(m.package.size(), 256u * 1024);
    ASSERT_LT(m.package.size(), 1024u * 1024);
    ASSERT_GT(m.package.size() + m.new_program.size(), 1024u * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Mounted before SetUp so the old files are written inside the small file system; declared
        // first in the iteration, it is unmounted after commands, runner and peers are gone.
        SmallFileSystem small(m_app, c.size);
        SetUp();
        // Taken once the old files are in place, so the final comparison counts only what the
        // update left.
        const std::uint64_t free_before = small.free_bytes();
        Peers peers;
        ThreadRunner runner;
        update::UpdaterCommands commands(serve(peers, Offer{}), m_program, runner);
        const auto id = offered_id(check(commands));
        ASSERT_TRUE(id);
        const auto entries = download(commands, {{"update", *id}, {"onEvent", channel}});
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().kind, Kind::rejected) << describe(entries);
        // Failing during the download, some Progress was told but no Finished; failing during
        // installation, Finished was already sent and the error is the bare folder text.
        if (c.during_download) {
            EXPECT_EQ(entries.back().text, "downloading the update package from " +
                                               peers.trusted.url("/tavrune.tar.gz") + " failed: " + full);
            EXPECT_NE(describe(entries).find("Progress"), std::string::npos) << "nothing arrived";
            EXPECT_EQ(describe(entries).find("Finished"), std::string::npos) << describe(entries);
        } else {
            EXPECT_EQ(entries.back().text, full);
            EXPECT_NE(describe(entries).find("Finished"), std::string::npos) << describe(entries);
        }
        expect_old_files_untouched();
        // Equal free space means both the partial package and any unpacked files were removed.
        EXPECT_EQ(small.free_bytes(), free_before);
    }
}

TEST_F(UpdaterCommandsTest, AFolderThatCannotBeWrittenChangesNothing) {
    // Without root the folder is made read-only; root would write regardless, so root instead runs
    // the work as an unprivileged user.
    const bool root = ::geteuid() == 0;
    if (!root) {
        std::filesystem::permissions(m_app, std::filesystem::perms(0555));
    }
    Peers peers;
    // As root, the work runs as an unprivileged user, who may read everything but not write the folder.
    ThreadRunner runner(root ? std::optional<uid_t>(65534) : std::nullopt);
    update::UpdaterCommands commands(serve(peers, Offer{}), m_program, runner);
    const auto id = offered_id(check(commands));
    ASSERT_TRUE(id);
    const auto entries = download(commands, {{"update", *id}, {"onEvent", channel}});
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().kind, Kind::rejected);
    // The refusal names the folder and the permission error, and the old files stay as they are.
    EXPECT_EQ(entries.back().text, "cannot write the update into the folder " + m_app.string() +
                                       ": Permission denied (os error 13)");
    // Made writable again so the temporary directory's contents can be removed afterwards; the
    // checks below only read.
    std::filesystem::permissions(m_app, std::filesystem::perms(0755));
    expect_old_files_untouched();
}

TEST_F(UpdaterCommandsTest, AnUpdateIdServesOnceAndNotAfterTheFrameReloads) {
    Peers peers;
    ThreadRunner runner;
    update::UpdaterCommands commands(serve(peers, Offer{}), m_program, runner);
    // The refusal text for an id the commands do not hold.
    const auto unknown = [](std::uint32_t id) {
        return "there is no update with the id " + std::to_string(id) +
               " (it was already used, or the page has been reloaded since the check)";
    };

    const auto before_reload = offered_id(check(commands));
    ASSERT_TRUE(before_reload);
    // After reset(), as after a page reload, an id from an earlier check is unknown.
    commands.reset();
    auto entries = download(commands, {{"update", *before_reload}, {"onEvent", channel}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, unknown(*before_reload));

    const auto id = offered_id(check(commands));
    ASSERT_TRUE(id);
    // The check after reset gives a new id, not the forgotten one again.
    EXPECT_NE(*id, *before_reload);
    struct ArgsCase {
        json payload;
        std::string error;
    };
    // Each payload is wrong in one way: update missing, update given as a string, onEvent
    // negative, onEvent missing, or an id never offered; the refusal texts are compared whole.
    const ArgsCase bad_args[] = {
        {{{"onEvent", channel}},
         "invalid args `update` for command `download_and_install`: command download_and_install missing "
         "required key "
         "update"},
        {{{"update", std::to_string(*id)}, {"onEvent", channel}},
         "invalid args `update` for command `download_and_install`: invalid type: string \"" +
             std::to_string(*id) + "\", expected u32"},
        {{{"update", *id}, {"onEvent", -1}},
         "invalid args `onEvent` for command `download_and_install`: invalid value: integer `-1`, expected "
         "u32"},
        {{{"update", *id}},
         "invalid args `onEvent` for command `download_and_install`: command download_and_install "
         "missing required key onEvent"},
        {{{"update", *id + 1}, {"onEvent", channel}}, unknown(*id + 1)},
    };
    // Each bad call must answer with one rejection and no messages, and must leave the valid id
    // usable.
    for (const auto& c : bad_args) {
        entries = download(commands, c.payload);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].kind, Kind::rejected);
        EXPECT_EQ(entries[0].text, c.error);
    }
    expect_old_files_untouched();

    // Arguments refused before the lookup keep the id usable; a use spends it.
    entries = download(commands, {{"update", *id}, {"onEvent", channel}});
    // The download with the id resolves and spends it; the same id then answers as unknown.
    EXPECT_EQ(entries.back().text, "null") << describe(entries);
    entries = download(commands, {{"update", *id}, {"onEvent", channel}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, unknown(*id));
}

TEST_F(UpdaterCommandsTest, SlowPeersFailOnceTheirTimeRunsOut) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const auto& m = material();
    // A listener that never accepts, shared by the cases that need a peer that does not answer the
    // handshake.
    const platform::UniqueFd never_accepts = test::listen_tcp();
    enum class Stage { check, download };
    struct Case {
        const char* name;
        std::function<void(Peers&, Offer&)> arrange;
        Stage stage;
        std::string error;  // a part of the refusal
        // The least time the failure may take: the limit the case itself sets.
        milliseconds limit;
    };
    const Case cases[] = {
        {"manifest that announces 1 MiB and trickles it",
         [](Peers& p, Offer& o) {
             // Announces 1 MiB and sends one byte every 100 ms, far slower than the 2-second
             // manifest limit allows, so that limit must end it.
             const std::string head =
                 "HTTP/1.1 200 OK\r\ncontent-length: 1048576\r\nconnection: close\r\n\r\n";
             p.trusted.route("/trickle.json",
                             trickled({head + std::string(1024 * 1024, ' ')}, 1, milliseconds(100)));
             o.endpoint = p.trusted.url("/trickle.json");
             o.limits.manifest_timeout = seconds(2);
         },
         Stage::check, "/trickle.json failed: the time ran out: the transfer did not end within 2 seconds",
         seconds(2)},
        {"manifest peer that never answers the handshake",
         [&](Peers&, Offer& o) {
             // The handshake never gets a TLS answer, so the 500 ms connect time-out must end the
             // check.
             o.endpoint = unanswered_address(never_accepts, "/latest.json");
             o.limits.connect_timeout = milliseconds(500);
         },
         Stage::check, "/latest.json failed: the time ran out: ", milliseconds(500)},
        {"manifest limit shorter than the connect time-out",
         [&](Peers&, Offer& o) {
             // The 1500 ms manifest limit is shorter than the connect time-out, so it ends the
             // hung handshake and is the one the error names.
             o.endpoint = unanswered_address(never_accepts, "/latest.json");
             o.limits.manifest_timeout = milliseconds(1500);
         },
         Stage::check, "/latest.json failed: the time ran out: the transfer did not end within 1500 ms",
         milliseconds(1500)},
        {"package below the minimum rate",
         [&](Peers&, Offer& o) {
             // 1000 bytes a second, just below the rule's 1024.
             o.package = trickled(test::http_reply(200, {}, m.package), 100, milliseconds(100));
             // 100 bytes every 100 ms is 1000 bytes a second, so a 2-second window sees about 2000
             // bytes, under the 2048 the rule asks for.
             o.limits.package_rate_window = seconds(2);
         },
         Stage::download,
         "/tavrune.tar.gz failed: the time ran out: less than 1024 bytes a second arrived over 2 seconds",
         seconds(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The servers go first, so that a transfer still running ends with them.
        ThreadRunner runner;
        Peers peers;
        Offer offer;
        c.arrange(peers, offer);
        update::UpdaterCommands commands(serve(peers, offer), m_program, runner);

        // Taken again before the download in download cases, so only the stage that must fail is
        // timed.
        auto began = std::chrono::steady_clock::now();
        auto entries = check(commands);
        if (c.stage == Stage::download) {
            const auto id = offered_id(entries);
            ASSERT_TRUE(id) << describe(entries);
            began = std::chrono::steady_clock::now();
            entries = download(commands, {{"update", *id}, {"onEvent", channel}});
        }
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().kind, Kind::rejected) << describe(entries);
        EXPECT_NE(entries.back().text.find(c.error), std::string::npos) << entries.back().text;
        // The failure may not come before the case's own limit, and must come within 15 seconds
        // after it.
        EXPECT_GE(took, c.limit);
        // Ended by its own limit, far from every other.
        EXPECT_LT(took, c.limit + seconds(15));
        expect_old_files_untouched();
    }
}

// The minimum rate judges bytes per window, not the total time of the download.
TEST_F(UpdaterCommandsTest, ADownloadAboveTheMinimumRateMayTakeLongerThanItsWindow) {
    const auto& m = material();
    ThreadRunner runner;
    Peers peers;
    Offer offer;
    // About 320 KiB a second, so the package takes nearly two seconds.
    offer.package = trickled(test::http_reply(200, {}, m.package), 16 * 1024, std::chrono::milliseconds(50));
    // A one-second window for a download lasting nearly two.
    offer.limits.package_rate_window = std::chrono::milliseconds(1000);
    update::UpdaterCommands commands(serve(peers, offer), m_program, runner);
    const auto id = offered_id(check(commands));
    ASSERT_TRUE(id);
    const auto began = std::chrono::steady_clock::now();
    const auto entries = download(commands, {{"update", *id}, {"onEvent", channel}});
    // Longer than the window, yet installed, since every window saw well over 1024 bytes.
    EXPECT_GT(std::chrono::steady_clock::now() - began, offer.limits.package_rate_window);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().text, "null") << describe(entries);
    EXPECT_EQ(read_file(m_program), m.new_program);
    EXPECT_EQ(read_file(m_app / "reg"), m.new_reg_tool);
}

// A peer that sends the package one byte per TLS record makes libcurl hand over one byte at a
// time; one that sends it in large pieces fast hands over much at once. Either way the page hears
// of them in a few merged messages (at most one per 100 ms, whatever the speed), which add up to
// exactly what arrived, and a cheap call answered meanwhile on the same ordered road to the page
// is not queued behind a message per piece.
TEST_F(UpdaterCommandsTest, APackageSentAByteAtATimeReachesThePageInAFewMessages) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const auto& m = material();
    struct Case {
        const char* name;
        std::string package;  // the whole package, as signed
        std::string body;     // what the peer sends of it
        std::size_t piece;    // sent in pieces of this many bytes
        milliseconds pause;   // after each piece
        std::string signature;
        // whole: the body is the complete package, so it installs; otherwise the peer closes
        // halfway and the download fails.
        bool whole;
    };
    const Case cases[] = {
        {"whole package, a byte at a time", m.small_package, m.small_package, 1, milliseconds(0),
         m.signatures.at("small"), true},
        {"cut short after half, a byte at a time", m.small_package,
         m.small_package.substr(0, m.small_package.size() / 2), 1, milliseconds(0), m.signatures.at("small"),
         false},
        // Pieces of twice 64 KiB, a few within 100 ms.
        {"whole package in large pieces", m.package, m.package, 128 * 1024, milliseconds(30),
         m.signatures.at("prehashed"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Peers peers;
        Offer offer;
        offer.signature = c.signature;
        // content-length always announces the full package, so the cut-short body leaves bytes
        // missing when the peer closes.
        offer.package = trickled({"HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(c.package.size()) +
                                  "\r\nconnection: close\r\n\r\n" + c.body},
                                 c.piece, c.pause);
        ThreadRunner runner;
        update::UpdaterCommands commands(serve(peers, offer), m_program, runner);
        const auto id = offered_id(check(commands));
        ASSERT_TRUE(id);

        // 100 µs a delivery: less than the evaluation of one reply script in the web view costs
        // the program's main loop.
        OrderedRoad road(std::chrono::microseconds(100));
        auto downloading = std::make_shared<ProgressCountingReply>();
        const auto began = steady_clock::now();
        // Messages from the download pass through the road to downloading, which counts Progress
        // bytes as they are delivered.
        commands.download_and_install({{"update", *id}, {"onEvent", channel}}, road.reply_to(downloading));

        // Once a quarter of the package has been told, a cheap call (a download of an unknown id,
        // refused at once) is answered on the same road.
        ASSERT_TRUE(test::wait_for([&] { return downloading->bytes_told() >= c.body.size() / 4; },
                                   std::chrono::seconds(120)));
        auto cheap = std::make_shared<RecordingReply>();
        // An id 1000 above the offered one is unknown, so this call is refused without any work.
        commands.download_and_install({{"update", *id + 1000}, {"onEvent", channel}}, road.reply_to(cheap));
        // What the cheap call's answer waits behind: the road's items, its own among them.
        const auto ahead = road.waiting();
        ASSERT_TRUE(test::wait_for([&] { return cheap->answered(); }, std::chrono::seconds(120)));
        // The refused call answers once, with no messages.
        EXPECT_EQ(cheap->entries().size(), 1u);

        const auto entries = downloading->wait_for_answer();
        const auto took = steady_clock::now() - began;
        ASSERT_GE(entries.size(), 2u) << describe(entries);
        EXPECT_TRUE(entries.front().text.starts_with("{\"event\":\"Started\"")) << entries.front().text;
        const ProgressTold told = progress_told(entries);
        EXPECT_EQ(told.bytes, c.body.size());
        const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        // At most one Progress per 100 ms of the download, plus three of slack: a download taking
        // 1234 ms allows 12 + 3 = 15. The road's queue at the cheap call is held to the same
        // bound, so the cheap answer never waits behind a message per piece.
        const auto bound = static_cast<std::size_t>(took_ms / 100) + 3;
        EXPECT_LE(told.messages, bound) << "in " << took_ms << " ms";
        EXPECT_LE(ahead, bound) << "items queued on the road before the cheap call's answer";
        // At least two Progress messages, so merging did not hold everything back until the end.
        EXPECT_GE(told.messages, 2u) << "the progress was told only once";
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
            EXPECT_EQ(entries[i].kind, Kind::message) << entries[i].text;
        }
        if (c.whole) {
            EXPECT_EQ(entries[entries.size() - 2].text, "{\"event\":\"Finished\"}");
            EXPECT_EQ(entries.back().kind, Kind::resolved) << describe(entries);
            // Each whole case installs the program from its own package, the small one or the full
            // one.
            EXPECT_EQ(read_file(m_program), c.package == m.package ? m.new_program : m.small_program);
        } else {
            EXPECT_EQ(entries.back().kind, Kind::rejected) << describe(entries);
            // The cut-short case ends as a closed transfer and leaves the old files.
            EXPECT_NE(entries.back().text.find("/tavrune.tar.gz failed: transfer closed with "),
                      std::string::npos)
                << entries.back().text;
            expect_old_files_untouched();
        }
    }
}

// Bytes merged into a message to come are not kept from the page while the peer pauses.
TEST_F(UpdaterCommandsTest, WhatArrivedBeforeThePeerPausesIsToldDuringThePause) {
    const auto& m = material();
    Peers peers;
    Offer offer;
    // Two pieces of 10000 bytes, three seconds apart, then the peer ends before the rest.
    offer.package = trickled({"HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(m.package.size()) +
                              "\r\nconnection: close\r\n\r\n" + m.package.substr(0, 20000)},
                             10000, std::chrono::seconds(3));
    ThreadRunner runner;
    update::UpdaterCommands commands(serve(peers, offer), m_program, runner);
    const auto id = offered_id(check(commands));
    ASSERT_TRUE(id);
    auto reply = std::make_shared<RecordingReply>();
    commands.download_and_install({{"update", *id}, {"onEvent", channel}}, reply);
    // Started comes once the download begins, before any package byte is told.
    ASSERT_TRUE(test::wait_for([&] { return !reply->entries().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(reply->entries().front().text.starts_with("{\"event\":\"Started\""));
    // Well before the second piece: libcurl's call about once a second sends what waits.
    EXPECT_TRUE(test::wait_for([&] { return progress_told(reply->entries()).bytes == 10000; },
                               std::chrono::seconds(2)))
        << describe(reply->entries());
    const auto entries = reply->wait_for_answer();
    EXPECT_EQ(entries.back().kind, Kind::rejected) << describe(entries);
    // After the pause the second piece is told, and the peer's close then fails the download with
    // nothing installed.
    EXPECT_EQ(progress_told(entries).bytes, 20000u);
    expect_old_files_untouched();
}

// A download trickling from one server must not delay another download on the same pool, nor the
// other's answer.
TEST_F(UpdaterCommandsTest, ASlowDownloadHoldsUpNeitherAnotherDownloadNorItsAnswer) {
    const auto& m = material();
    Peers peers;
    update::WorkerPool pool("test-pool");
    // About 10 KiB a second: a minute for the package, above the minimum rate all along. Gone
    // before the pool, which waits for the slow download's answer.
    auto slow_server = std::make_unique<test::HttpTestServer>(test::listen_tcp(), m.trusted);
    // 1024 bytes every 100 ms is about 10 KiB a second, well above the 1024 bytes a second the
    // rate rule needs.
    slow_server->route("/slow.tar.gz",
                       trickled(test::http_reply(200, {}, m.package), 1024, std::chrono::milliseconds(100)));
    Offer slow_offer;
    slow_offer.package_url = slow_server->url("/slow.tar.gz");
    // The settings keep the trusted /latest.json endpoint; later calls to serve change only what
    // that route answers.
    update::UpdaterCommands commands(serve(peers, slow_offer), m_program, pool);
    const auto slow_id = offered_id(check(commands));
    ASSERT_TRUE(slow_id);
    // The next check offers the package at full speed.
    (void)serve(peers, Offer{});
    const auto good_id = offered_id(check(commands));
    ASSERT_TRUE(good_id);

    auto slow = std::make_shared<RecordingReply>();
    commands.download_and_install({{"update", *slow_id}, {"onEvent", channel}}, slow);
    // Waits until the slow download has Started, so the second runs while the first is in flight.
    ASSERT_TRUE(test::wait_for([&] { return !slow->entries().empty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(slow->entries().front().text.starts_with("{\"event\":\"Started\""));

    const auto good = download(commands, {{"update", *good_id}, {"onEvent", channel}});
    ASSERT_FALSE(good.empty());
    EXPECT_TRUE(good.front().text.starts_with("{\"event\":\"Started\"")) << describe(good);
    EXPECT_EQ(good.back().kind, Kind::resolved) << describe(good);
    EXPECT_EQ(good.back().text, "null");
    // The fast download finished and installed while the slow one still ran.
    EXPECT_FALSE(slow->answered()) << describe(slow->entries());
    EXPECT_EQ(read_file(m_program), m.new_program);
    EXPECT_EQ(read_file(m_app / "reg"), m.new_reg_tool);

    // The slow server goes away; its download fails and changes nothing more.
    slow_server.reset();
    const auto slow_entries = slow->wait_for_answer();
    ASSERT_FALSE(slow_entries.empty());
    EXPECT_EQ(slow_entries.back().kind, Kind::rejected) << describe(slow_entries);
    EXPECT_NE(slow_entries.back().text.find("/slow.tar.gz failed: "), std::string::npos)
        << slow_entries.back().text;
    // The failed slow download leaves the new program in place and no temporary names.
    EXPECT_EQ(read_file(m_program), m.new_program);
    EXPECT_EQ(folder_entries(), (std::set<std::string>{"reg", "tavrune"}));
}

// Many checks at once must stay within the pool's workers, and each still gets exactly one answer.
TEST_F(UpdaterCommandsTest, ManyChecksRunOnAFewThreadsAndEachGetsItsAnswer) {
    const platform::UniqueFd never_accepts = test::listen_tcp();
    Peers peers;
    Offer offer;
    // Every check tries the listener that never accepts and fails after the 100 ms connect
    // time-out.
    offer.endpoint = unanswered_address(never_accepts, "/latest.json");
    offer.limits.connect_timeout = std::chrono::milliseconds(100);
    // Threads before the pool exists, to compare with once the pool's workers have ended.
    const std::size_t before = thread_count();
    std::size_t most = before;
    {
        update::WorkerPool pool("test-pool");
        update::UpdaterCommands commands(serve(peers, offer), m_program, pool);
        std::vector<std::shared_ptr<RecordingReply>> replies;
        for (int i = 0; i < 200; ++i) {
            replies.push_back(std::make_shared<RecordingReply>());
            commands.check(json::object(), replies.back());
            // Sampled after each call and while waiting, so most tracks the highest thread count
            // seen.
            most = std::max(most, thread_count());
        }
        const bool all_answered = test::wait_for(
            [&] {
                most = std::max(most, thread_count());
                return std::all_of(replies.begin(), replies.end(),
                                   [](const auto& r) { return r->answered(); });
            },
            std::chrono::seconds(120));
        ASSERT_TRUE(all_answered);
        // Those that found four checks running and sixteen waiting were refused at once.
        std::size_t ran = 0;
        for (const auto& reply : replies) {
            const auto entries = reply->entries();
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].kind, Kind::rejected);
            // Anything not refused for the queue ran and timed out.
            if (entries[0].text != "too many requests are waiting; try again later") {
                ++ran;
                EXPECT_NE(entries[0].text.find("/latest.json failed: the time ran out: "), std::string::npos)
                    << entries[0].text;
            }
        }
        // At least the four that ran at once and the sixteen waiting behind them ran; fewer than
        // all 200, since some were refused.
        EXPECT_GE(ran, 4u + 16u);
        EXPECT_LT(ran, replies.size());
        // Once all are answered the workers end by themselves, before the pool goes.
        EXPECT_TRUE(test::wait_for([&] { return thread_count() == before; }, std::chrono::seconds(30)))
            << thread_count() << " threads, " << before << " before";
    }
    // The pool never grew past its default maximum above the threads there before.
    EXPECT_LE(most, before + update::WorkerPool::default_max_workers);
}

// How many requests for `target` `server` has received.
std::size_t requests_for(const test::HttpTestServer& server, std::string_view target) {
    // Request heads start with the request line, so "GET <target> " counts exact targets; the
    // trailing space keeps /latest.json from matching a longer path.
    const std::string line = "GET " + std::string(target) + " ";
    const auto heads = server.requests();
    return static_cast<std::size_t>(std::count_if(
        heads.begin(), heads.end(), [&](const std::string& head) { return head.starts_with(line); }));
}

test::HttpReply silent_reply() {
    test::HttpReply reply;
    reply.silent = true;
    // Non-empty bytes keep serve from putting the default package on this route; the peer sends
    // none of them.
    reply.bytes = "unused";
    return reply;
}

const std::string too_many_waiting = "too many requests are waiting; try again later";
// The bounds the program runs with: four workers each for checks and for downloads, sixteen
// requests waiting for each, and the four newest updates found.
constexpr std::size_t workers = 4;
constexpr std::size_t most_waiting = 16;
// Checks beyond this many push the oldest id out, as OnlyTheNewestFoundUpdatesAreKept shows.
constexpr std::size_t kept_updates = 4;

// Checks against a peer that accepts and never answers hold every check worker; sixteen more
// checks wait, the next is refused at once, and a download asked for meanwhile starts at once on
// a worker of its own. Once the peer ends, every check gets its one answer.
TEST_F(UpdaterCommandsTest, ChecksThatHangHoldUpNoDownloadAndTheWaitingOnesAreBounded) {
    // The pools go last, once the hung peer has ended and what waited has run.
    update::WorkerPool check_pool("test-check");
    // Separate pools, so checks and downloads do not compete for workers.
    update::WorkerPool download_pool("test-fetch");
    // Held in a unique_ptr so it can be destroyed before the pools, ending the hung connections.
    auto peers = std::make_unique<Peers>();
    Offer offer;
    // Longer than the test, so that the checks hang until their peer ends.
    offer.limits.manifest_timeout = std::chrono::minutes(10);
    update::UpdaterCommands commands(serve(*peers, offer), m_program, check_pool, download_pool);
    // This first check still gets the normal manifest and its id, before the route goes silent.
    const auto id = offered_id(check(commands));
    ASSERT_TRUE(id);

    // From here on every check hangs on this route.
    peers->trusted.route("/latest.json", silent_reply());
    std::vector<std::shared_ptr<RecordingReply>> checks;
    const auto ask_check = [&] {
        checks.push_back(std::make_shared<RecordingReply>());
        commands.check(json::object(), checks.back());
        return checks.back();
    };
    for (std::size_t i = 0; i < workers; ++i) {
        ask_check();
    }
    // Waits until the server has seen the first check plus one request per hung check, so all four
    // workers are held before more checks are queued.
    ASSERT_TRUE(test::wait_for([&] { return requests_for(peers->trusted, "/latest.json") == 1 + workers; },
                               std::chrono::seconds(60)));
    for (std::size_t i = 0; i < most_waiting; ++i) {
        ask_check();
    }
    // This one finds four running and sixteen waiting, so it is refused during the call.
    const auto refused = ask_check();
    // Answered before the call returned.
    ASSERT_TRUE(refused->answered());
    EXPECT_EQ(refused->entries().size(), 1u);
    EXPECT_EQ(refused->entries().front().kind, Kind::rejected);
    EXPECT_EQ(refused->entries().front().text, too_many_waiting);
    // The refused check is dropped so the loops below look only at the waiting and hung ones.
    checks.pop_back();
    for (const auto& waiting : checks) {
        EXPECT_FALSE(waiting->answered()) << describe(waiting->entries());
    }

    auto downloading = std::make_shared<RecordingReply>();
    // Goes to its own pool, so the held check workers do not delay it.
    commands.download_and_install({{"update", *id}, {"onEvent", channel}}, downloading);
    ASSERT_TRUE(test::wait_for([&] { return !downloading->entries().empty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(downloading->entries().front().text.starts_with("{\"event\":\"Started\""))
        << describe(downloading->entries());
    const auto downloaded = downloading->wait_for_answer();
    EXPECT_EQ(downloaded.back().kind, Kind::resolved) << describe(downloaded);
    EXPECT_EQ(read_file(m_program), material().new_program);
    for (const auto& waiting : checks) {
        EXPECT_FALSE(waiting->answered()) << describe(waiting->entries());
    }

    // The hung peer ends: the hung checks fail, and so do the waiting ones, which now find no peer.
    peers.reset();
    ASSERT_TRUE(test::wait_for(
        [&] {
            return std::all_of(checks.begin(), checks.end(), [](const auto& r) { return r->answered(); });
        },
        std::chrono::seconds(120)));
    for (const auto& answered : checks) {
        const auto entries = answered->entries();
        ASSERT_EQ(entries.size(), 1u) << describe(entries);
        EXPECT_EQ(entries[0].kind, Kind::rejected);
        // Every check, hung or waiting, fails with the manifest-fetching message.
        EXPECT_TRUE(entries[0].text.starts_with("fetching the update manifest from ")) << entries[0].text;
    }
    // The refused check was answered once and got no second answer later.
    EXPECT_EQ(refused->entries().size(), 1u);
}

// Downloads from a peer that never sends the package hold every download worker; sixteen more
// wait, the next is refused at once and keeps its id, which serves once the peer has ended.
TEST_F(UpdaterCommandsTest, WaitingDownloadsAreBoundedAndARefusedOneKeepsItsId) {
    update::WorkerPool check_pool("test-check");
    update::WorkerPool download_pool("test-fetch");
    Peers peers;
    auto hung = std::make_unique<test::HttpTestServer>(test::listen_tcp(), material().trusted);
    hung->route("/tavrune.tar.gz", silent_reply());
    Offer hung_offer;
    hung_offer.package_url = hung->url("/tavrune.tar.gz");
    // Longer than the test, so that the downloads hang until their peer ends.
    hung_offer.limits.package_rate_window = std::chrono::minutes(10);
    update::UpdaterCommands commands(serve(peers, hung_offer), m_program, check_pool, download_pool);

    std::vector<std::shared_ptr<RecordingReply>> downloads;
    // Twenty downloads: four on the workers and sixteen waiting.
    const std::size_t held = workers + most_waiting;
    for (std::size_t i = 0; i < held; ++i) {
        // Each download has a check of its own first, since an id serves once.
        const auto id = offered_id(check(commands));
        ASSERT_TRUE(id);
        downloads.push_back(std::make_shared<RecordingReply>());
        commands.download_and_install({{"update", *id}, {"onEvent", channel}}, downloads.back());
        // After the fourth, waits until all four requests reach the hung server, so the workers
        // are busy before the sixteen are queued.
        if (i + 1 == workers) {
            ASSERT_TRUE(test::wait_for([&] { return requests_for(*hung, "/tavrune.tar.gz") == workers; },
                                       std::chrono::seconds(60)));
        }
    }
    // The next check offers the package of the trusted peer, whose download is refused for now.
    Offer good_offer;
    good_offer.limits = hung_offer.limits;
    (void)serve(peers, good_offer);
    // This check's id names the trusted server's package.
    const auto id = offered_id(check(commands));
    ASSERT_TRUE(id);
    auto entries = download(commands, {{"update", *id}, {"onEvent", channel}});
    ASSERT_EQ(entries.size(), 1u) << describe(entries);
    EXPECT_EQ(entries[0].kind, Kind::rejected);
    // The twenty-first download is refused during the call.
    EXPECT_EQ(entries[0].text, too_many_waiting);
    for (const auto& waiting : downloads) {
        EXPECT_FALSE(waiting->answered()) << describe(waiting->entries());
    }
    // Still four requests: the waiting downloads never reached the server.
    EXPECT_EQ(requests_for(*hung, "/tavrune.tar.gz"), workers);

    // Destroying the hung server fails the held downloads, and the waiting ones then fail against
    // a server that is gone.
    hung.reset();
    ASSERT_TRUE(test::wait_for(
        [&] {
            return std::all_of(downloads.begin(), downloads.end(),
                               [](const auto& r) { return r->answered(); });
        },
        std::chrono::seconds(120)));
    for (const auto& answered : downloads) {
        const auto recorded = answered->entries();
        ASSERT_FALSE(recorded.empty());
        EXPECT_EQ(recorded.back().kind, Kind::rejected) << describe(recorded);
        EXPECT_NE(recorded.back().text.find("/tavrune.tar.gz failed: "), std::string::npos)
            << recorded.back().text;
    }
    expect_old_files_untouched();

    // The id refused earlier still serves now that workers are free.
    entries = download(commands, {{"update", *id}, {"onEvent", channel}});
    EXPECT_EQ(entries.back().kind, Kind::resolved) << describe(entries);
    EXPECT_EQ(read_file(m_program), material().new_program);
}

// A runner that takes nothing, as a pool that can start no thread.
class RefusingRunner : public update::BackgroundRunner {
public:
    // Accepts nothing and returns a failure whose text the refused call must answer with.
    platform::Status run(std::function<void()>) override {
        return platform::fail(std::string("no thread for you"));
    }
};

TEST_F(UpdaterCommandsTest, WorkThatTheRunnerRefusesIsAnsweredOnceWithItsReason) {
    Peers peers;
    ThreadRunner checks;
    RefusingRunner refusing;
    {
        // Both runners refuse, so the check answers during the call with the runner's reason.
        update::UpdaterCommands commands(serve(peers, Offer{}), m_program, refusing, refusing);
        auto reply = std::make_shared<RecordingReply>();
        commands.check(json::object(), reply);
        ASSERT_TRUE(reply->answered());
        const auto entries = reply->entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].kind, Kind::rejected);
        EXPECT_EQ(entries[0].text, "no thread for you");
    }
    // Checks run on threads while downloads are refused.
    update::UpdaterCommands commands(serve(peers, Offer{}), m_program, checks, refusing);
    const auto id = offered_id(check(commands));
    ASSERT_TRUE(id);
    // Two attempts with the same id.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto reply = std::make_shared<RecordingReply>();
        commands.download_and_install({{"update", *id}, {"onEvent", channel}}, reply);
        ASSERT_TRUE(reply->answered());
        const auto entries = reply->entries();
        ASSERT_EQ(entries.size(), 1u);
        // Not spent: the second attempt is refused for the same reason, not as an unknown id.
        EXPECT_EQ(entries[0].text, "no thread for you");
    }
    expect_old_files_untouched();
}

// Only the newest few updates found are kept: an older id answers as one already used.
TEST_F(UpdaterCommandsTest, OnlyTheNewestFoundUpdatesAreKept) {
    Peers peers;
    ThreadRunner runner;
    update::UpdaterCommands commands(serve(peers, Offer{}), m_program, runner);
    std::vector<std::uint32_t> ids;
    // Five checks, one more than are kept, so the first id is pushed out.
    for (std::size_t i = 0; i < kept_updates + 1; ++i) {
        const auto id = offered_id(check(commands));
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    auto entries = download(commands, {{"update", ids[0]}, {"onEvent", channel}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, Kind::rejected);
    EXPECT_EQ(entries[0].text, "there is no update with the id " + std::to_string(ids[0]) +
                                   " (it was already used, or the page has been reloaded since the check)");
    expect_old_files_untouched();
    // The oldest of those kept still serves.
    entries = download(commands, {{"update", ids[1]}, {"onEvent", channel}});
    EXPECT_EQ(entries.back().kind, Kind::resolved) << describe(entries);
    EXPECT_EQ(read_file(m_program), material().new_program);
}

TEST_F(UpdaterCommandsTest, AnInstallationRemovesTheLeftoversOfEarlierOnesAndNothingElse) {
    const auto& m = material();
    // Names the test expects removed: a dot, the file's name, eight lowercase letters or digits
    // and .tmp; each holds 4096 bytes.
    const std::set<std::string> leftovers = {".tavrune.0a1b2c3d.tmp", ".reg.zz99yy88.tmp"};
    // Each name differs from that pattern in one way, or matches it but is a folder or a symbolic
    // link; all must survive.
    const std::set<std::string> others = {
        ".tavrune.0A1B2C3D.tmp",  // upper case is not ours
        ".tavrune.0a1b2c3.tmp",   // seven characters
        ".reg.0a1b2c3d.tmpx",    ".other.0a1b2c3d.tmp", "tavrune.0a1b2c3d.tmp", "notes.txt",
        ".reg.abcdefgh.tmp",      // a folder
        ".tavrune.linklink.tmp",  // a symbolic link
    };
    for (const auto& name : leftovers) {
        write_file(m_app / name, std::string(4096, 'x'));
    }
    for (const auto& name : others) {
        if (name == ".reg.abcdefgh.tmp") {
            std::filesystem::create_directories(m_app / name);
            write_file(m_app / name / "inside", "kept");
        } else if (name == ".tavrune.linklink.tmp") {
            std::filesystem::create_symlink("notes.txt", m_app / name);
        } else {
            write_file(m_app / name, "kept");
        }
    }
    Peers peers;
    ThreadRunner runner;
    update::UpdaterCommands commands(serve(peers, Offer{}), m_program, runner);
    const auto id = offered_id(check(commands));
    ASSERT_TRUE(id);
    const auto entries = download(commands, {{"update", *id}, {"onEvent", channel}});
    // The installation succeeds despite the extra names.
    EXPECT_EQ(entries.back().text, "null") << describe(entries);

    std::set<std::string> expected = others;
    expected.insert({"reg", "tavrune"});
    // Only the two leftovers are gone; every other name, the folder and the link included,
    // remains.
    EXPECT_EQ(folder_entries(), expected);
    EXPECT_EQ(read_file(m_program), m.new_program);
    EXPECT_EQ(read_file(m_app / "reg"), m.new_reg_tool);
    // notes.txt, the link's target, is untouched too.
    EXPECT_EQ(read_file(m_app / "notes.txt"), "kept");
    EXPECT_EQ(read_file(m_app / ".reg.abcdefgh.tmp" / "inside"), "kept");
}

TEST_F(UpdaterCommandsTest, WhenTheProgramCannotBeReplacedTheOldRegComesBack) {
    for (const bool had_reg : {true, false}) {
        SCOPED_TRACE(had_reg ? "with an old reg" : "without a reg");
        // remove_all then SetUp so each run starts from a fresh folder.
        std::filesystem::remove_all(m_app);
        SetUp();
        // A folder that is not empty cannot be replaced by a file, not even by root.
        std::filesystem::remove(m_program);
        std::filesystem::create_directories(m_program);
        write_file(m_program / "inside", "kept");
        // The second run has no reg at all before the update.
        if (!had_reg) {
            std::filesystem::remove(m_app / "reg");
        }
        Peers peers;
        ThreadRunner runner;
        update::UpdaterCommands commands(serve(peers, Offer{}), m_program, runner);
        const auto id = offered_id(check(commands));
        ASSERT_TRUE(id);
        const auto entries = download(commands, {{"update", *id}, {"onEvent", channel}});
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().kind, Kind::rejected);
        // The rename onto a non-empty directory fails with the system's reason.
        EXPECT_EQ(entries.back().text,
                  "replacing " + m_program.string() + " failed: Is a directory (os error 21)");
        // With an old reg, it is back in place after the new one was tried; without one, no reg is
        // left over.
        if (had_reg) {
            EXPECT_EQ(read_file(m_app / "reg"), old_reg_tool);
            EXPECT_EQ(folder_entries(), (std::set<std::string>{"reg", "tavrune"}));
        } else {
            EXPECT_EQ(folder_entries(), (std::set<std::string>{"tavrune"}));
        }
        // The directory where the program should be keeps its contents.
        EXPECT_EQ(read_file(m_program / "inside"), "kept");
    }
}

}  // namespace
}  // namespace tavrune::update_test
