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
#include "platform/scratch_file.h"
#include "update/minisign.h"

namespace tavrune::update {

// The one platform this build installs.
inline constexpr std::string_view update_platform = "linux-x86_64";

struct UpdaterLimits {
    std::uint64_t max_manifest_bytes = 1024 * 1024;
    std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
    std::uint64_t max_unpacked_file_bytes = 1024ull * 1024 * 1024;
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(20);
    std::chrono::milliseconds manifest_timeout = std::chrono::seconds(30);  // the whole manifest fetch
    // A package download that gets less than `package_min_rate` bytes a second on average over
    // `package_rate_window` fails; it has no limit of its own on the whole.
    std::uint64_t package_min_rate = 1024;
    std::chrono::milliseconds package_rate_window = std::chrono::seconds(30);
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
platform::Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings);

// Told about the download as it goes.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    virtual void started(std::optional<std::uint64_t> content_length) = 0;
    virtual void progress(std::size_t chunk_length) = 0;
    // Called now and then between `started` and the end of the download, also while nothing
    // arrives (about once a second then).
    virtual void tick() {}
    virtual void finished() = 0;  // the whole package has arrived
};

// A package that has arrived whole and whose signature has been verified. Its bytes are in a
// file without a name, which goes with it.
struct VerifiedPackage {
    platform::ScratchFile file;
};

// Downloads the package of `update` into a file without a name in `folder` (the installation's
// folder, so that the file system that takes the installation takes the download), and answers
// it once its signature is verified against the configured key and its trusted comment names the
// version and platform of `update`. A folder that cannot take the file fails before the download
// begins, and one that fills up fails the download; either with "cannot write the update into the
// folder {folder}: {the system's reason}".
platform::Result<VerifiedPackage> download_verified_package(const UpdaterSettings& settings,
                                                            const AvailableUpdate& update,
                                                            const std::filesystem::path& folder,
                                                            DownloadObserver& observer);

// Unpacks a verified package and installs it over `program` and the "reg" beside it.
// Installations must not overlap.
platform::Status install_verified_package(const UpdaterSettings& settings, const VerifiedPackage& package,
                                          const std::filesystem::path& program);

}  // namespace tavrune::update
