// Verification of signatures made at test time by the minisign tool, in both of its formats.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/minisign_tool.h"
#include "support/temp_dir.h"
#include "update/minisign.h"

namespace tavrune::update {
namespace {

// Reads the file in binary mode, so line ends arrive untranslated; a file that cannot be opened
// reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Holds two key pairs made by the minisign tool in one temporary directory, a data file to sign,
// and our public key parsed from the tool's own key file.
class UpdateMinisign : public ::testing::Test {
protected:
    void SetUp() override {
        m_keys = test::make_minisign_keys(m_dir.path(), "ours");
        // The second pair lets tests present a validly made signature from another key and check
        // that the key id is refused.
        m_other_keys = test::make_minisign_keys(m_dir.path(), "other");
        m_file = m_dir.path() / "data.bin";
        // The data must be on disk before any call to sign(), which signs m_file.
        std::ofstream(m_file, std::ios::binary) << m_data;
        auto key = parse_public_key_file(read_text(m_keys.public_key));
        // ASSERT in SetUp ends the test here, so no test body runs with an unparsed m_key.
        ASSERT_TRUE(key) << key.error();
        m_key = *key;
    }

    MinisignSignature sign(const test::MinisignKeys& keys, test::SignatureKind kind,
                           std::string_view comment = "tavrune 1.3.0 linux-x86_64") {
        // Runs the tool on m_file and parses what it writes; a parse failure is recorded without
        // stopping the test, and a default signature is returned so later checks fail on it.
        auto signature = parse_signature_file(test::minisign_sign(keys, m_file, comment, kind));
        EXPECT_TRUE(signature) << signature.error();
        return signature ? *signature : MinisignSignature{};
    }

    test::TempDir m_dir;
    test::MinisignKeys m_keys;
    test::MinisignKeys m_other_keys;
    std::filesystem::path m_file;
    // The explicit length 24 keeps the embedded zero byte, which a C-string constructor would stop
    // at; the 70000 'x' bytes make 70024 in all, so 4096-byte pieces give 17 full pieces and a
    // last one of 392 bytes.
    std::string m_data = std::string("payload\0with a zero byte", 24) + std::string(70000, 'x');
    MinisignPublicKey m_key;
};

TEST_F(UpdateMinisign, AcceptsBothFormatsAndRefusesEveryAlteration) {
    // Every check below runs once per format; SCOPED_TRACE names the format in any failure
    // message.
    for (const auto kind : {test::SignatureKind::prehashed, test::SignatureKind::legacy}) {
        SCOPED_TRACE(kind == test::SignatureKind::legacy ? "legacy" : "prehashed");
        const MinisignSignature signature = sign(m_keys, kind);
        EXPECT_EQ(signature.algorithm, kind == test::SignatureKind::legacy
                                           ? MinisignSignature::Algorithm::legacy
                                           : MinisignSignature::Algorithm::prehashed);
        EXPECT_EQ(signature.trusted_comment, "tavrune 1.3.0 linux-x86_64");
        const auto verified = verify_signature(m_key, signature, m_data);
        EXPECT_TRUE(verified) << verified.error();

        std::string altered = m_data;
        // Flips only the lowest bit of the middle byte, keeping the length, so only the content
        // differs.
        altered[altered.size() / 2] ^= 0x01;
        EXPECT_EQ(verify_signature(m_key, signature, altered).error(),
                  "the package does not match its signature");
        // Dropping the last byte checks that a shortened package is refused with the same message.
        EXPECT_EQ(verify_signature(m_key, signature, m_data.substr(0, m_data.size() - 1)).error(),
                  "the package does not match its signature");

        MinisignSignature comment_changed = signature;
        // The signature bytes stay as they were; minisign's global signature covers the trusted
        // comment, so only that check fails, with its own message.
        comment_changed.trusted_comment = "tavrune 1.4.0 linux-x86_64";
        EXPECT_EQ(verify_signature(m_key, comment_changed, m_data).error(),
                  "the trusted comment of the signature is not the one it was signed with");

        // A signature made by the other key: the mismatch of key ids is reported, naming both ids,
        // before any signature check.
        const MinisignSignature foreign = sign(m_other_keys, kind);
        const auto refused = verify_signature(m_key, foreign, m_data);
        EXPECT_EQ(refused.error(), "the package is signed with the key " + key_id_text(foreign.key_id) +
                                       ", not with the key " + key_id_text(m_key.key_id));

        // Another key's signature with our key id in it still fails on the signature itself.
        MinisignSignature borrowed_id = foreign;
        borrowed_id.key_id = m_key.key_id;
        EXPECT_EQ(verify_signature(m_key, borrowed_id, m_data).error(),
                  "the package does not match its signature");
    }
}

// The prehash taken over the data in pieces of any size verifies as the whole data does; a legacy
// signature, which signs the data itself, is never verified by a hash.
TEST_F(UpdateMinisign, APrehashTakenInPiecesVerifiesAsTheWholeData) {
    // The same prehashed signature is checked against digests taken in 1-byte pieces, 4096-byte
    // pieces and the whole data at once.
    const MinisignSignature signature = sign(m_keys, test::SignatureKind::prehashed);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, m_data.size()}) {
        SCOPED_TRACE(piece);
        Prehash hash;
        // substr clamps the last piece to what is left, e.g. at offset 69632 with piece 4096 it
        // takes the final 392 bytes.
        for (std::size_t at = 0; at < m_data.size(); at += piece) {
            hash.update(std::string_view(m_data).substr(at, piece));
        }
        const auto verified = verify_prehashed_signature(m_key, signature, hash.finish());
        EXPECT_TRUE(verified) << verified.error();
    }
    Prehash altered;
    // A digest of the data without its first byte must not match.
    altered.update(m_data.substr(1));
    EXPECT_EQ(verify_prehashed_signature(m_key, signature, altered.finish()).error(),
              "the package does not match its signature");

