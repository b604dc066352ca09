/*
 * Wraps the SQLite C API in two owning types. Connection holds one database handle and closes it
 * when destroyed or reopened. Statement prepares SQL on a Connection's handle and finalizes it
 * when destroyed or moved over. Each Statement call that binds, steps or resets checks for a null
 * statement first, so a failed prepare turns binds into no-ops and makes Step return the prepare's
 * code. The column readers pass the statement straight to SQLite and belong after a Step that
 * returned SQLITE_ROW.
 */
#include "history/Sqlite.h"

#include <cstdio>
#include <utility>

namespace History {

Connection::~Connection() { Close(); }

int Connection::Open(const std::string& path) {
  // Any previous handle is dropped first, so a reopen never leaks one and errors concern this open
  // only.
  Close();
  const int code = sqlite3_open_v2(
      path.c_str(), &m_db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
      nullptr);
  if (code != SQLITE_OK) {
    // The handle exists even after a failure and holds the reason.
    m_lastError = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    // The failed handle is still released after its message is saved; from then on ErrorText
    // returns m_lastError.
    Close();
  }
  return code;
}

int Connection::OpenReadOnly(const std::string& path, bool immutable) {
  Close();
  // Without immutable the plain path is passed and SQLITE_OPEN_URI stays off, so no character of
  // it is interpreted.
  std::string name = path;
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (immutable) {
    // As a URI: the characters that mean something in one are escaped.
    name = "file:";
    for (unsigned char c : path) {
      // Only '%', '?', '#' and control bytes are escaped, so "a?b" becomes "file:a%3Fb", while '/'
      // and UTF-8 bytes pass as they are; the 4-byte buffer holds '%', two hex digits and the
      // terminator.
      if (c == '%' || c == '?' || c == '#' || c < 0x20) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        name += escaped;
      } else {
        name += static_cast<char>(c);
      }
    }
    // Appended after escaping, so this '?' is the only one SQLite reads as the start of the query.
    name += "?immutable=1";
    flags |= SQLITE_OPEN_URI;
  }
  const int code = sqlite3_open_v2(name.c_str(), &m_db, flags, nullptr);
  if (code != SQLITE_OK) {
    m_lastError = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    Close();
  }
  return code;
}

void Connection::Close() {
  if (m_db) {
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
}

int Connection::Exec(const char* sql) {
  // A closed connection reports SQLITE_MISUSE instead of passing a null handle; no error message
  // pointer is asked for, so failures are read through ErrorText.
  if (!m_db) return SQLITE_MISUSE;
  return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

std::string Connection::ErrorText() const {
  return m_db ? std::string(sqlite3_errmsg(m_db)) : m_lastError;
}

int64_t Connection::LastInsertRowId() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

Statement::Statement(Connection& connection, std::string_view sql) {
  if (!connection.Handle()) return;
  // The length is passed, so the view need not be null-terminated; only the first statement in sql
  // is prepared.
  m_prepareCode = sqlite3_prepare_v2(connection.Handle(), sql.data(), static_cast<int>(sql.size()),
                                     &m_stmt, nullptr);
  // Empty or comment-only SQL prepares with SQLITE_OK and a null statement, so Ok() can be false
  // while PrepareCode() is SQLITE_OK.
  if (m_prepareCode != SQLITE_OK && m_stmt) {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
  }
}

Statement::~Statement() {
  if (m_stmt) sqlite3_finalize(m_stmt);
}

// The source is left as if never prepared: a null statement and SQLITE_MISUSE.
Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_prepareCode(std::exchange(other.m_prepareCode, SQLITE_MISUSE)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The current statement is finalized before taking over the other's; the self-check keeps a
    // self-move from finalizing the statement it would keep.
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_stmt = std::exchange(other.m_stmt, nullptr);
    m_prepareCode = std::exchange(other.m_prepareCode, SQLITE_MISUSE);
  }
  return *this;
}

void Statement::Bind(int index, int64_t value) {
  if (m_stmt) sqlite3_bind_int64(m_stmt, index, value);
}

void Statement::Bind(int index, double value) {
  if (m_stmt) sqlite3_bind_double(m_stmt, index, value);
}

void Statement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may end right after this
  // call.
  if (m_stmt)
    sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::BindNull(int index) {
  if (m_stmt) sqlite3_bind_null(m_stmt, index);
}

int Statement::Step() { return m_stmt ? sqlite3_step(m_stmt) : m_prepareCode; }

void Statement::Reset() {
  if (!m_stmt) return;
  // sqlite3_reset keeps bound values; clearing them as well makes any parameter not bound again
  // NULL on the next run.
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(m_stmt, column); }

double Statement::Real(int column) const { return sqlite3_column_double(m_stmt, column); }

std::string Statement::Text(int column) const {
  const auto* text = sqlite3_column_text(m_stmt, column);
  // A NULL column reads as an empty string; IsNull tells the two apart.
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool IsDamageCode(int code) {
  // Extended result codes are on (SQLITE_OPEN_EXRESCODE) and keep the primary code in the low
  // byte, so variants such as SQLITE_CORRUPT_VTAB count too.
  const int primary = code & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

}  // namespace History
