// Reading the update manifest: what is accepted, and what each malformed document is refused with.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/minisign_tool.h"
#include "support/temp_dir.h"
#include "update/manifest.h"

namespace tavrune::update {
namespace {

using nlohmann::json;

// A signature file of the right shape; its bytes need not verify for the reader.
const std::string signature_file =
    "untrusted comment: signature from minisign secret key\n"
    "RURVdLBlmilJcgWPOuVUZut8xEgn118J/zAiBFukN/UtZouy4+U4uzSWS6xdK0MEqRV+JX65PsqVx9omPg9GVIj4HsyZDhPQdQM=\n"
    "trusted comment: tavrune 1.3.0 linux-x86_64\n"
    "xG3IeVVeMttXVo039fYf1hRjQV+qZ8rkN1QCYBYKUdIOUM2ZlL21k+UKtCguIvKhQQI7TJCWuZRgKpWuag6zAA==\n";

// A manifest that parses: version, notes, pub_date, and a platforms object whose linux-x86_64
// entry has an HTTPS url and the Base64 of the signature file above. Each refusal case copies it
// and changes one thing.
json valid_manifest() {
    return {{"version", "1.3.0"},
            {"notes", "Faster probes"},
            {"pub_date", "2025-01-31T12:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", "https://downloads.example/tavrune.tar.gz"},
                {"signature", test::base64(signature_file)}}}}}};
}

TEST(UpdateManifest, ReadsEveryFieldAndTheEntryOfThisPlatform) {
    const auto manifest = parse_manifest(valid_manifest().dump(), "linux-x86_64");
    ASSERT_TRUE(manifest) << manifest.error();
    // The version is kept as the text it was written as.
    EXPECT_EQ(manifest->version_text, "1.3.0");
    EXPECT_EQ(manifest->notes, "Faster probes");
    EXPECT_EQ(manifest->pub_date, "2025-01-31T12:00:00Z");
    ASSERT_TRUE(manifest->package);
    EXPECT_EQ(manifest->package->url, "https://downloads.example/tavrune.tar.gz");
    // The trusted comment is read from the third line of the decoded signature file.
    EXPECT_EQ(manifest->package->signature.trusted_comment, "tavrune 1.3.0 linux-x86_64");
    // The algorithm comes from the decoded signature, and for this file it is the prehashed kind.
    EXPECT_EQ(manifest->package->signature.algorithm, MinisignSignature::Algorithm::prehashed);

    // Optional fields may be absent or null; unknown keys and other platforms are ignored.
    json lean = valid_manifest();
    lean.erase("notes");
    lean["pub_date"] = nullptr;
    lean["extra"] = {1, 2};
    // Only the asked platform's entry is checked, so even a plain text under another platform is
    // accepted.
    lean["platforms"]["windows-x86_64"] = "anything";
    const auto read = parse_manifest(lean.dump(), "linux-x86_64");
    ASSERT_TRUE(read) << read.error();
    // An absent or null optional field reads as an empty text.
    EXPECT_EQ(read->notes, "");
    EXPECT_EQ(read->pub_date, "");

    // Without an entry for this platform the manifest still reads; the updater decides.
    const auto other = parse_manifest(valid_manifest().dump(), "linux-aarch64");
    ASSERT_TRUE(other);
    // package stays empty when the manifest has no entry for the asked platform.
    EXPECT_FALSE(other->package);
}

