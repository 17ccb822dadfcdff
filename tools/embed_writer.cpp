/*
 * Helpers that read a file whole, render bytes as C++ source text (a byte array definition or an
 * escaped string literal), and write generated text only when it differs from what is already on
 * disk.
 */
#include "embed_writer.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tavrune::tools {

std::optional<Bytes> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The stream is read to its end; bad() then separates a read error from the normal end-of-file
    // stop.
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

std::string byte_array_definition(std::string_view name, std::span<const std::uint8_t> bytes) {
    std::string out = "constexpr std::array<std::uint8_t, " + std::to_string(bytes.size()) + "> ";
    out.append(name);
    out += "{";
    char hex[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A line break comes before bytes 0, 16, 32 and so on: 20 bytes give one line of 16 and
        // one of 4.
        out += i % 16 == 0 ? "\n    " : " ";
        std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
        out += hex;
    }
    out += "\n};\n";
    return out;
}

std::string string_literal(std::string_view text) {
    std::string out = "\"";
    char escaped[8];
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // '?' also goes to octal, so no run of question marks can form a trigraph.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f || c == '?') {
            // Octal escapes end after three digits, so a following character is never absorbed.
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

bool write_if_changed(const std::filesystem::path& path, std::string_view text) {
    // A missing or unreadable file falls through to a fresh write.
    if (auto existing = read_file(path);
        existing &&
        std::string_view(reinterpret_cast<const char*>(existing->data()), existing->size()) == text) {
        return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // The stream state after close reports whether the write or the close failed.
    return static_cast<bool>(out);
}

}  // namespace tavrune::tools
