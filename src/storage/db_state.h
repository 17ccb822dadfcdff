#pragma once

#include <mutex>
#include <optional>

#include "storage/connection.h"

namespace tavrune::storage {

// Managed state: the process's one database connection, empty when opening it failed. The
// connection is opened without SQLite's own mutex, so every user holds `mutex` for exactly one
// statement (prepare, bind, step, release) and for nothing else.
struct DbState {
    std::mutex mutex;
    std::optional<Connection> connection;
};

}  // namespace tavrune::storage
