#include "storage/sqlite_handle.h"

#include <sqlite3.h>

namespace tavrune::storage {

// close_v2 defers the close until every statement is finalised, so no order of destruction
// leaves a dangling statement.
void close_connection(sqlite3* handle) noexcept {
    sqlite3_close_v2(handle);
}

void finalize_statement(sqlite3_stmt* handle) noexcept {
    sqlite3_finalize(handle);
}

}  // namespace tavrune::storage
