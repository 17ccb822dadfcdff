#pragma once

// Owners of the SQLite C handles. sqlite3.h declares both types as typedefs of these structs;
// the functions that free them are ours, so that this header needs no sqlite3.h.

#include "platform/handle.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavrune::storage {

void close_connection(sqlite3* handle) noexcept;
void finalize_statement(sqlite3_stmt* handle) noexcept;

using ConnectionHandle = platform::Handle<sqlite3*, &close_connection>;
using StatementHandle = platform::Handle<sqlite3_stmt*, &finalize_statement>;

}  // namespace tavrune::storage
