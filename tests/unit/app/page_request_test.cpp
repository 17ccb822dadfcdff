/*
 * Tests answer_page_request. An address on the page origin is mapped to a table file, and anything
 * else falls back to the index document. Each fallback step produces a debug line. HTML answers
 * get a content-security-policy header that adds script digests, and only an undecodable document
 * makes the request fail. The helpers find the bundled script and style sheet by extension, and
 * compute the Base64 SHA-256 of the script in the form the policy uses.
 */
#include "app/page/page_request.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "app/content_security_policy.h"
#include "app/page/page_origin.h"
#include "log_capture.h"

using namespace tavrune::app;

namespace {

const std::string policy = tavrune::app::page_security_policy().text();

// Returns the first key ending in ".js", or an empty string when there is none.
std::string script_key(const PageTable& table) {
    for (const auto& file : table.files()) {
        if (file.key.ends_with(".js"))
            return std::string(file.key);
    }
    return {};
}

std::string style_key(const PageTable& table) {
    for (const auto& file : table.files()) {
        if (file.key.ends_with(".css"))
            return std::string(file.key);
    }
    return {};
}

// Uses the standard, padded Base64 alphabet. ENCODED_LEN includes the terminating NUL, so text can
// be returned directly as a C string.
std::string sha256_base64(const std::vector<std::uint8_t>& bytes) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, bytes.data(), bytes.size());
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

struct Answer {
    std::optional<PageResponse> response;
    std::vector<std::string> lines;
};

// Collects the fallback lines through the callback, so no log output is involved.
Answer ask(const PageTable& table, std::string_view address) {
    Answer answer;
    answer.response = answer_page_request(table, policy, address,
                                          [&](std::string_view line) { answer.lines.emplace_back(line); });
    return answer;
}

}  // namespace

