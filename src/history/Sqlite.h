#pragma once
// A thin layer over the SQLite C API: a connection and prepared statements that
// finalize themselves. Every value reaches SQL through a bound parameter.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace History {

class Statement;

// One connection. Errors are values: each call returns SQLite's result code, and
// ErrorText() tells what went wrong last.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens (and creates when missing) the file; SQLITE_OK or the failure code.
  int Open(const std::string& path);
  // Opens the file for reading only, never creating or changing it. immutable: the
  // file is read as it stands, without its log and without locks (for a file in a
  // folder where not even those can be made).
  int OpenReadOnly(const std::string& path, bool immutable);
  void Close();
  bool IsOpen() const { return m_db != nullptr; }

  // Runs statements without parameters (schema, pragmas, transaction control).
  int Exec(const char* sql);
  std::string ErrorText() const;
  int64_t LastInsertRowId() const;
  sqlite3* Handle() const { return m_db; }

 private:
  sqlite3* m_db = nullptr;
  std::string m_lastError;
};

class Statement {
 public:
  Statement() = default;
  Statement(Connection& connection, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;

  // SQLITE_OK when prepared.
  int PrepareCode() const { return m_prepareCode; }
  bool Ok() const { return m_stmt != nullptr; }

  // Parameters are numbered from 1.
  void Bind(int index, int64_t value);
  void Bind(int index, int value) { Bind(index, static_cast<int64_t>(value)); }
  void Bind(int index, double value);
  void Bind(int index, std::string_view text);
  void BindNull(int index);

  // SQLITE_ROW, SQLITE_DONE or a failure code.
  int Step();
  // Ready for new parameters and a new run.
  void Reset();

  // Columns are numbered from 0.
  int64_t Int(int column) const;
  double Real(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3_stmt* m_stmt = nullptr;
  int m_prepareCode = SQLITE_MISUSE;
};

// True for the result codes that mean the file is not a usable database.
bool IsDamageCode(int code);

}  // namespace History
