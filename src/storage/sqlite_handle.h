#pragma once

// Owners of the SQLite C handles. sqlite3.h declares both types as typedefs of these structs.

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrune::storage {

struct ConnectionCloser {
    void operator()(sqlite3* handle) const noexcept;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* handle) const noexcept;
};

using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

}  // namespace tavrune::storage
