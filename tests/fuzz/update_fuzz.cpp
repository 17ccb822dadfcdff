// The updater's readers of what the update server sends: the manifest, the minisign signature and
// public-key files, Base64 and semantic versions. Each input is read whole by every reader, and
// each of its lines (the first 8) as a version. For any input:
//  - a manifest that reads holds what a JSON reader finds in the text: its version, notes and
//    date, an RFC 3339 date or none, and the package of this platform exactly when there is an
//    entry for it, with an HTTPS address and the signature its Base64 text decodes to; a refused
//    one says it is malformed;
//  - a signature or key file that reads is read the same from the file written back from it;
//    a signature checked against a key of another id is refused, naming both ids;
//  - Base64 that decodes is the standard encoding of what it decodes to;
//  - a version reads exactly when it is a semantic version (the grammar's own expression, for
//    numbers that fit in 64 bits), and then its written form is the text; precedence is a
//    total order that ignores the build metadata.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "text/utf8.h"
#include "update/https_get.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"
#include "update/updater.h"

using namespace tavrune;
using namespace tavrune::update;

namespace {

constexpr std::size_t max_versions = 8;
// Longer lines are left to the readers alone: the expression's matcher recurses per character.
constexpr std::size_t longest_matched = 200;

std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

std::string written(const MinisignSignature& signature) {
    const std::string algorithm =
        signature.algorithm == MinisignSignature::Algorithm::prehashed ? "ED" : "Ed";
    return "untrusted comment: written back\n" +
           base64(algorithm + std::string(bytes_of(signature.key_id)) +
                  std::string(bytes_of(signature.signature))) +
           "\ntrusted comment: " + signature.trusted_comment + "\n" +
           base64(bytes_of(signature.global_signature)) + "\n";
}

bool same(const MinisignSignature& a, const MinisignSignature& b) {
    return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

std::string written(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    for (std::size_t i = 0; i < version.pre_release.size(); ++i) {
        text += (i == 0 ? "-" : ".") + version.pre_release[i];
    }
    if (!version.build.empty()) {
        text += "+" + version.build;
    }
    return text;
}

const std::regex& semver_grammar() {
    static const std::regex grammar(
        R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
        R"((?:-((?:0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
        R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
    return grammar;
}

bool fits_in_64_bits(const std::string& number) {
    const std::string largest = "18446744073709551615";
    return number.size() < largest.size() || (number.size() == largest.size() && number <= largest);
}

std::optional<SemVer> check_version(std::string_view text) {
    auto version = parse_semver(text);
    if (version) {
        FUZZ_CHECK(written(*version) == text, std::string(text));
    }
    const std::string line(text);
    std::smatch match;
    if (line.size() <= longest_matched && line.find('\n') == std::string::npos) {
        const bool grammatical = std::regex_match(line, match, semver_grammar()) &&
                                 fits_in_64_bits(match[1].str()) && fits_in_64_bits(match[2].str()) &&
                                 fits_in_64_bits(match[3].str());
        FUZZ_CHECK(version.has_value() == grammatical, line);
    }
    return version;
}

void check_order(const std::vector<SemVer>& versions) {
    for (const auto& a : versions) {
        FUZZ_CHECK(compare_precedence(a, a) == 0, written(a));
        for (const auto& b : versions) {
            const auto ab = compare_precedence(a, b);
            FUZZ_CHECK(ab == (0 <=> compare_precedence(b, a)), written(a) + " " + written(b));
            const bool same_but_build = a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
                                        a.pre_release == b.pre_release;
            FUZZ_CHECK((ab == 0) == same_but_build, written(a) + " " + written(b));
            for (const auto& c : versions) {
                if (ab <= 0 && compare_precedence(b, c) <= 0) {
                    FUZZ_CHECK(compare_precedence(a, c) <= 0,
                               written(a) + " " + written(b) + " " + written(c));
                }
            }
        }
    }
}

void check_manifest(std::string_view text) {
    const auto manifest = parse_manifest(text, update_platform);
    if (!manifest) {
        FUZZ_CHECK(manifest.error().starts_with("malformed update manifest: "), manifest.error());
        FUZZ_CHECK(text::is_valid_utf8(manifest.error()), manifest.error());
        return;
    }
    const auto document = nlohmann::json::parse(text, nullptr, false);
    FUZZ_CHECK(document.is_object(), "a manifest that is no object");
    FUZZ_CHECK(document.at("version") == manifest->version_text, manifest->version_text);
    FUZZ_CHECK(parse_semver(manifest->version_text) == manifest->version, manifest->version_text);
    const auto text_of = [&](const char* key) {
        const auto found = document.find(key);
        return found == document.end() || found->is_null() ? std::string() : found->get<std::string>();
    };
    FUZZ_CHECK(manifest->notes == text_of("notes"), manifest->notes);
    FUZZ_CHECK(manifest->pub_date == text_of("pub_date"), manifest->pub_date);
    FUZZ_CHECK(manifest->pub_date.empty() || is_rfc3339_date_time(manifest->pub_date), manifest->pub_date);

    const auto& platforms = document.at("platforms");
    const auto entry = platforms.find(std::string(update_platform));
    FUZZ_CHECK(manifest->package.has_value() == (entry != platforms.end()), "the package of this platform");
    if (!manifest->package) {
        return;
    }
    const auto& package = *manifest->package;
    FUZZ_CHECK(package.url == entry->at("url") && is_https_address(package.url), package.url);
    FUZZ_CHECK(std::none_of(package.url.begin(), package.url.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
               "a control character in " + package.url);
    const auto file = decode_base64(entry->at("signature").get<std::string>());
    FUZZ_CHECK(file.ok(), "the signature is no Base64");
    const auto signature = parse_signature_file(*file);
    FUZZ_CHECK(signature && same(*signature, package.signature), *file);
}

void check_signature(std::string_view text) {
    const auto signature = parse_signature_file(text);
    if (!signature) {
        return;
    }
    const auto again = parse_signature_file(written(*signature));
    FUZZ_CHECK(again && same(*again, *signature), written(*signature));

    MinisignPublicKey other;
    other.key_id = signature->key_id;
    other.key_id[0] ^= 1;
    const auto refused = verify_signature(other, *signature, text);
    FUZZ_CHECK(!refused, "a signature of another key");
    FUZZ_CHECK(refused.error().find(key_id_text(signature->key_id)) != std::string::npos &&
                   refused.error().find(key_id_text(other.key_id)) != std::string::npos,
               refused.error());
}

void check_public_key(std::string_view text) {
    const auto key = parse_public_key_file(text);
    if (!key) {
        return;
    }
    const auto again = parse_public_key_file(
        "untrusted comment: written back\n" +
        base64("Ed" + std::string(bytes_of(key->key_id)) + std::string(bytes_of(key->key))));
    FUZZ_CHECK(again && again->key_id == key->key_id && again->key == key->key, "the key written back");
    const auto id = key_id_text(key->key_id);
    std::uint64_t number = 0;
    for (auto byte = key->key_id.rbegin(); byte != key->key_id.rend(); ++byte) {
        number = (number << 8) | *byte;
    }
    FUZZ_CHECK(std::strtoull(id.c_str(), nullptr, 16) == number && (id == "0" || id[0] != '0') &&
                   id.find_first_not_of("0123456789ABCDEF") == std::string::npos,
               id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    check_manifest(text);
    check_signature(text);
    check_public_key(text);
    if (const auto decoded = decode_base64(text)) {
        FUZZ_CHECK(base64(*decoded) == text, std::string(text));
    }
    (void)is_rfc3339_date_time(text);

    std::vector<SemVer> versions;
    if (auto whole = check_version(text)) {
        versions.push_back(std::move(*whole));
    }
    std::string_view rest = text;
    for (std::size_t lines = 0; lines < max_versions && !rest.empty(); ++lines) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        (void)is_rfc3339_date_time(line);
        if (auto version = check_version(line)) {
            versions.push_back(std::move(*version));
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    check_order(versions);
    return 0;
}
