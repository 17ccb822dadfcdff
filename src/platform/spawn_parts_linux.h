/*
 * Owns the pieces a posix_spawn call takes. Each owner records whether its init call succeeded and
 * destroys its object only then, so a caller checks `ok()` before using `get()`. None of the three
 * can be copied: two copies would destroy one object twice, or point into strings they do not own.
 */
#pragma once

// The parts of a posix_spawn call, for the platform layer's own implementation files: owners of
// the attribute and file-action objects, and the argument vector.

#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavrune::platform {

class SpawnAttributes {
public:
    // `m_ok` decides whether the destructor calls destroy; an object whose init failed is never
    // destroyed.
    SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attributes) == 0; }
    ~SpawnAttributes() {
        if (m_ok) {
            ::posix_spawnattr_destroy(&m_attributes);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &m_attributes; }
    bool ok() const { return m_ok; }

private:
    posix_spawnattr_t m_attributes{};
    bool m_ok = false;
};

class FileActions {
public:
    FileActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions() {
        if (m_ok) {
            ::posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }
    bool ok() const { return m_ok; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

// The program's path followed by `args`, as the null-terminated vector posix_spawn takes.
class ArgumentVector {
public:
    ArgumentVector(const std::filesystem::path& program, const std::vector<std::string>& args) {
        // Pointers are taken only once `m_texts` is complete, since a later insertion could move
        // the strings (short ones keep their text inline) and leave the pointers dangling.
        m_texts.reserve(args.size() + 1);
        m_texts.push_back(program.string());
        m_texts.insert(m_texts.end(), args.begin(), args.end());
        for (auto& text : m_texts) {
            m_pointers.push_back(text.data());
        }
        // posix_spawn needs a null pointer at the end: for `/bin/sh` with args {"-c", X} the
        // vector is {"/bin/sh", "-c", X, nullptr}.
        m_pointers.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    // The same path is both the file that is executed and the program's first argument.
    const char* program() const { return m_texts.front().c_str(); }
    char* const* get() { return m_pointers.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

}  // namespace tavrune::platform
