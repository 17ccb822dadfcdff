#pragma once

// The update manifest: a JSON object published at the update endpoint.
//
//   {
//     "version": "1.3.0",                       semantic version of the published program
//     "notes": "...",                           optional text
//     "pub_date": "2025-01-31T12:00:00Z",       optional RFC 3339 date and time
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://...",                 the package, a gzip-compressed tar archive
//         "signature": "..."                    Base64 of the package's minisign signature file
//       }
//     }
//   }
//
// Other keys, and the entries of other platforms, are ignored. The manifest itself is not signed:
// what it says about the package is believed only once the package's signature, whose trusted
// comment names the version and the platform, has been verified.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace tavrune::update {

struct ManifestPackage {
    std::string url;  // an https address
    MinisignSignature signature;
};

struct Manifest {
    std::string version_text;  // as published
    SemVer version;
    std::string notes;                       // empty when absent
    std::string pub_date;                    // empty when absent
    std::optional<ManifestPackage> package;  // the entry of the platform asked for
};

// Reads a manifest and the entry of `platform`; fails with what is malformed. A missing entry of
// `platform` is no failure here.
platform::Result<Manifest> parse_manifest(std::string_view text, std::string_view platform);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" naming a real day and time.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace tavrune::update
