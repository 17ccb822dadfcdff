/*
 * Keeps a connection's prepared statements for reuse. take moves a matching statement out of the
 * cache or prepares a new one. The CachedStatement it returns resets the statement and gives it
 * back on destruction, so a statement in use is never in the cache. Two takes of the same SQL at
 * once prepare two statements.
 */
#include "storage/connection.h"

#include <sqlite3.h>

#include <algorithm>

namespace tavrune::storage {

CachedStatement::CachedStatement(StatementCache& cache, std::string sql, StatementHandle statement)
    : m_cache(&cache), m_sql(std::move(sql)), m_statement(std::move(statement)) {}

CachedStatement::~CachedStatement() {
    // A moved-from statement holds nothing and gives nothing back.
    if (!m_statement) {
        return;
    }
    // Resetting and clearing the bindings lets the next take bind and step it from the start.
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
    m_cache->give_back(std::move(m_sql), std::move(m_statement));
}

platform::Result<CachedStatement> StatementCache::take(sqlite3* connection, std::string_view sql) {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [sql](const auto& entry) { return entry.first == sql; });
    if (found != m_entries.end()) {
        CachedStatement statement(*this, std::move(found->first), std::move(found->second));
        m_entries.erase(found);
        return statement;
    }
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v3(connection, sql.data(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementHandle prepared(raw);
    if (code != SQLITE_OK) {
        return platform::fail("cannot prepare statement: " + last_error_text(connection));
    }
    // SQLite reports success with no statement when the text is empty or only a comment.
    if (!prepared) {
        return platform::fail(std::string("cannot prepare statement: no SQL in the text"));
    }
    return CachedStatement(*this, std::string(sql), std::move(prepared));
}

void StatementCache::give_back(std::string sql, StatementHandle statement) {
    m_entries.emplace_front(std::move(sql), std::move(statement));
    // With 16 entries held, a 17th return drops the entry that was returned longest ago.
    while (m_entries.size() > capacity) {
        m_entries.pop_back();
    }
}

std::string last_error_text(sqlite3* connection) {
    // Gives, for example, "no such table: x (code 1)".
    return std::string(sqlite3_errmsg(connection)) + " (code " +
           std::to_string(sqlite3_extended_errcode(connection)) + ")";
}

}  // namespace tavrune::storage