    Prehash whole;
    whole.update(m_data);
    const Prehash::Digest digest = whole.finish();
    // The legacy signature meets the mismatch message, not an unknown-format error.
    EXPECT_EQ(verify_prehashed_signature(m_key, sign(m_keys, test::SignatureKind::legacy), digest).error(),
              "the package does not match its signature");
    const MinisignSignature foreign = sign(m_other_keys, test::SignatureKind::prehashed);
    // The key id check holds on the digest path as it does for whole data.
    EXPECT_EQ(verify_prehashed_signature(m_key, foreign, digest).error(),
              "the package is signed with the key " + key_id_text(foreign.key_id) + ", not with the key " +
                  key_id_text(m_key.key_id));
    MinisignSignature comment_changed = signature;
    comment_changed.trusted_comment = "tavrune 1.4.0 linux-x86_64";
    EXPECT_EQ(verify_prehashed_signature(m_key, comment_changed, digest).error(),
              "the trusted comment of the signature is not the one it was signed with");
}

TEST_F(UpdateMinisign, KeyIdReadsAsTheToolShowsIt) {
    const std::string file = read_text(m_keys.public_key);
    // "untrusted comment: minisign public key {ID}"
    const auto first_line = file.substr(0, file.find('\n'));
    // The tool's id is the last space-separated word of the key file's first line.
    EXPECT_EQ(first_line.substr(first_line.rfind(' ') + 1), key_id_text(m_key.key_id));
    // Like the tool, without leading zeros.
    EXPECT_EQ(key_id_text({0x92, 0x6A, 0x46, 0xD1, 0x3C, 0x62, 0x2E, 0x0C}), "C2E623CD1466A92");
    EXPECT_EQ(key_id_text({}), "0");
}

