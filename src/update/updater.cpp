#include "update/updater.h"

#include "update/https_get.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/package.h"
#include "update/semver.h"

namespace tavrune::update {

using platform::fail;
using platform::Result;
using platform::Status;

namespace {

constexpr std::string_view product = "tavrune";

TransferRules transfer_rules(const UpdaterSettings& settings) {
    TransferRules rules;
    rules.ca_file = settings.ca_file;
    rules.connect_timeout = settings.limits.connect_timeout;
    rules.user_agent = std::string(product) + "/" + settings.current_version;
    return rules;
}

TransferRules manifest_rules(const UpdaterSettings& settings) {
    TransferRules rules = transfer_rules(settings);
    rules.overall_timeout = settings.limits.manifest_timeout;
    rules.max_bytes = settings.limits.max_manifest_bytes;
    return rules;
}

TransferRules package_rules(const UpdaterSettings& settings) {
    TransferRules rules = transfer_rules(settings);
    rules.min_rate = settings.limits.package_min_rate;
    rules.min_rate_window = settings.limits.package_rate_window;
    rules.max_bytes = settings.limits.max_package_bytes;
    return rules;
}

Result<MinisignPublicKey> configured_key(const UpdaterSettings& settings) {
    const auto file = decode_base64(settings.public_key);
    if (!file) {
        return fail(std::string("the configured update public key is not Base64"));
    }
    auto key = parse_public_key_file(*file);
    if (!key) {
        return fail("the configured update public key is " + key.error());
    }
    return key;
}

class CollectingSink : public BodySink {
public:
    explicit CollectingSink(DownloadObserver* observer = nullptr) : m_observer(observer) {}
    void started(std::optional<std::uint64_t> content_length) override {
        if (m_observer != nullptr) {
            m_observer->started(content_length);
        }
    }
    void chunk(std::string_view bytes) override {
        m_body.append(bytes);
        if (m_observer != nullptr) {
            m_observer->progress(bytes.size());
        }
    }
    void tick() override {
        if (m_observer != nullptr) {
            m_observer->tick();
        }
    }
    std::string take() { return std::move(m_body); }

private:
    DownloadObserver* m_observer;
    std::string m_body;
};

}  // namespace

std::string expected_trusted_comment(std::string_view version) {
    return std::string(product) + " " + std::string(version) + " " + std::string(update_platform);
}

Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings) {
    const auto current = parse_semver(settings.current_version);
    if (!current) {
        return fail("the current version \"" + settings.current_version + "\" is not a semantic version");
    }
    if (!is_https_address(settings.endpoint)) {
        return fail("the update endpoint " + settings.endpoint + " is not an HTTPS address");
    }
    if (auto key = configured_key(settings); !key) {
        return fail(key.error());
    }
    CollectingSink sink;
    if (auto fetched = https_get(settings.endpoint, manifest_rules(settings), sink); !fetched) {
        return fail("fetching the update manifest from " + settings.endpoint + " failed: " + fetched.error());
    }
    auto manifest = parse_manifest(sink.take(), update_platform);
    if (!manifest) {
        return fail(manifest.error());
    }
    if (compare_precedence(manifest->version, *current) <= 0) {
        return std::optional<AvailableUpdate>();
    }
    if (!manifest->package) {
        return fail("the update manifest offers version " + manifest->version_text + " but no package for " +
                    std::string(update_platform));
    }
    return std::optional<AvailableUpdate>(AvailableUpdate{manifest->version_text, manifest->notes,
                                                          manifest->pub_date, manifest->package->url,
                                                          manifest->package->signature});
}

Status verify_package(const UpdaterSettings& settings, const AvailableUpdate& update,
                      std::string_view package) {
    const auto key = configured_key(settings);
    if (!key) {
        return fail(key.error());
    }
    if (auto verified = verify_signature(*key, update.signature, package); !verified) {
        return fail("the update package failed verification: " + verified.error());
    }
    // The manifest is not signed; the trusted comment is, and it must say what the manifest says.
    const std::string expected = expected_trusted_comment(update.version);
    if (update.signature.trusted_comment != expected) {
        return fail("the update package failed verification: its signature names \"" +
                    update.signature.trusted_comment + "\", not \"" + expected + "\"");
    }
    return {};
}

Result<std::string> download_verified_package(const UpdaterSettings& settings, const AvailableUpdate& update,
                                              DownloadObserver& observer) {
    CollectingSink sink(&observer);
    if (auto fetched = https_get(update.url, package_rules(settings), sink); !fetched) {
        return fail("downloading the update package from " + update.url + " failed: " + fetched.error());
    }
    observer.finished();
    std::string package = sink.take();
    if (auto verified = verify_package(settings, update, package); !verified) {
        return fail(verified.error());
    }
    return package;
}

Status install_verified_package(const UpdaterSettings& settings, std::string_view package,
                                const std::filesystem::path& program) {
    const auto files = unpack_package(package, settings.limits.max_unpacked_file_bytes);
    if (!files) {
        return fail(files.error());
    }
    return install_package(*files, program);
}

}  // namespace tavrune::update
