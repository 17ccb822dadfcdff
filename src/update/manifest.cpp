/*
 * Parses the update manifest's JSON text, with nlohmann's parser set not to throw, into a
 * Manifest, checking each member it needs in turn and stopping at the first fault. The version
 * must parse with parse_semver, and "notes" and "pub_date" may be absent or null. "pub_date" must
 * also pass is_rfc3339_date_time. Only the entry named by `platform` under "platforms" is read:
 * its address must be HTTPS without control characters, and its signature is Base64 of a minisign
 * signature file given to parse_signature_file. Every failure text starts with the prefix added by
 * `malformed`, with keys and values quoted as JSON strings.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include "update/https_get.h"

namespace tavrune::update {

using platform::fail;
using platform::Result;
using platform::Status;
using platform::Unexpected;

namespace {

using nlohmann::json;

// Reads exactly `count` decimal digits starting at `at`, most significant first; for example
// "2025" at 0 with count 4 gives 2025. It fails when the text is too short or any character is not
// a digit, and `value` may then hold a partial number.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// `month` must already be 1 to 12, since it indexes the table. The Gregorian leap rule applies:
// 2024 and 2000 are leap years and 1900 is not, so February 2024 gives 29.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

Unexpected<std::string> malformed(std::string_view what) {
    return fail("malformed update manifest: " + std::string(what));
}

// Serialises the text as a JSON string, so it appears in quotes with escapes; control characters
// in an address are shown escaped rather than raw.
std::string as_json_text(std::string_view text) {
    return json(std::string(text)).dump();
}

// A C0 control character or DEL: no address may hold one (a CR or LF would end a request line).
bool holds_control_character(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// A text member that may be absent or null; `into` stays empty then.
Status optional_text(const json& object, const char* key, std::string& into) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return {};
    }
    // A present value of another type, such as a number, is malformed rather than ignored.
    if (!found->is_string()) {
        return malformed(as_json_text(key) + " is not a text");
    }
    into = found->get<std::string>();
    return {};
}

// Checks the entry's members in a fixed order and names the first fault, with `where` naming the
// platform so the message says whose entry is wrong.
Result<ManifestPackage> read_package(const json& entry, std::string_view platform) {
    const std::string where = "the package for " + std::string(platform);
    if (!entry.is_object()) {
        return malformed(where + " is not an object");
    }
    const auto url = entry.find("url");
    if (url == entry.end() || !url->is_string()) {
        return malformed(where + " has no \"url\" text");
    }
    const auto& address = url->get_ref<const std::string&>();
    if (!is_https_address(address)) {
        return malformed(where + " has the address " + as_json_text(address) +
                         ", which is not an HTTPS address");
    }
    if (holds_control_character(address)) {
        return malformed(where + " has the address " + as_json_text(address) +
                         ", which holds a control character");
    }
    const auto signature = entry.find("signature");
    if (signature == entry.end() || !signature->is_string()) {
        return malformed(where + " has no \"signature\" text");
    }
    // The member holds the whole signature file in Base64, so there are two decodings: this one
    // gives the file's text, and parse_signature_file decodes each of its Base64 lines.
    const auto file = decode_base64(signature->get_ref<const std::string&>());
    if (!file) {
        return malformed("the signature of " + where + " is not Base64");
    }
    auto parsed = parse_signature_file(*file);
    if (!parsed) {
        return malformed("the signature of " + where + " is " + parsed.error());
    }
    return ManifestPackage{address, std::move(*parsed)};
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Needs at least 20 characters, so text[19] below always exists. The date and time fields sit
    // at fixed positions, as in "2025-01-31T12:00:00Z".
    if (text.size() < 20 || !digits_at(text, 0, 4, year) || text[4] != '-' || !digits_at(text, 5, 2, month) ||
        text[7] != '-' || !digits_at(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits_at(text, 11, 2, hour) || text[13] != ':' || !digits_at(text, 14, 2, minute) ||
        text[16] != ':' || !digits_at(text, 17, 2, second)) {
        return false;
    }
    // A second of 60 admits a leap second. No lower bounds are needed for hour, minute or second,
    // because digits_at never yields a negative number.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        return false;
    }
    std::size_t at = 19;
    // A fraction may have any number of digits but needs at least one, so "12:00:00.Z" fails.
    if (text[at] == '.') {
        const std::size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        if (at == first) {
            return false;
        }
    }
    const std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z") {
        return true;
    }
    int offset_hour = 0, offset_minute = 0;
    // An offset is exactly six characters, such as "+05:30". Anything longer fails, as does an
    // empty zone.
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2, offset_hour) &&
           zone[3] == ':' && digits_at(zone, 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<Manifest> parse_manifest(std::string_view text, std::string_view platform) {
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        return malformed("not valid JSON");
    }
    if (!document.is_object()) {
        return malformed("not a JSON object");
    }
    Manifest manifest;
    const auto version = document.find("version");
    if (version == document.end() || !version->is_string()) {
        return malformed("no \"version\" text");
    }
    manifest.version_text = version->get<std::string>();
    auto semver = parse_semver(manifest.version_text);
    if (!semver) {
        return malformed("the version " + as_json_text(manifest.version_text) + " is not a semantic version");
    }
    manifest.version = std::move(*semver);
    if (auto notes = optional_text(document, "notes", manifest.notes); !notes) {
        return fail(notes.error());
    }
    if (auto date = optional_text(document, "pub_date", manifest.pub_date); !date) {
        return fail(date.error());
    }
    // An empty string is treated like an absent date, so "pub_date": "" passes.
    if (!manifest.pub_date.empty() && !is_rfc3339_date_time(manifest.pub_date)) {
        return malformed("\"pub_date\" " + as_json_text(manifest.pub_date) +
                         " is not an RFC 3339 date and time");
    }
    const auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object()) {
        return malformed("no \"platforms\" object");
    }
    // When the platform has no entry, `package` stays empty without failing. An entry that is
    // present but bad fails the whole manifest.
    if (const auto entry = platforms->find(std::string(platform)); entry != platforms->end()) {
        auto package = read_package(*entry, platform);
        if (!package) {
            return fail(package.error());
        }
        manifest.package = std::move(*package);
    }
    return manifest;
}

}  // namespace tavrune::update
