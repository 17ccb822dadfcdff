// The updater's command set end to end against HTTPS servers on loopback, with a CA made for the
// test and packages signed at test time: what is installed, and everything that is refused.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "support/http_test_server.h"
#include "update/updater_commands.h"
#include "update_peers.h"

namespace tavrune::update_test {
namespace {

using nlohmann::json;
using Kind = Recorded::Kind;

constexpr std::uint32_t channel = 7;
const std::string old_program = "#!/bin/sh\necho 1.2.0\n";
const std::string old_reg_tool = "#!/bin/sh\necho reg 1.2.0\n";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

test::HttpReply reply_without_length(const std::string& body) {
    return {"HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + body};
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
    std::string version = "1.3.0";
    std::string signature = material().signatures.at("prehashed");
    std::string package_url;                   // empty: the trusted server's package
    std::optional<std::string> manifest_text;  // replaces the manifest built from the fields
    std::function<void(json&)> edit_manifest;
    test::HttpReply package;
    std::string endpoint;  // empty: the trusted server's manifest
    update::UpdaterLimits limits;
    bool trust_test_ca = true;  // false: the system's certificates only, as a released build
};

class UpdaterCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loopback only: no proxy of the environment in between.
        ::setenv("no_proxy", "*", 1);
        material();
    }

    void SetUp() override {
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
        std::filesystem::create_directories(m_app);
        write_file(m_program, old_program);
        write_file(m_app / "reg", old_reg_tool);
    }

    // Serves `offer` on `peers` and answers the settings that reach it.
    update::UpdaterSettings serve(Peers& peers, const Offer& offer) {
        json manifest = {
            {"version", offer.version},
            {"notes", "Better probes"},
            {"pub_date", "2025-01-31T12:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", offer.package_url.empty() ? peers.trusted.url("/tavrune.tar.gz") : offer.package_url},
                {"signature", test::base64(offer.signature)}}}}}};
        if (offer.edit_manifest) {
            offer.edit_manifest(manifest);
        }
        peers.trusted.route("/latest.json", test::http_reply(200, "content-type: application/json\r\n",
                                                             offer.manifest_text.value_or(manifest.dump())));
        peers.trusted.route("/tavrune.tar.gz", offer.package.bytes.empty()
                                                   ? test::http_reply(200, {}, material().package)
                                                   : offer.package);
        update::UpdaterSettings settings;
        settings.endpoint = offer.endpoint.empty() ? peers.trusted.url("/latest.json") : offer.endpoint;
        settings.public_key = material().public_key;
        settings.current_version = "1.2.0";
        if (offer.trust_test_ca) {
            settings.ca_file = material().ca.certificate;
        }
        settings.limits = offer.limits;
        return settings;
    }

    static std::vector<Recorded> check(update::UpdaterCommands& commands) {
        auto reply = std::make_shared<RecordingReply>();
        commands.check(json::object(), reply);
        return reply->wait_for_answer();
    }

    static std::vector<Recorded> download(update::UpdaterCommands& commands, json payload) {
        auto reply = std::make_shared<RecordingReply>();
        commands.download_and_install(payload, reply);
        return reply->wait_for_answer();
    }

    // The id that a check answering an update gave it.
    static std::optional<std::uint32_t> offered_id(const std::vector<Recorded>& answer) {
        if (answer.size() != 1 || answer[0].kind != Kind::resolved || answer[0].text == "null") {
            return std::nullopt;
        }
        return json::parse(answer[0].text).at("id").get<std::uint32_t>();
    }

    void expect_old_files_untouched() {
        EXPECT_EQ(read_file(m_program), old_program);
        EXPECT_EQ(read_file(m_app / "reg"), old_reg_tool);
        EXPECT_EQ(folder_entries(), (std::set<std::string>{"reg", "tavrune"}));
    }

    std::set<std::string> folder_entries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_app)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    test::TempDir m_dir;
    std::filesystem::path m_app = m_dir.path() / "app";
    std::filesystem::path m_program = m_app / "tavrune";
};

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

