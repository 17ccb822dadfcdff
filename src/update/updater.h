#pragma once

// The updater: asks the update endpoint for its manifest, and downloads, verifies and installs
// the package it offers. Blocking calls without a display; run them off the main thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/minisign.h"

namespace tavrune::update {

// The one platform this build installs.
inline constexpr std::string_view update_platform = "linux-x86_64";

struct UpdaterLimits {
    std::uint64_t max_manifest_bytes = 1024 * 1024;
    std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
    std::uint64_t max_unpacked_file_bytes = 1024ull * 1024 * 1024;
    std::chrono::seconds connect_timeout{20};
    std::chrono::seconds stall_timeout{30};
};

struct UpdaterSettings {
    std::string endpoint;           // the manifest's HTTPS address
    std::string public_key;         // Base64 of a minisign public-key file
    std::string current_version;    // the running program's semantic version
    std::filesystem::path ca_file;  // trusted instead of the system's certificates when not empty
    UpdaterLimits limits;
};

// A newer version offered by the manifest, with what it says about its package.
struct AvailableUpdate {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    MinisignSignature signature;
};

// The trusted comment that a package's signature must carry: "tavrune {version} linux-x86_64".
std::string expected_trusted_comment(std::string_view version);

// Fetches and reads the manifest. Nothing when it offers no version higher than the current one;
// a failure when it cannot be fetched or read, or when a higher version has no valid package
// for this platform.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings);

// Told about the download as it goes.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    virtual void started(std::optional<std::uint64_t> content_length) = 0;
    virtual void progress(std::size_t chunk_length) = 0;
    virtual void finished() = 0;  // the whole package has arrived
};

// Downloads the package of `update` into memory and answers it once its signature is verified
// against the configured key and its trusted comment names the version and platform of `update`.
Result<std::string> download_verified_package(const UpdaterSettings& settings, const AvailableUpdate& update,
                                              DownloadObserver& observer);

// Checks a downloaded package as `download_verified_package` does.
Status verify_package(const UpdaterSettings& settings, const AvailableUpdate& update,
                      std::string_view package);

// Downloads and verifies the package, then installs it over `program` and the "reg" beside it.
// Nothing is replaced unless the whole package arrived and passed verification.
Status download_and_install(const UpdaterSettings& settings, const AvailableUpdate& update,
                            const std::filesystem::path& program, DownloadObserver& observer);

}  // namespace tavrune::update
