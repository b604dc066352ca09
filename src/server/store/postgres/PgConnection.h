#pragma once
// The shared store's connections to PostgreSQL over libpq: a small pool that reconnects
// after the server went away, statements prepared once per connection, parameters sent
// apart from the SQL, and results freed on every path.
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Server::Pg {

// A statement known by name; prepared on a connection at its first use there.
struct Sql {
  const char* Name;
  const char* Text;
  // Planned anew for each execution's values: for statements whose optional conditions
  // only fold away with the values known (the pages' filters); a generic plan serves
  // the rest.
  bool CustomPlan = false;
};

// Parameters of one execution: text, or binary for bytea.
class Params {
 public:
  Params& Text(std::string_view value);
  Params& Int(int64_t value);
  Params& Null();
  Params& Bytes(std::string_view value);
  // A whole number or NULL.
  Params& IntOrNull(const std::optional<int64_t>& value);

  int Count() const { return static_cast<int>(m_values.size()); }
  std::vector<const char*> Values() const;
  std::vector<int> Lengths() const;
  const std::vector<int>& Formats() const { return m_formats; }

 private:
  std::vector<std::string> m_values;
  std::vector<bool> m_null;
  std::vector<int> m_formats;
};

class Result {
 public:
  Result() = default;
  explicit Result(PGresult* result) : m_result(result) {}
  Result(Result&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }
  Result& operator=(Result&& other) noexcept;
  ~Result() { PQclear(m_result); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  bool Ok() const;
  // The five-character SQLSTATE of a failure; empty when there is none.
  std::string State() const;
  std::string Error() const;
  int Rows() const { return m_result ? PQntuples(m_result) : 0; }
  bool IsNull(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }
  std::string Text(int row, int column) const;
  int64_t Int(int row, int column) const;
  // A bytea column as its bytes (the server's hex output decoded).
  std::string Bytes(int row, int column) const;
  // Rows an INSERT, UPDATE or DELETE touched.
  int64_t Affected() const;

 private:
  PGresult* m_result = nullptr;
};

class Connection {
 public:
  explicit Connection(PGconn* conn, uint64_t epoch) : m_conn(conn), m_epoch(epoch) {}
  ~Connection() { PQfinish(m_conn); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result Exec(const Sql& sql, const Params& params = {});
  // The statements sent together and their results read together (libpq's pipeline
  // mode): one round trip for all of them. One result per statement, in order; after a
  // failure the later ones are not run (their results say so), and a result is empty
  // when the connection broke.
  std::vector<Result> Pipeline(const std::vector<std::pair<const Sql*, Params>>& statements);
  // A fixed text of our own (transaction control, the schema); never outside input.
  Result ExecFixed(const std::string& sql);
  bool Healthy() const { return PQstatus(m_conn) == CONNECTION_OK; }
  uint64_t Epoch() const { return m_epoch; }

 private:
  PGconn* m_conn;
  uint64_t m_epoch;
  bool Prepare(const Sql& sql, Result& failure);

  std::set<std::string> m_prepared;
  bool m_customPlans = false;
};

class Pool;

// A connection taken from the pool; it goes back when this ends.
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : m_pool(pool), m_conn(std::move(conn)) {}
  Lease(Lease&&) = default;
  ~Lease();
  explicit operator bool() const { return m_conn != nullptr; }
  Connection* operator->() { return m_conn.get(); }
  Connection& operator*() { return *m_conn; }

 private:
  Pool* m_pool;
  std::unique_ptr<Connection> m_conn;
};

class Pool {
 public:
  Pool(std::string url, std::string password, size_t maxConnections);
  // A connection, or an empty lease with the reason (the password scrubbed) when the
  // server cannot be reached; after a failed connect the next try waits a little longer,
  // up to two seconds, so that a server that is down is not hammered.
  Lease Take(std::string& error);
  // A text with the password, if it appears, blotted out.
  std::string Scrub(std::string text) const;

 private:
  friend class Lease;
  void Give(std::unique_ptr<Connection> conn);

  const std::string m_url;
  const std::string m_password;
  const size_t m_max;
  std::mutex m_mutex;
  std::condition_variable m_freed;
  std::vector<std::unique_ptr<Connection>> m_idle;
  size_t m_open = 0;
  // Raised whenever a connection broke: the idle ones of an older epoch are dropped
  // before use, so that after a server restart one failed call is enough.
  uint64_t m_epoch = 0;
  std::chrono::steady_clock::time_point m_nextConnect{};
  std::chrono::milliseconds m_backOff{0};
};

// The text as valid UTF-8 without NUL (what a text column takes): each invalid byte
// becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace Server::Pg
