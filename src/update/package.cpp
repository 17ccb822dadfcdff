/*
 * Reads a gzip-compressed tar archive from memory with libarchive and hands each file to a
 * PackageFileSink, calling begin_file and then file_data in pieces of up to 64 KiB. The package
 * must hold exactly the two expected names, each once and as a regular file, with a per-file size
 * limit. Root directory entries are skipped and any other entry fails. The first failure, whether
 * from the archive or from the sink, ends the read, so the sink may already have received earlier
 * files.
 */
#include "update/package.h"

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "platform/handle.h"

namespace tavrune::update {

using platform::fail;
using platform::Status;

namespace {

using ArchiveReader = platform::Handle<archive*, &archive_read_free>;

std::string archive_error(archive* reader) {
    // libarchive may have no message, so a fallback text is used.
    const char* text = archive_error_string(reader);
    return "the update package is not a readable tar.gz archive: " +
           std::string(text != nullptr ? text : "unknown error");
}

Status read_entry(archive* reader, archive_entry* entry, std::string_view name, std::uint64_t max_file_bytes,
                  PackageFileSink& sink) {
    // Hard links and every non-regular type are refused before the sink sees the name.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
        return fail("the update package holds \"" + std::string(name) + "\" as something other than a file");
    }
    if (auto begun = sink.begin_file(name); !begun) {
        return begun;
    }
    std::uint64_t length = 0;
    char buffer[65536];
    for (;;) {
        // Returns the bytes read, 0 at the end of the entry, or a negative value on error.
        const la_ssize_t count = archive_read_data(reader, buffer, sizeof buffer);
        if (count < 0) {
            return fail(archive_error(reader));
        }
        if (count == 0) {
            return {};
        }
        // Comparing against the remaining allowance keeps the sum from overflowing, and `length`
        // never passes `max_file_bytes`, so the subtraction never wraps. With a limit of 100000, a
        // 100001-byte file reads 65536 bytes and then fails on 34465 > 34464. A limit of 0 refuses
        // any data.
        if (static_cast<std::uint64_t>(count) > max_file_bytes - length) {
            return fail("the file \"" + std::string(name) + "\" of the update package is larger than " +
                        std::to_string(max_file_bytes) + " bytes");
        }
        length += static_cast<std::uint64_t>(count);
        if (auto taken = sink.file_data(std::string_view(buffer, static_cast<std::size_t>(count))); !taken) {
            return taken;
        }
    }
}

}  // namespace

Status read_package(std::string_view archive_bytes, std::uint64_t max_file_bytes, PackageFileSink& sink) {
    // The handle frees the reader on every return.
    ArchiveReader reader(archive_read_new());
    if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK) {
        return fail(std::string("the archive reader could not be set up"));
    }
    if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
        return fail(archive_error(reader.get()));
    }
    bool program = false;
    bool reg_tool = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            return fail(archive_error(reader.get()));
        }
        // Plain tar can be read without any filter, so the gzip requirement is enforced by
        // checking the filter here.
        if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
            return fail(std::string("the update package is not gzip-compressed"));
        }
        const char* raw_name = archive_entry_pathname(entry);
        std::string_view name = raw_name != nullptr ? raw_name : "";
        // Only one "./" is removed, so "./prog" and "prog" name the same entry.
        if (name.starts_with("./")) {
            name.remove_prefix(2);
        }
        // Root entries such as "./" (empty after stripping) or "." are skipped. Any other
        // directory fails below as an unexpected entry, or as something other than a file.
        if ((name.empty() || name == "." || name == "./") && archive_entry_filetype(entry) == AE_IFDIR) {
            continue;
        }
        bool* seen = name == package_program_name    ? &program
                     : name == package_reg_tool_name ? &reg_tool
                                                     : nullptr;
        if (seen == nullptr) {
            return fail("the update package holds an unexpected entry \"" + std::string(name) + "\"");
        }
        // A second entry with the same name fails even if its contents are identical.
        if (*seen) {
            return fail("the update package holds \"" + std::string(name) + "\" twice");
        }
        *seen = true;
        if (auto read = read_entry(reader.get(), entry, name, max_file_bytes, sink); !read) {
            return read;
        }
    }
    // When both files are missing, the program's name is the one reported.
    if (!program || !reg_tool) {
        return fail("the update package lacks \"" +
                    std::string(program ? package_reg_tool_name : package_program_name) + "\"");
    }
    return {};
}

}  // namespace tavrune::update
