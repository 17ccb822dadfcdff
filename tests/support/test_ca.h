#pragma once

// A certificate authority made at test time, and server certificates it signs, for TLS peers
// that a client trusts through that authority alone.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_test_server.h"

namespace tavrune::test {

struct TestCa {
    std::filesystem::path certificate;  // PEM, the file a client trusts
    std::filesystem::path private_key;
};

// Makes the authority's key and self-signed certificate in `folder`, with the openssl tool.
TestCa make_test_ca(const std::filesystem::path& folder);

// Makes a server key and a certificate signed by `ca` in `folder`, named `file_stem`.pem and
// `file_stem`.key, for the subject alternative names `names` ("IP:127.0.0.1", "DNS:localhost").
TlsFiles make_signed_certificate(const TestCa& ca, const std::filesystem::path& folder,
                                 std::string_view file_stem, const std::vector<std::string>& names);

}  // namespace tavrune::test
