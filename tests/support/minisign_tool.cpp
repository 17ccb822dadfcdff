/*
 * Wraps the minisign and base64 command-line tools for tests. Each helper builds an argument
 * vector and runs it through run_checked, which turns a nonzero exit into std::runtime_error.
 * make_minisign_keys writes the key pair files. minisign_sign then signs with the secret key and
 * reads back the signature file the tool wrote beside the signed file.
 */
#include "support/minisign_tool.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/run_process.h"

namespace tavrune::test {

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file in binary mode; a file that cannot be opened yields an empty string
    // rather than an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProcessOutput run_checked(const std::vector<std::string>& argv, const std::string& input = {}) {
    ProcessOutput output = run_process(argv, input);
    if (output.exit_code != 0) {
        // The message names the program and appends its standard error, then its standard output.
        throw std::runtime_error(argv.front() + " failed: " + output.err + output.out);
    }
    return output;
}

}  // namespace

MinisignKeys make_minisign_keys(const std::filesystem::path& folder, std::string_view name) {
    MinisignKeys keys{folder / (std::string(name) + ".pub"), folder / (std::string(name) + ".key")};
    run_checked(
        {"minisign", "-G", "-W", "-f", "-p", keys.public_key.string(), "-s", keys.secret_key.string()});
    return keys;
}

std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          std::string_view trusted_comment, SignatureKind kind) {
    // The signature goes next to the signed file, e.g. data.bin gives data.bin.minisig, which is
    // read back after signing.
    const auto signature = file.string() + ".minisig";
    std::vector<std::string> argv = {
        "minisign", "-S",      "-s", keys.secret_key.string(),    "-m", file.string(),
        "-x",       signature, "-t", std::string(trusted_comment)};
    if (kind == SignatureKind::legacy) {
        // -l asks minisign for a legacy signature instead of its default prehashed one.
        argv.push_back("-l");
    }
    run_checked(argv);
    return read_text(signature);
}

std::string base64(std::string_view bytes) {
    // The bytes are fed on standard input, and -w0 turns off line wrapping so the result stays on
    // one line.
    return run_checked({"base64", "-w0"}, std::string(bytes)).out;
}

}  // namespace tavrune::test
