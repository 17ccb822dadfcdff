/*
 * Keeps bytes in a file that has no name in the file system, so it goes away with its last
 * descriptor, and hands them back as a read-only memory mapping. `create` opens the file, `append`
 * adds bytes at its end and keeps `m_size` as the count of bytes known to be in it, and `map` maps
 * exactly that many. `FileMapping` owns one mapping and unmaps it when it goes or is overwritten.
 */
#include "platform/scratch_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/descriptor_io_linux.h"
#include "platform/os_error.h"

namespace tavrune::platform {

FileMapping::FileMapping(FileMapping&& other) noexcept
    : m_address(std::exchange(other.m_address, nullptr)), m_length(std::exchange(other.m_length, 0)) {}

// Any mapping held here is unmapped before the other's is taken, and the other is left empty so
// that its destructor unmaps nothing.
FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    if (this != &other) {
        if (m_address != nullptr) {
            ::munmap(m_address, m_length);
        }
        m_address = std::exchange(other.m_address, nullptr);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

FileMapping::~FileMapping() {
    if (m_address != nullptr) {
        ::munmap(m_address, m_length);
    }
}

Result<ScratchFile> ScratchFile::create(const std::filesystem::path& folder) {
    // O_TMPFILE makes a file inside `folder` with no name at all; it disappears when the
    // descriptor is closed.
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) {
        return ScratchFile(std::move(fd));
    }
    // Only these three errno values lead to the named fallback; any other error of the open is
    // reported as it is.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return fail(last_os_error_text());
    }
    // A file system without unnamed files: a named one, whose name goes at once.
    std::string name = (folder / ".scratch.XXXXXX").string();
    // mkostemp rewrites the six X's of `name` in place, which is why a writable string is passed
    // rather than the path.
    fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) {
        return fail(last_os_error_text());
    }
    ::unlink(name.c_str());
    return ScratchFile(std::move(fd));
}

Status ScratchFile::append(std::string_view bytes) {
    // Counted as far as it went, so that a mapping never reaches past the end.
    const off_t before = static_cast<off_t>(m_size);
    auto written = write_all(m_fd.get(), bytes);
    if (!written) {
        // After a partial write the descriptor's offset is where the bytes stopped: with 100 bytes
        // before and 20 of 50 written, lseek answers 120 and `m_size` becomes 120. A failed lseek
        // answers -1, below `before`, so the old size stays.
        const off_t end = ::lseek(m_fd.get(), 0, SEEK_CUR);
        m_size = static_cast<std::uint64_t>(end >= before ? end : before);
        return written;
    }
    m_size += bytes.size();
    return {};
}

Result<FileMapping> ScratchFile::map() const {
    // mmap refuses a length of 0, so an empty file gives an empty mapping instead of a failure.
    if (m_size == 0) {
        return FileMapping();
    }
    // Read-only and private, and only as long as the bytes counted so far.
    void* address = ::mmap(nullptr, static_cast<std::size_t>(m_size), PROT_READ, MAP_PRIVATE, m_fd.get(), 0);
    if (address == MAP_FAILED) {
        return fail(last_os_error_text());
    }
    // Read once from start to end.
    ::madvise(address, static_cast<std::size_t>(m_size), MADV_SEQUENTIAL);
    return FileMapping(address, static_cast<std::size_t>(m_size));
}

}  // namespace tavrune::platform
