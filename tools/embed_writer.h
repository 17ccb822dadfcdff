#pragma once

// Helpers of the build-time generators: reading input files and writing C++ sources that hold
// their bytes as constant arrays.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrune::tools {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> read_file(const std::filesystem::path& path);

// `constexpr std::array<std::uint8_t, N> name{...};` on lines of sixteen bytes.
std::string byte_array_definition(std::string_view name, std::span<const std::uint8_t> bytes);

// A C++ string literal of `text`, every byte outside printable ASCII escaped.
std::string string_literal(std::string_view text);

// Writes `text` to `path` unless the file already holds exactly that, so that an unchanged
// output keeps its time stamp and nothing that depends on it is rebuilt.
bool write_if_changed(const std::filesystem::path& path, std::string_view text);

}  // namespace tavrune::tools
