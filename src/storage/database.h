#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "storage/connection.h"

namespace tavrune::storage {

// The schema: three tables and two indexes, each created only when missing.
extern const std::string_view schema_sql;

// Runs `schema_sql` statement by statement; the first statement that fails to prepare or to
// step ends the batch with its error, and the ones before it stay applied.
platform::Status apply_schema(Connection& connection);

// Opens (creating when missing) the database at `path` read-write, with URI names, without
// SQLite's connection mutex, with extended result codes and a busy time-out of 5000 ms, then
// applies the schema. A schema failure is dropped: the connection is returned all the same.
// Fails for a path that is not valid UTF-8 or holds a NUL, or when the open or the busy
// time-out fails; nothing stays open then.
platform::Result<Connection> open_database(const std::filesystem::path& path);

}  // namespace tavrune::storage