TEST_F(UpdaterCommandsTest, ValidUpdateInstallsWithProgressThatAddsUpToThePackage) {
    const auto& m = material();
    for (const std::string kind : {"prehashed", "legacy"}) {
        for (const bool announced : {true, false}) {
            SCOPED_TRACE(kind + (announced ? ", length announced" : ", no length"));
            SetUp();
            Peers peers;
            Offer offer;
            offer.signature = m.signatures.at(kind);
            offer.package =
                announced ? test::http_reply(200, {}, m.package) : reply_without_length(m.package);
            ThreadRunner runner;
            update::UpdaterCommands commands(serve(peers, offer), m_program, runner);

            const auto checked = check(commands);
            const auto id = offered_id(checked);
            ASSERT_TRUE(id) << describe(checked);
            EXPECT_EQ(checked[0].text, json({{"id", *id}, {"version", "1.3.0"}}).dump());

            const auto entries = download(commands, {{"update", *id}, {"onEvent", channel}});
            ASSERT_GE(entries.size(), 4u) << describe(entries);
            const json started = json::parse(entries.front().text);
            EXPECT_EQ(started.dump(),
                      json({{"data", {{"contentLength", announced ? json(m.package.size()) : json()}}},
                            {"event", "Started"}})
                          .dump());
            EXPECT_TRUE(entries.front().text.starts_with("{\"event\":\"Started\",\"data\":"))
                << entries.front().text;
            std::uint64_t received = 0;
            for (std::size_t i = 1; i + 2 < entries.size(); ++i) {
                ASSERT_EQ(entries[i].kind, Kind::message);
                const json progress = json::parse(entries[i].text);
                ASSERT_EQ(progress.at("event"), "Progress") << entries[i].text;
                received += progress.at("data").at("chunkLength").get<std::uint64_t>();
            }
            EXPECT_GT(entries.size(), 4u) << "the package arrived in one chunk";
            EXPECT_EQ(received, m.package.size());
            EXPECT_EQ(entries[entries.size() - 2].text, "{\"event\":\"Finished\"}");
            EXPECT_EQ(entries.back().kind, Kind::resolved);
            EXPECT_EQ(entries.back().text, "null");
            for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
                EXPECT_EQ(entries[i].channel, channel);
            }

            EXPECT_EQ(read_file(m_program), m.new_program);
            EXPECT_EQ(read_file(m_app / "reg"), m.new_reg_tool);
            EXPECT_EQ(folder_entries(), (std::set<std::string>{"reg", "tavrune"}));
            EXPECT_EQ(::access(m_program.c_str(), X_OK), 0);
        }
    }
}