TEST_F(UpdateMinisign, RefusesMalformedFiles) {
    // The tool's signature over m_file with the trusted comment "c", in its default format.
    const std::string good = test::minisign_sign(m_keys, m_file, "c");
    // Splits on '\n' only and keeps just the segments that end in one, so text after the last
    // newline is dropped.
    const auto lines = [&] {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (auto end = good.find('\n'); end != std::string::npos; end = good.find('\n', start)) {
            out.push_back(good.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }();
    // Every case below is built from these four lines.
    ASSERT_EQ(lines.size(), 4u);
    const auto join = [](std::vector<std::string> parts) {
        std::string text;
        for (const auto& part : parts) {
            text += part + "\n";
        }
        return text;
    };
    EXPECT_TRUE(parse_signature_file(join(lines)));
    // Without a final line end, and with CRLF line ends, the file still reads.
    EXPECT_TRUE(parse_signature_file(join(lines).substr(0, good.size() - 1)));
    EXPECT_TRUE(
        parse_signature_file(lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3] + "\r\n"));

    const std::string shape =
        "not a minisign signature (an untrusted comment, the signature, a trusted comment, the global "
        "signature)";
    // Each case changes one thing in the good lines; wrong line counts and missing comment
    // prefixes all give the same shape message.
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"empty", "", shape},
        {"three lines", join({lines[0], lines[1], lines[2]}), shape},
        {"five lines", join({lines[0], lines[1], lines[2], lines[3], "x"}), shape},
        {"no untrusted comment", join({"comment: x", lines[1], lines[2], lines[3]}), shape},
        {"no trusted comment", join({lines[0], lines[1], "comment: c", lines[3]}), shape},
        {"short signature", join({lines[0], lines[1].substr(0, 80), lines[2], lines[3]}),
         "the signature line is not a minisign signature"},
        {"unknown algorithm", join({lines[0], "RX" + lines[1].substr(2), lines[2], lines[3]}),
         "the signature uses an unknown algorithm"},
        {"global signature not Base64", join({lines[0], lines[1], lines[2], "***"}),
         "the global signature line is not a minisign signature"},
    };
    // ASSERT_FALSE stops before error() is read from a parse that succeeded.
    for (const auto& c : cases) {
        const auto parsed = parse_signature_file(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }

    const std::string key = read_text(m_keys.public_key);
    EXPECT_TRUE(parse_public_key_file(key));
    // The key file without its untrusted comment line is refused.
    EXPECT_FALSE(parse_public_key_file(key.substr(key.find('\n') + 1)));
    // A key line that is Base64 but not a minisign key is refused by the key-line check, not by
    // the file-shape check.
    EXPECT_EQ(parse_public_key_file("untrusted comment: x\nRWQAAAA=\n").error(),
              "the key line is not an Ed25519 minisign key");
}

// nullopt marks text that must fail to decode: missing or misplaced padding, unused bits set, text
// after padding, spaces, the URL-safe alphabet and bytes from 0x80 up.
TEST(Minisign, Base64IsTheStandardAlphabetWithPadding) {
    const struct {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"AA==", std::string(1, '\0')},
        {"AP8=", std::string("\x00\xff", 2)},
        {"+/+/", "\xfb\xff\xbf"},
        {"AA", std::nullopt},
        {"AA=", std::nullopt},
        {"AB==", std::nullopt},  // bits beyond the last byte
        {"AA==AA==", std::nullopt},
        {"AA AA===", std::nullopt},
        {"-_-_", std::nullopt},
        // Bytes from 0x80 up, which the library alone would read as "/".
        {"+/+\xff", std::nullopt},
        {"\x80\xc3\xa9\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_base64(c.text);
        // Success must match whether bytes are expected; the bytes are compared only on success.
        ASSERT_EQ(decoded.ok(), c.bytes.has_value()) << c.text;
        if (c.bytes) {
            EXPECT_EQ(*decoded, *c.bytes) << c.text;
        }
    }
}

}  // namespace
}  // namespace tavrune::update
