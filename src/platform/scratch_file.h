#pragma once

// A file without a name, for data too large to hold in memory: written once from its start, then
// read back through a mapping. It lives on the file system of the folder it was made in, and
// goes when its owner goes, also when the process ends abnormally: nothing is ever left behind.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace tavrune::platform {

// A read-only view of a whole file, valid while it lives.
class FileMapping {
public:
    FileMapping() = default;
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping();

    std::string_view bytes() const { return {static_cast<const char*>(m_address), m_length}; }

private:
    friend class ScratchFile;
    FileMapping(void* address, std::size_t length) : m_address(address), m_length(length) {}
    void* m_address = nullptr;
    std::size_t m_length = 0;
};

class ScratchFile {
public:
    // Makes the file in `folder`. Failures are the system's text, "{message} (os error {code})".
    static Result<ScratchFile> create(const std::filesystem::path& folder);

    // Adds `bytes` at the end. Failures are the system's text; a full file system fails with
    // ENOSPC's, and what was written before stays.
    Status append(std::string_view bytes);
    std::uint64_t size() const { return m_size; }
    // Everything appended so far. The file must not be appended to while the mapping lives.
    Result<FileMapping> map() const;

private:
    explicit ScratchFile(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
    std::uint64_t m_size = 0;
};

}  // namespace tavrune::platform
