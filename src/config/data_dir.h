#pragma once

#include <filesystem>
#include <optional>

namespace tavrune::config {

// The portable data folder "tavrune-data" beside the executable, when an entry of that name exists
// (any kind of entry: a plain file passes too). Creates nothing and tests again on every call.
std::optional<std::filesystem::path> data_dir();

}  // namespace tavrune::config
