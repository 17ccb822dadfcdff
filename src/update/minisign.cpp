/*
 * Reads minisign public-key and signature files and verifies signatures with libsodium's Ed25519.
 * Files are split into lines, and each Base64 line is checked against the alphabet before
 * libsodium decodes it; fixed byte layouts are copied into arrays. verify_with runs three checks
 * in order: the key ids match, the data is signed, and the global signature covers the signature
 * bytes followed by the trusted comment. Legacy signatures sign the data itself, and prehashed
 * ones sign its BLAKE2b-512 hash. Prehash builds that hash piece by piece, so
 * verify_prehashed_signature can check data that was never held whole. libsodium is initialised
 * once per process, before its first use here.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace tavrune::update {

using platform::fail;
using platform::Result;
using platform::Status;

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

void ensure_sodium_initialised() {
    // std::call_once also covers several threads reaching the first use at the same moment.
    static std::once_flag once;
    std::call_once(once, [] {
        // Fails only when the system has no source of randomness, which verification never needs.
        [[maybe_unused]] const int ignored = sodium_init();
    });
}

// The file's lines without their line ends; a final line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
    // "a\nb\n" gives two lines and "a\n\nb" gives three, one of them empty; a "\r" before each
    // "\n" is dropped.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Copies exactly N bytes, so `from` must hold at least N. Each caller passes a slice whose length
// it has already checked.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
    std::memcpy(to.data(), from.data(), N);
}

bool verify_ed25519(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& key) {
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       key.data()) == 0;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    // The library's decoder reads every byte from 0x80 up as "/", so the alphabet is checked here.
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    // '=' passes this check anywhere in the text; whether padding sits in the right place is left
    // to libsodium's decoder, which rejects misplaced padding.
    if (text.find_first_not_of(alphabet) != std::string_view::npos) {
        return fail(std::string("not valid Base64"));
    }
    ensure_sodium_initialised();
    // Every 4 characters give at most 3 bytes. A 56-character key line decodes to 42 bytes, and
    // the buffer is 56 / 4 * 3 + 3 = 45.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // No characters are skipped, since the ignore list is null. `length` receives the real byte
    // count, which the resize below keeps.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return fail(std::string("not valid Base64"));
    }
    bytes.resize(length);
    return bytes;
}

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
    const auto lines = lines_of(text);
    // Exactly two lines are required, so a trailing blank line ("...\n\n") makes three and fails.
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
        return fail(std::string("not a minisign public key (a comment line, then the key line)"));
    }
    const auto bytes = decode_base64(lines[1]);
    // The 42 bytes are two algorithm bytes, an 8-byte key id and the 32-byte Ed25519 key, in that
    // order.
    if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") {
        return fail(std::string("the key line is not an Ed25519 minisign key"));
    }
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return fail(std::string(
            "not a minisign signature (an untrusted comment, the signature, a trusted comment, the global "
            "signature)"));
    }
    MinisignSignature signature;
    const auto main = decode_base64(lines[1]);
    // 74 bytes: two algorithm bytes, an 8-byte key id and a 64-byte signature.
    if (!main || main->size() != 74) {
        return fail(std::string("the signature line is not a minisign signature"));
    }
    const std::string_view algorithm = std::string_view(*main).substr(0, 2);
    if (algorithm == "ED") {
        signature.algorithm = MinisignSignature::Algorithm::prehashed;
    } else if (algorithm == "Ed") {
        signature.algorithm = MinisignSignature::Algorithm::legacy;
    } else {
        return fail(std::string("the signature uses an unknown algorithm"));
    }
    copy_bytes(signature.key_id, std::string_view(*main).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*main).substr(10, 64));
    // The trusted comment is kept exactly as written after the prefix, trailing spaces included,
    // because the global signature covers these bytes. lines_of has already removed the line end.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) {
        return fail(std::string("the global signature line is not a minisign signature"));
    }
    copy_bytes(signature.global_signature, *global);
    return signature;
}

namespace {

// The checks of `verify_signature`, with the data's own check given.
template <typename SignsData>
Status verify_with(const MinisignPublicKey& key, const MinisignSignature& signature, SignsData signs_data) {
    // The key id is compared first, so a package signed with another key reports the wrong key
    // rather than a mismatch. The trusted comment is checked last.
    ensure_sodium_initialised();
    if (signature.key_id != key.key_id) {
        return fail("the package is signed with the key " + key_id_text(signature.key_id) +
                    ", not with the key " + key_id_text(key.key_id));
    }
    if (!signs_data()) {
        return fail(std::string("the package does not match its signature"));
    }
    // The message is the 64 raw signature bytes followed by the comment text. Changing either
    // makes the global signature fail.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                               signature.signature.size());
    global_message += signature.trusted_comment;
    if (!verify_ed25519(signature.global_signature, global_message, key.key)) {
        return fail(std::string("the trusted comment of the signature is not the one it was signed with"));
    }
    return {};
}

bool signs_digest(const MinisignPublicKey& key, const MinisignSignature& signature,
                  const Prehash::Digest& digest) {
    // A legacy signature returns false here without any check, which is how
    // verify_prehashed_signature refuses it.
    return signature.algorithm == MinisignSignature::Algorithm::prehashed &&
           verify_ed25519(signature.signature,
                          std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                          key.key);
}

}  // namespace

// Holding libsodium's state type here keeps <sodium.h> out of the header.
struct Prehash::State {
    crypto_generichash_state state{};
};

Prehash::Prehash() : m_state(std::make_unique<State>()) {
    ensure_sodium_initialised();
    // Unkeyed, with a 64-byte output, which is BLAKE2b-512.
    crypto_generichash_init(&m_state->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Prehash::~Prehash() = default;

void Prehash::update(std::string_view bytes) {
    crypto_generichash_update(&m_state->state, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
}

Prehash::Digest Prehash::finish() {
    // Guarantees that finish writes the whole Digest array and nothing beyond it.
    static_assert(crypto_generichash_BYTES_MAX == std::tuple_size_v<Digest>);
    Digest digest{};
    crypto_generichash_final(&m_state->state, digest.data(), digest.size());
    return digest;
}

Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                        std::string_view data) {
    return verify_with(key, signature, [&] {
        if (signature.algorithm == MinisignSignature::Algorithm::prehashed) {
            Prehash hash;
            hash.update(data);
            return signs_digest(key, signature, hash.finish());
        }
        // A legacy signature covers the data itself, so the whole `data` is verified directly.
        return verify_ed25519(signature.signature, data, key.key);
    });
}

Status verify_prehashed_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                                  const Prehash::Digest& digest) {
    return verify_with(key, signature, [&] { return signs_digest(key, signature, digest); });
}

std::string key_id_text(const KeyId& key_id) {
    std::uint64_t number = 0;
    // Bytes are read from last to first, so the first byte ends up lowest. For example, bytes 34
    // 12 00 00 00 00 00 00 give 0x1234 and the text "1234".
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        number = (number << 8) | *byte;
    }
    // 17 characters hold at most 16 hexadecimal digits plus the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%" PRIX64, number);
    return text;
}

}  // namespace tavrune::update
