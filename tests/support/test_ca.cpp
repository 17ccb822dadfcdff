/*
 * Builds a throwaway certificate authority and server certificates by running openssl req.
 * make_test_ca writes a self-signed P-256 authority certificate and its unencrypted key.
 * make_signed_certificate reads those two files to sign a new P-256 server certificate that
 * carries the given subject alternative names. Both certificates are valid for one day, and any
 * openssl failure throws.
 */
#include "support/test_ca.h"

#include <stdexcept>

#include "support/run_process.h"

namespace tavrune::test {

namespace {

void run_openssl(const std::vector<std::string>& argv) {
    const ProcessOutput output = run_process(argv);
    if (output.exit_code != 0) {
        // Only standard error goes into the message.
        throw std::runtime_error("openssl failed: " + output.err);
    }
}

}  // namespace

TestCa make_test_ca(const std::filesystem::path& folder) {
    TestCa ca{folder / "test-ca.pem", folder / "test-ca.key"};
    // -nodes leaves the key unencrypted so tests can load it without a passphrase, and the
    // critical CA and keyCertSign extensions let clients accept it as an issuer.
    run_openssl({"openssl",
                 "req",
                 "-x509",
                 "-newkey",
                 "ec",
                 "-pkeyopt",
                 "ec_paramgen_curve:prime256v1",
                 "-nodes",
                 "-days",
                 "1",
                 "-subj",
                 "/CN=Tavrune Test CA",
                 "-addext",
                 "basicConstraints=critical,CA:TRUE",
                 "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign",
                 "-keyout",
                 ca.private_key.string(),
                 "-out",
                 ca.certificate.string()});
    return ca;
}

TlsFiles make_signed_certificate(const TestCa& ca, const std::filesystem::path& folder,
                                 std::string_view file_stem, const std::vector<std::string>& names) {
    const std::string stem(file_stem);
    TlsFiles files{folder / (stem + ".pem"), folder / (stem + ".key")};
    std::string alt_names = "subjectAltName=";
    for (std::size_t i = 0; i < names.size(); ++i) {
        alt_names += (i == 0 ? "" : ",") + names[i];
    }
    // With -CA and -CAkey the new certificate is signed by the authority, not self-signed. Its
    // common name is the first name with its type prefix cut off at the first colon, e.g.
    // DNS:localhost gives localhost; with no names it is the file stem.
    run_openssl({"openssl",
                 "req",
                 "-x509",
                 "-CA",
                 ca.certificate.string(),
                 "-CAkey",
                 ca.private_key.string(),
                 "-newkey",
                 "ec",
                 "-pkeyopt",
                 "ec_paramgen_curve:prime256v1",
                 "-nodes",
                 "-days",
                 "1",
                 "-subj",
                 "/CN=" + (names.empty() ? stem : names.front().substr(names.front().find(':') + 1)),
                 "-addext",
                 alt_names,
                 "-addext",
                 "basicConstraints=critical,CA:FALSE",
                 "-keyout",
                 files.private_key.string(),
                 "-out",
                 files.certificate.string()});
    return files;
}

}  // namespace tavrune::test