TEST_F(UpdaterCommandsTest, RefusalsLeaveTheInstalledFilesUntouched) {
    const auto& m = material();
    enum class Stage { check, download };
    struct Case {
        const char* name;
        std::function<void(Peers&, Offer&)> arrange;
        Stage stage;
        std::string error;  // a part of the refusal; empty: the check answers that there is no update
    };
    const std::string failed_verification = "the update package failed verification: ";
    const Case cases[] = {
        {"tampered package",
         [&](Peers&, Offer& o) {
             std::string bytes = m.package;
             bytes[bytes.size() / 2] ^= 0x20;
             o.package = test::http_reply(200, {}, bytes);
         },
         Stage::download, failed_verification + "the package does not match its signature"},
        {"signature by another key", [&](Peers&, Offer& o) { o.signature = m.signatures.at("other key"); },
         Stage::download, failed_verification + "the package is signed with the key "},
        {"tampered trusted comment",
         [&](Peers&, Offer& o) {
             o.signature = m.signatures.at("older, comment rewritten");
             o.package = test::http_reply(200, {}, m.old_package);
         },
         Stage::download,
         failed_verification + "the trusted comment of the signature is not the one it was signed with"},
        {"validly signed older package offered as newer",
         [&](Peers&, Offer& o) {
             o.signature = m.signatures.at("older");
             o.package = test::http_reply(200, {}, m.old_package);
         },
         Stage::download,
         failed_verification +
             "its signature names \"tavrune 1.1.0 linux-x86_64\", not \"tavrune 1.3.0 linux-x86_64\""},
        {"signed package that is no archive",
         [&](Peers&, Offer& o) {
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
             p.plain.route("/latest.json", test::http_reply(200, {}, "{}"));
             o.endpoint = p.plain.url("/latest.json");
         },
         Stage::check, "the update endpoint http://127.0.0.1:"},
        {"redirect to plain HTTP",
         [](Peers& p, Offer& o) {
             p.trusted.route("/moved.json", test::http_redirect(302, p.plain.url("/latest.json")));
             o.endpoint = p.trusted.url("/moved.json");
         },
         Stage::check, "/moved.json failed: Protocol \"http\" not supported"},
        {"plain-HTTP package address",
         [](Peers& p, Offer& o) { o.package_url = p.plain.url("/tavrune.tar.gz"); }, Stage::check,
         "malformed update manifest: the package for linux-x86_64 has the address \"http://"},
        {"version not higher", [](Peers&, Offer& o) { o.version = "1.2.0"; }, Stage::check, ""},
        {"version lower", [](Peers&, Offer& o) { o.version = "1.1.9"; }, Stage::check, ""},
        {"pre-release of the current version", [](Peers&, Offer& o) { o.version = "1.2.0-rc.1"; },
         Stage::check, ""},
        {"manifest without this platform",
         [](Peers&, Offer& o) {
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
             p.trusted.route("/big.json",
                             reply_without_length("{\"notes\": \"" + std::string(1024 * 1024, 'n') + "\"}"));
             o.endpoint = p.trusted.url("/big.json");
         },
         Stage::check, "/big.json failed: the response is larger than the limit of 1048576 bytes"},
        {"endpoint not found", [](Peers& p, Offer& o) { o.endpoint = p.trusted.url("/missing.json"); },
         Stage::check, "/missing.json failed: The requested URL returned error: 404"},
        {"download cut short",
         [&](Peers&, Offer& o) {
             o.package = {"HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(m.package.size()) +
                          "\r\nconnection: close\r\n\r\n" + m.package.substr(0, m.package.size() / 2)};
         },
         Stage::download, "/tavrune.tar.gz failed: transfer closed with "},
        {"package above the size limit", [](Peers&, Offer& o) { o.limits.max_package_bytes = 1000; },
         Stage::download, "/tavrune.tar.gz failed: the response is larger than the limit of 1000 bytes"},
        {"package above the size limit, no length",
         [&](Peers&, Offer& o) {
             o.limits.max_package_bytes = 1000;
             o.package = reply_without_length(m.package);
         },
         Stage::download, "/tavrune.tar.gz failed: the response is larger than the limit of 1000 bytes"},
        {"stalled download",
         [](Peers&, Offer& o) {
             o.limits.stall_timeout = std::chrono::seconds(1);
             o.package.silent = true;
             o.package.bytes = "unused";
         },
         Stage::download, "/tavrune.tar.gz failed: Operation too slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Peers peers;
        Offer offer;
        c.arrange(peers, offer);
        ThreadRunner runner;
        update::UpdaterCommands commands(serve(peers, offer), m_program, runner);

        const auto checked = check(commands);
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
            const auto entries = download(commands, {{"update", *id}, {"onEvent", channel}});
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back().kind, Kind::rejected) << describe(entries);
            EXPECT_NE(entries.back().text.find(c.error), std::string::npos) << entries.back().text;
            for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
                EXPECT_EQ(entries[i].kind, Kind::message);
            }
        }
        expect_old_files_untouched();
    }
}

TEST_F(UpdaterCommandsTest, AFolderThatCannotBeWrittenChangesNothing) {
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
    EXPECT_EQ(entries.back().text, "cannot write the update into the folder " + m_app.string() +
                                       ": Permission denied (os error 13)");
    std::filesystem::permissions(m_app, std::filesystem::perms(0755));
    expect_old_files_untouched();
}

TEST_F(UpdaterCommandsTest, AnUpdateIdServesOnceAndNotAfterTheFrameReloads) {
    Peers peers;
    ThreadRunner runner;
    update::UpdaterCommands commands(serve(peers, Offer{}), m_program, runner);
    const auto unknown = [](std::uint32_t id) {
        return "there is no update with the id " + std::to_string(id) +
               " (it was already used, or the page has been reloaded since the check)";
    };

    const auto before_reload = offered_id(check(commands));
    ASSERT_TRUE(before_reload);
    commands.reset();
    auto entries = download(commands, {{"update", *before_reload}, {"onEvent", channel}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, unknown(*before_reload));

    const auto id = offered_id(check(commands));
    ASSERT_TRUE(id);
    EXPECT_NE(*id, *before_reload);
    struct ArgsCase {
        json payload;
        std::string error;
    };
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
    for (const auto& c : bad_args) {
        entries = download(commands, c.payload);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].kind, Kind::rejected);
        EXPECT_EQ(entries[0].text, c.error);
    }
    expect_old_files_untouched();

    // Arguments refused before the lookup keep the id usable; a use spends it.
    entries = download(commands, {{"update", *id}, {"onEvent", channel}});
    EXPECT_EQ(entries.back().text, "null") << describe(entries);
    entries = download(commands, {{"update", *id}, {"onEvent", channel}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, unknown(*id));
}

}  // namespace
}  // namespace tavrune::update_test
