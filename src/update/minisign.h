#pragma once

// Signatures in the minisign format: Ed25519 over the file ("Ed") or over its BLAKE2b-512 hash
// ("ED"), with a trusted comment bound to the signature by a second, global signature.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrune::update {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    enum class Algorithm { legacy, prehashed };
    Algorithm algorithm = Algorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted comment line, then the Base64 key line.
platform::Result<MinisignPublicKey> parse_public_key_file(std::string_view text);

// The text of a signature file: an untrusted comment line, the Base64 signature line, the
// trusted comment line and the Base64 global signature line.
platform::Result<MinisignSignature> parse_signature_file(std::string_view text);

// Checks, in this order, that `signature` was made by `key` (its key id), that it signs `data`, and
// that its trusted comment is the one it was made with.
platform::Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                                  std::string_view data);

// The BLAKE2b-512 hash that a prehashed signature signs, taken over data that comes in pieces.
class Prehash {
public:
    using Digest = std::array<std::uint8_t, 64>;
    Prehash();
    ~Prehash();
    Prehash(const Prehash&) = delete;
    Prehash& operator=(const Prehash&) = delete;

    void update(std::string_view bytes);
    // The hash of everything given; once.
    Digest finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Checks as `verify_signature` does, for data whose prehash is `digest`: a legacy signature,
// which signs the data itself, fails as one that does not match.
platform::Status verify_prehashed_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                                            const Prehash::Digest& digest);

// A key id as the minisign tool shows it: the little-endian number in upper-case hexadecimal,
// without leading zeros.
std::string key_id_text(const KeyId& key_id);

// Standard Base64 with padding; nothing for any other text.
platform::Result<std::string> decode_base64(std::string_view text);

}  // namespace tavrune::update