// Query and fragment are cut at whichever comes first ("#a?b" gives /icon.svg). An empty path, or
// an empty address, goes straight to the document with no lines. A missing name is tried as
// name.html and name/index.html, then index.html, stopping as soon as one is found. "/" produces
// two lines because its name is empty. Addresses off the origin, including a longer host name or
// an explicit port, get the document with no lines.
TEST(PageRequest, AnswersEachAddressWithItsFileOrThePageDocument) {
    const PageTable table = embedded_page_table();
    const std::string origin(page_origin);
    const std::string script = script_key(table);
    const std::string style = style_key(table);
    const struct {
        const char* name;
        std::string address;
        std::string key;
        std::string content_type;
        std::vector<std::string> lines;
    } cases[] = {
        {"the origin with a slash",
         origin + "/",
         "/index.html",
         "text/html",
         {"Asset `` not found; fallback to .html", "Asset `` not found; fallback to /index.html"}},
        {"the origin alone: an empty path", origin, "/index.html", "text/html", {}},
        {"an empty address", "", "/index.html", "text/html", {}},
        {"the document with query and fragment", origin + "/index.html?x#y", "/index.html", "text/html", {}},
        {"a fragment before a query", origin + "/icon.svg#a?b", "/icon.svg", "image/svg+xml", {}},
        {"a file the table lacks",
         origin + "/favicon.ico",
         "/index.html",
         "text/html",
         {"Asset `favicon.ico` not found; fallback to favicon.ico.html",
          "Asset `favicon.ico` not found; fallback to favicon.ico/index.html",
          "Asset `favicon.ico` not found; fallback to index.html"}},
        {"a name without its extension",
         origin + "/index",
         "/index.html",
         "text/html",
         {"Asset `index` not found; fallback to index.html"}},
        {"a folder",
         origin + "/assets/",
         "/index.html",
         "text/html",
         {"Asset `assets/` not found; fallback to assets/.html",
          "Asset `assets/` not found; fallback to assets//index.html",
          "Asset `assets/` not found; fallback to index.html"}},
        {"the picture", origin + "/icon.svg", "/icon.svg", "image/svg+xml", {}},
        {"the style sheet", origin + style, style, "text/css", {}},
        {"the script", origin + script + "?v=1", script, "text/javascript", {}},
        {"doubled slashes", origin + "//assets//" + script.substr(8), script, "text/javascript", {}},
        {"another origin", "https://asset.localhost/icon.svg", "/index.html", "text/html", {}},
        {"a host that only starts like ours", origin + "x/icon.svg", "/index.html", "text/html", {}},
        {"a port on our host", origin + ":80/icon.svg", "/index.html", "text/html", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = ask(table, c.address);
        ASSERT_TRUE(answer.response);
        EXPECT_EQ(answer.response->key, c.key);
        EXPECT_EQ(answer.response->content_type, c.content_type);
        EXPECT_EQ(answer.response->body, *table.get(c.key));
        EXPECT_EQ(answer.lines, c.lines);
        const bool html = c.content_type == "text/html";
        // Only HTML answers carry a header, and then exactly one: the policy.
        ASSERT_EQ(answer.response->headers.size(), html ? 1u : 0u);
        if (html) {
            EXPECT_EQ(answer.response->headers[0].first, "Content-Security-Policy");
        }
    }
}

// The header is the base policy followed by "; script-src 'self' 'sha256-<digest>'", where the
// digest is taken over the bytes that table.get returns for the script.
TEST(PageRequest, DocumentPolicyAddsTheDigestOfTheEmbeddedScript) {
    const PageTable table = embedded_page_table();
    const auto script = table.get(script_key(table));
    ASSERT_TRUE(script);
    const Answer answer = ask(table, std::string(page_origin) + "/index.html");
    ASSERT_TRUE(answer.response);
    ASSERT_EQ(answer.response->headers.size(), 1u);
    EXPECT_EQ(
        answer.response->headers[0].second,
        "default-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' asset: https://asset.localhost data:; connect-src 'self' ipc: http://ipc.localhost; "
        "script-src 'self' 'sha256-" +
            sha256_base64(*script) + "'");
}

// The hand-built table holds an undecodable style sheet, the real compressed document, one digest
// for every document and one for index.html alone. The style sheet falls back to the document
// through three lines, and its policy lists the shared digest before the document's own. Only a
// document that cannot be decoded leaves the request unanswered.
TEST(PageRequest, UndecodableEntriesFallBackAndOnlyAMissingDocumentFails) {
    const PageTable real = embedded_page_table();
    const auto document = real.find("/index.html")->compressed;
    const std::vector<std::uint8_t> broken = {0x0b, 0xff, 0xff, 0x01};
    const std::string_view everywhere[] = {"'sha256-AAAA'"};
    const std::string_view own[] = {"'sha256-BBBB'"};
    const HtmlDigests html[] = {{"/index.html", own}};
    const PageFile with_document[] = {{"/broken.css", broken, 10}, {"/index.html", document, 404}};
    const PageTable table(with_document, everywhere, html);

    const Answer broken_css = ask(table, std::string(page_origin) + "/broken.css");
    ASSERT_TRUE(broken_css.response);
    EXPECT_EQ(broken_css.response->key, "/index.html");
    EXPECT_EQ(broken_css.lines.size(), 3u);
    EXPECT_EQ(broken_css.response->headers.at(0).second,
              policy + "; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'");

    const PageFile broken_document[] = {{"/index.html", broken, 404}};
    EXPECT_FALSE(ask(PageTable(broken_document, {}, {}), std::string(page_origin) + "/").response);
}

// Through the real log output, each fallback line appears at DEBUG under tavrune_page, in the
// order name.html, name/index.html, index.html.
TEST(PageRequest, FallbackLinesGoThroughTheLogOutputAtDebugLevel) {
    const PageTable table = embedded_page_table();
    const std::string written = tavrune::test::capture_log_output(
        [&] { EXPECT_TRUE(answer_page_request(table, policy, std::string(page_origin) + "/nothing")); });
    const auto first =
        written.find("DEBUG tavrune_page: Asset `nothing` not found; fallback to nothing.html\n");
    const auto second =
        written.find("DEBUG tavrune_page: Asset `nothing` not found; fallback to nothing/index.html\n");
    const auto third =
        written.find("DEBUG tavrune_page: Asset `nothing` not found; fallback to index.html\n");
    ASSERT_NE(first, std::string::npos) << written;
    EXPECT_LT(first, second) << written;
    EXPECT_LT(second, third) << written;
    EXPECT_NE(third, std::string::npos) << written;
}