// Each case builds a document with one fault and expects parsing to fail with the fixed prefix
// followed by the reason.
TEST(UpdateManifest, RefusesMalformedDocumentsWithWhatIsWrong) {
    struct Case {
        const char* name;
        std::function<std::string()> text;
        std::string error;
    };
    // Returns a maker that builds a fresh manifest on each call, so no case's edit leaks into
    // another.
    const auto edited = [](std::function<void(json&)> edit) {
        return [edit] {
            json manifest = valid_manifest();
            edit(manifest);
            return manifest.dump();
        };
    };
    // Returns a reference into the manifest it is given, so edits through it change that manifest.
    const auto entry = [](json& manifest) -> json& { return manifest["platforms"]["linux-x86_64"]; };
    const std::string prefix = "malformed update manifest: ";
    // The refusal of a package address with a control character, `shown` as the text quotes it.
    const auto holds_control = [](std::string_view shown) {
        // Quotes the address as nlohmann dumps it, with the characters below 0x20 escaped.
        return "the package for linux-x86_64 has the address \"" + std::string(shown) +
               "\", which holds a control character";
    };
    // Each case holds one fault, so its error names only that fault. DEL also counts as a control
    // character, but it is quoted in the error as the raw byte.
    const Case cases[] = {
        {"not JSON", [] { return std::string("{\"version\": \"1.3.0\","); }, "not valid JSON"},
        {"trailing text", [] { return valid_manifest().dump() + " x"; }, "not valid JSON"},
        {"an array", [] { return std::string("[1]"); }, "not a JSON object"},
        {"no version", edited([](json& m) { m.erase("version"); }), "no \"version\" text"},
        {"version a number", edited([](json& m) { m["version"] = 13; }), "no \"version\" text"},
        {"version with a v", edited([](json& m) { m["version"] = "v1.3.0"; }),
         "the version \"v1.3.0\" is not a semantic version"},
        {"notes a number", edited([](json& m) { m["notes"] = 1; }), "\"notes\" is not a text"},
        {"date without a zone", edited([](json& m) { m["pub_date"] = "2025-01-31T12:00:00"; }),
         "\"pub_date\" \"2025-01-31T12:00:00\" is not an RFC 3339 date and time"},
        {"no platforms", edited([](json& m) { m.erase("platforms"); }), "no \"platforms\" object"},
        {"platforms an array", edited([](json& m) { m["platforms"] = json::array(); }),
         "no \"platforms\" object"},
        {"entry a text", edited([&](json& m) { entry(m) = "https://x"; }),
         "the package for linux-x86_64 is not an object"},
        {"no url", edited([&](json& m) { entry(m).erase("url"); }),
         "the package for linux-x86_64 has no \"url\" text"},
        {"plain-HTTP url", edited([&](json& m) { entry(m)["url"] = "http://downloads.example/t.tar.gz"; }),
         "the package for linux-x86_64 has the address \"http://downloads.example/t.tar.gz\", which is not "
         "an "
         "HTTPS address"},
        {"url of scheme alone", edited([&](json& m) { entry(m)["url"] = "https://"; }),
         "the package for linux-x86_64 has the address \"https://\", which is not an HTTPS address"},
        // A control character would reach the download's request as it is (a CR or LF ends a line).
        {"url with CR LF",
         edited([&](json& m) { entry(m)["url"] = "https://downloads.example/t.tar.gz\r\nX-A: b"; }),
         holds_control("https://downloads.example/t.tar.gz\\r\\nX-A: b")},
        {"url with LF", edited([&](json& m) { entry(m)["url"] = "https://downloads.example/\nt.tar.gz"; }),
         holds_control("https://downloads.example/\\nt.tar.gz")},
        {"url with a tab", edited([&](json& m) { entry(m)["url"] = "https://downloads.example/t\t.tar.gz"; }),
         holds_control("https://downloads.example/t\\t.tar.gz")},
        {"url with NUL", edited([&](json& m) {
             entry(m)["url"] = "https://downloads.example/t" + std::string(1, '\0') + ".tar.gz";
         }),
         holds_control("https://downloads.example/t\\u0000.tar.gz")},
        {"url with US", edited([&](json& m) { entry(m)["url"] = "https://downloads.example/t\x1f.tar.gz"; }),
         holds_control("https://downloads.example/t\\u001f.tar.gz")},
        {"url with DEL", edited([&](json& m) { entry(m)["url"] = "https://downloads.example/t\x7f.tar.gz"; }),
         holds_control("https://downloads.example/t\x7f.tar.gz")},
        {"no signature", edited([&](json& m) { entry(m).erase("signature"); }),
         "the package for linux-x86_64 has no \"signature\" text"},
        {"signature not Base64", edited([&](json& m) { entry(m)["signature"] = "not base64!"; }),
         "the signature of the package for linux-x86_64 is not Base64"},
        {"signature file as is", edited([&](json& m) { entry(m)["signature"] = signature_file; }),
         "the signature of the package for linux-x86_64 is not Base64"},
        {"signature of three lines", edited([&](json& m) {
             // Finds the newline before the final one and keeps everything up to it, which drops
             // the last line. The result is still valid Base64 once encoded, but holds three lines
             // instead of four.
             entry(m)["signature"] = test::base64(
                 signature_file.substr(0, signature_file.rfind('\n', signature_file.size() - 2) + 1));
         }),
         "the signature of the package for linux-x86_64 is not a minisign signature (an untrusted comment, "
         "the "
         "signature, a trusted comment, the global signature)"},
    };
    // Each case's maker is called here, so every case parses a freshly built text.
    for (const auto& c : cases) {
        const auto manifest = parse_manifest(c.text(), "linux-x86_64");
        ASSERT_FALSE(manifest) << c.name;
        EXPECT_EQ(manifest.error(), prefix + c.error) << c.name;
    }
}

// Accepted forms include a lowercase t or z, fractional seconds, zone offsets up to +14:00, and a
// leap second 60 on a leap day. Refused forms include a date alone, a space as separator, 29
// February in a non-leap year, month 13, and hour 24. Also refused are a dot with no digits, a
// one-digit offset hour, trailing text, and 29 February 1900, a century year not divisible by 400.
TEST(UpdateManifest, DateAndTimeFollowRfc3339) {
    const char* accepted[] = {"2025-01-31T12:00:00Z", "2024-02-29T23:59:60z",
                              "2025-12-31t00:00:00.123456+14:00", "2025-06-01T08:30:00-05:30"};
    for (const char* text : accepted) {
        EXPECT_TRUE(is_rfc3339_date_time(text)) << text;
    }
    const char* refused[] = {"2025-01-31",
                             "2025-01-31 12:00:00Z",
                             "2025-02-29T12:00:00Z",
                             "2025-13-01T12:00:00Z",
                             "2025-01-31T24:00:00Z",
                             "2025-01-31T12:00:00.Z",
                             "2025-01-31T12:00:00+5:00",
                             "2025-01-31T12:00:00+05:00x",
                             "1900-02-29T00:00:00Z"};
    for (const char* text : refused) {
        EXPECT_FALSE(is_rfc3339_date_time(text)) << text;
    }
}

}  // namespace
}  // namespace tavrune::update
