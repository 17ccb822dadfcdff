/*
 * Runs an update in three calls that share the settings. `check_for_update` checks the current
 * version, the endpoint and the key, fetches the manifest into memory, and answers its package
 * only when it outranks the running version. `download_verified_package` streams the package into
 * an unnamed file, hashing it on the way when the signature is prehashed, then checks the
 * signature and its trusted comment. `install_verified_package` maps that file and unpacks it over
 * the program.
 */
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
    // Every request names the product and the running version, for example "tavrune/1.4.0".
    rules.user_agent = std::string(product) + "/" + settings.current_version;
    return rules;
}

TransferRules manifest_rules(const UpdaterSettings& settings) {
    TransferRules rules = transfer_rules(settings);
    // The manifest gets a deadline for the whole fetch, while the package below gets only a
    // minimum rate, so a large download that keeps moving is not cut off.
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
    // The setting holds a whole public-key file in Base64, which is decoded and then parsed, and
    // each of the two failures gets its own text.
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

// Keeps the manifest in memory: it is small.
class CollectingSink : public BodySink {
public:
    void started(std::optional<std::uint64_t>) override {}
    Status chunk(std::string_view bytes) override {
        m_body.append(bytes);
        return {};
    }
    std::string take() { return std::move(m_body); }

private:
    std::string m_body;
};

// Writes the package into its file as it arrives, and hashes it on the way when its signature
// signs the hash.
class PackageSink : public BodySink {
public:
    // The hash is taken only for a prehashed signature; for a legacy one, `digest` answers nothing
    // and the caller verifies the mapped file instead.
    PackageSink(platform::ScratchFile& file, const std::filesystem::path& folder, bool prehashed,
                DownloadObserver& observer)
        : m_file(file), m_folder(folder), m_observer(observer) {
        if (prehashed) {
            m_prehash.emplace();
        }
    }
    void started(std::optional<std::uint64_t> content_length) override { m_observer.started(content_length); }
    Status chunk(std::string_view bytes) override {
        if (auto written = m_file.append(bytes); !written) {
            return fail(folder_failure_text(m_folder, written.error()));
        }
        if (m_prehash) {
            m_prehash->update(bytes);
        }
        // Progress is told only after the bytes have been written and hashed, so the counts never
        // run ahead of the file.
        m_observer.progress(bytes.size());
        return {};
    }
    void tick() override { m_observer.tick(); }
    // The hash of what arrived, when it was taken.
    std::optional<Prehash::Digest> digest() {
        if (!m_prehash) {
            return std::nullopt;
        }
        return m_prehash->finish();
    }

private:
    platform::ScratchFile& m_file;
    const std::filesystem::path& m_folder;
    DownloadObserver& m_observer;
    std::optional<Prehash> m_prehash;
};

}  // namespace

std::string expected_trusted_comment(std::string_view version) {
    // For version "1.2.0" this gives "tavrune 1.2.0 linux-x86_64".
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
    // The key is checked before any network request, so a bad key fails before anything is
    // fetched, although only the download uses it.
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
    // Equal or lower precedence means there is nothing to do: a manifest offering 1.2.0 to 1.2.0,
    // or 1.2.0-rc.1 to 1.2.0, answers nothing, and build metadata alone never counts as an update.
    if (compare_precedence(manifest->version, *current) <= 0) {
        return std::optional<AvailableUpdate>();
    }
    // Only a higher version without a package for this platform is a failure; a lower one without
    // a package has already answered nothing above.
    if (!manifest->package) {
        return fail("the update manifest offers version " + manifest->version_text + " but no package for " +
                    std::string(update_platform));
    }
    return std::optional<AvailableUpdate>(AvailableUpdate{manifest->version_text, manifest->notes,
                                                          manifest->pub_date, manifest->package->url,
                                                          manifest->package->signature});
}

Result<VerifiedPackage> download_verified_package(const UpdaterSettings& settings,
                                                  const AvailableUpdate& update,
                                                  const std::filesystem::path& folder,
                                                  DownloadObserver& observer) {
    const auto key = configured_key(settings);
    if (!key) {
        return fail(key.error());
    }
    // The file is created before the request, so a folder that cannot take it fails before any
    // download.
    auto file = platform::ScratchFile::create(folder);
    if (!file) {
        return fail(folder_failure_text(folder, file.error()));
    }
    // Decided before the download starts, because the hash must be taken while the bytes arrive.
    const bool prehashed = update.signature.algorithm == MinisignSignature::Algorithm::prehashed;
    PackageSink sink(*file, folder, prehashed, observer);
    if (auto fetched = https_get(update.url, package_rules(settings), sink); !fetched) {
        return fail("downloading the update package from " + update.url + " failed: " + fetched.error());
    }
    // Reached only after https_get has succeeded, so a failed download never reports Finished.
    observer.finished();
    Status verified;
    if (const auto digest = sink.digest()) {
        verified = verify_prehashed_signature(*key, update.signature, *digest);
    } else {
        // A legacy signature signs the bytes themselves, all at once.
        auto mapped = file->map();
        if (!mapped) {
            return fail("cannot read the downloaded update package: " + mapped.error());
        }
        verified = verify_signature(*key, update.signature, mapped->bytes());
    }
    if (!verified) {
        return fail("the update package failed verification: " + verified.error());
    }
    // The manifest is not signed; the trusted comment is, and it must say what the manifest says.
    const std::string expected = expected_trusted_comment(update.version);
    // Binding the version and the platform refuses a validly signed package that was made for
    // another version or platform than the manifest names.
    if (update.signature.trusted_comment != expected) {
        return fail("the update package failed verification: its signature names \"" +
                    update.signature.trusted_comment + "\", not \"" + expected + "\"");
    }
    // The file moves into the result, so installing reads the same bytes whose signature was
    // checked here.
    return VerifiedPackage{std::move(*file)};
}

Status install_verified_package(const UpdaterSettings& settings, const VerifiedPackage& package,
                                const std::filesystem::path& program) {
    auto mapped = package.file.map();
    if (!mapped) {
        return fail("cannot read the downloaded update package: " + mapped.error());
    }
    return install_package(mapped->bytes(), settings.limits.max_unpacked_file_bytes, program);
}

}  // namespace tavrune::update
