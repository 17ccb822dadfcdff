#pragma once

// Key pairs and signatures made at test time with the minisign tool.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrune::test {

struct MinisignKeys {
    std::filesystem::path public_key;  // the public-key file
    std::filesystem::path secret_key;  // unencrypted
};

enum class SignatureKind { prehashed, legacy };

// Makes a key pair in `folder` named `name`.pub and `name`.key.
MinisignKeys make_minisign_keys(const std::filesystem::path& folder, std::string_view name);

// Signs `file` and answers the text of the signature file.
std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          std::string_view trusted_comment, SignatureKind kind = SignatureKind::prehashed);

// Standard Base64 with padding, on one line.
std::string base64(std::string_view bytes);

}  // namespace tavrune::test
