#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"
#include "storage/sqlite_handle.h"

namespace tavrune::storage {

class StatementCache;

// A statement taken from the cache for one use; reset, cleared and handed back on destruction.
class CachedStatement {
public:
    CachedStatement(StatementCache& cache, std::string sql, StatementHandle statement);
    ~CachedStatement();
    CachedStatement(CachedStatement&& other) noexcept = default;
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    CachedStatement& operator=(CachedStatement&&) = delete;

    sqlite3_stmt* get() const { return m_statement.get(); }

private:
    StatementCache* m_cache;
    std::string m_sql;
    StatementHandle m_statement;
};

// The most recently used prepared statements of one connection, keyed by their SQL text.
class StatementCache {
public:
    static constexpr std::size_t capacity = 16;

    // Takes the statement for `sql` out of the cache, or prepares it when it is not there.
    platform::Result<CachedStatement> take(sqlite3* connection, std::string_view sql);
    std::size_t size() const { return m_entries.size(); }

private:
    friend class CachedStatement;
    void give_back(std::string sql, StatementHandle statement);

    std::list<std::pair<std::string, StatementHandle>> m_entries;  // most recent first
};

// One open SQLite connection with its statement cache. Not thread-safe: the owner serialises
// every use (see DbState).
class Connection {
public:
    explicit Connection(ConnectionHandle handle) : m_handle(std::move(handle)) {}

    sqlite3* handle() const { return m_handle.get(); }
    platform::Result<CachedStatement> cached(std::string_view sql) {
        return m_cache.take(m_handle.get(), sql);
    }
    std::size_t cached_statements() const { return m_cache.size(); }

private:
    // Declared first so the cached statements are finalised before the connection closes.
    ConnectionHandle m_handle;
    StatementCache m_cache;
};

// The connection's current error text, for internal error values.
std::string last_error_text(sqlite3* connection);

}  // namespace tavrune::storage
