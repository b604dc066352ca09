/*
 * A thin layer over libpq for the shared store. Params gathers text, binary and null arguments
 * into the parallel value, length and format arrays that prepared calls take. Result owns one
 * PGresult and reads its fields. Connection prepares each statement once per session, runs it
 * alone or several in one pipeline, and remembers the plan_cache_mode it last set. Pool hands
 * connections out under a mutex as Leases that give them back when destroyed, retires connections
 * of an older epoch, and backs off after failed connects. ValidUtf8 turns malformed UTF-8 into
 * U+FFFD.
 */
#include "server/store/postgres/PgConnection.h"

#include <thread>

namespace Server::Pg {

// Each argument appends to three vectors that stay equal in length. Format 0 is text, which libpq
// reads up to its terminating null.
Params& Params::Text(std::string_view value) {
  m_values.emplace_back(value);
  m_null.push_back(false);
  m_formats.push_back(0);
  return *this;
}

Params& Params::Int(int64_t value) { return Text(std::to_string(value)); }

Params& Params::Null() {
  m_values.emplace_back();
  m_null.push_back(true);
  m_formats.push_back(0);
  return *this;
}

// Format 1 is binary, where libpq uses the length from Lengths().
Params& Params::Bytes(std::string_view value) {
  m_values.emplace_back(value);
  m_null.push_back(false);
  m_formats.push_back(1);
  return *this;
}

Params& Params::IntOrNull(const std::optional<int64_t>& value) {
  return value ? Int(*value) : Null();
}

std::vector<const char*> Params::Values() const {
  std::vector<const char*> out;
  for (size_t i = 0; i < m_values.size(); ++i)
    out.push_back(m_null[i] ? nullptr : m_values[i].data());
  return out;
}

std::vector<int> Params::Lengths() const {
  std::vector<int> out;
  for (const std::string& v : m_values) out.push_back(static_cast<int>(v.size()));
  return out;
}

// Frees its own result first and empties `other`, so the PGresult is cleared exactly once.
Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    PQclear(m_result);
    m_result = other.m_result;
    other.m_result = nullptr;
  }
  return *this;
}

bool Result::Ok() const {
  if (!m_result) return false;
  const ExecStatusType status = PQresultStatus(m_result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string Result::State() const {
  if (!m_result) return "";
  const char* state = PQresultErrorField(m_result, PG_DIAG_SQLSTATE);
  return state ? state : "";
}

std::string Result::Error() const {
  if (!m_result) return "no answer from the database";
  std::string text = PQresultErrorMessage(m_result);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "database error" : text;
}

std::string Result::Text(int row, int column) const {
  return std::string(PQgetvalue(m_result, row, column),
                     static_cast<size_t>(PQgetlength(m_result, row, column)));
}

int64_t Result::Int(int row, int column) const {
  // NULL reads as 0, and so does text that strtoll cannot parse.
  if (IsNull(row, column)) return 0;
  return std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10);
}

std::string Result::Bytes(int row, int column) const {
  const std::string hex = Text(row, column);
  std::string out;
  // Expects bytea hex output: "\x4142" gives "AB". Text without the "\x" prefix gives an empty
  // string, and a trailing odd digit is dropped.
  if (hex.size() < 2 || hex[0] != '\\' || hex[1] != 'x') return out;
  out.reserve((hex.size() - 2) / 2);
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 2; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  return out;
}

int64_t Result::Affected() const {
  if (!m_result) return 0;
  // PQcmdTuples gives an empty string for commands without a row count, which reads as 0.
  return std::strtoll(PQcmdTuples(m_result), nullptr, 10);
}

bool Connection::Prepare(const Sql& sql, Result& failure) {
  // Prepared statements live per session, so names are remembered per connection. A failed prepare
  // is not remembered, so the next call tries again.
  if (m_prepared.count(sql.Name)) return true;
  Result prepared(PQprepare(m_conn, sql.Name, sql.Text, 0, nullptr));
  if (!prepared.Ok()) {
    failure = std::move(prepared);
    return false;
  }
  m_prepared.insert(sql.Name);
  return true;
}

std::vector<Result> Connection::Pipeline(
    const std::vector<std::pair<const Sql*, Params>>& statements) {
  std::vector<Result> results(statements.size());
  if (statements.empty()) return results;
  // All statements of a pipeline share one plan mode, which is always auto. Any failure is
  // reported in results[0].
  if (m_customPlans) {
    Result set(PQexec(m_conn, "SET plan_cache_mode = auto"));
    if (!set.Ok()) {
      results[0] = std::move(set);
      return results;
    }
    m_customPlans = false;
  }
  // Every statement is prepared before pipeline mode is entered. A failed prepare leaves its
  // Result in results[0] and the others empty, and empty Results are not Ok.
  for (const auto& [sql, params] : statements)
    if (!Prepare(*sql, results[0])) return results;
  if (PQenterPipelineMode(m_conn) != 1) return results;
  bool sent = true;
  for (const auto& [sql, params] : statements) {
    const std::vector<const char*> values = params.Values();
    const std::vector<int> lengths = params.Lengths();
    if (PQsendQueryPrepared(m_conn, sql->Name, params.Count(), values.data(), lengths.data(),
                            params.Formats().data(), 0) != 1) {
      sent = false;
      break;
    }
  }
  if (!sent || PQpipelineSync(m_conn) != 1) {
    PQexitPipelineMode(m_conn);  // fails on a broken connection; the pool drops it
    return results;
  }
  // After an error, libpq answers each later statement with PGRES_PIPELINE_ABORTED, so each slot
  // still gets its own result.
  for (size_t i = 0; i < statements.size(); ++i) {
    PGresult* result = PQgetResult(m_conn);
    if (!result) break;
    results[i] = Result(result);
    // Each statement's results end with a null.
    while (PGresult* extra = PQgetResult(m_conn)) PQclear(extra);
  }
  // Up to the sync point, so that the connection leaves pipeline mode clean.
  for (int guard = 0; guard < 1000000; ++guard) {
    PGresult* result = PQgetResult(m_conn);
    if (!result) {
      if (PQstatus(m_conn) != CONNECTION_OK) break;
      continue;
    }
    // The guard bounds the wait for the sync marker. A null is skipped only while the connection
    // stays OK.
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status == PGRES_PIPELINE_SYNC) break;
  }
  PQexitPipelineMode(m_conn);
  return results;
}

Result Connection::Exec(const Sql& sql, const Params& params) {
  Result failure;
  // The mode is switched only when this statement wants a different one from the last set. A
  // sequence of auto statements costs no extra round trip.
  if (sql.CustomPlan != m_customPlans) {
    Result set(PQexec(m_conn, sql.CustomPlan ? "SET plan_cache_mode = force_custom_plan"
                                             : "SET plan_cache_mode = auto"));
    if (!set.Ok()) return set;
    m_customPlans = sql.CustomPlan;
  }
  if (!Prepare(sql, failure)) return failure;
  const std::vector<const char*> values = params.Values();
  const std::vector<int> lengths = params.Lengths();
  return Result(PQexecPrepared(m_conn, sql.Name, params.Count(), values.data(), lengths.data(),
                               params.Formats().data(), 0));
}

// Runs unprepared and leaves the tracked plan mode as it was.
Result Connection::ExecFixed(const std::string& sql) { return Result(PQexec(m_conn, sql.c_str())); }

Lease::~Lease() {
  // An empty lease, one that failed to connect, gives nothing back.
  if (m_pool && m_conn) m_pool->Give(std::move(m_conn));
}

Pool::Pool(std::string url, std::string password, size_t maxConnections)
    : m_url(std::move(url)), m_password(std::move(password)), m_max(maxConnections) {}

std::string Pool::Scrub(std::string text) const {
  if (m_password.empty()) return text;
  // Resuming at at+3 skips the inserted "***", so it is never searched again.
  for (size_t at = text.find(m_password); at != std::string::npos;
       at = text.find(m_password, at + 3))
    text.replace(at, m_password.size(), "***");
  return text;
}

Lease Pool::Take(std::string& error) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    while (!m_idle.empty()) {
      std::unique_ptr<Connection> conn = std::move(m_idle.back());
      m_idle.pop_back();
      // An idle connection that is broken or from an older epoch is closed, and its slot freed.
      // When all slots are taken, the caller waits on m_freed.
      if (conn->Epoch() == m_epoch && conn->Healthy()) return Lease(this, std::move(conn));
      --m_open;  // broke while idle, or its server went away meanwhile
    }
    if (m_open < m_max) break;
    m_freed.wait(lock);
  }
  const auto now = std::chrono::steady_clock::now();
  // During the back-off, a free slot still yields an empty lease with a reason instead of a
  // connection attempt.
  if (now < m_nextConnect) {
    error = "the database is unreachable; the next try comes shortly";
    return Lease(nullptr, nullptr);
  }
  // The slot is counted before unlocking, so others see it taken during the slow connect. The
  // captured epoch lets Give retire this connection if another breaks meanwhile.
  ++m_open;
  const uint64_t epoch = m_epoch;
  lock.unlock();

  // The address as the operator wrote it (expanded by libpq), the password beside it,
  // and what every session of the store relies on: commits on disk before they are
  // acknowledged.
  const char* keywords[] = {
      "dbname",  "password",        "connect_timeout",     "application_name", "client_encoding",
      "options", "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout",
      nullptr};
  // The final 1 passed to PQconnectdbParams makes libpq expand a connection URI given as dbname.
  // Settings named separately here are the ones passed beside it.
  const char* values[] = {m_url.c_str(), m_password.empty() ? nullptr : m_password.c_str(),
                          "5",           "mtrkorvane-server",
                          "UTF8",        "-c synchronous_commit=on",
                          "10",          "5",
                          "3",           "20000",
                          nullptr};
  PGconn* raw = PQconnectdbParams(keywords, values, 1);
  lock.lock();
  if (!raw || PQstatus(raw) != CONNECTION_OK) {
    std::string reason = raw ? PQerrorMessage(raw) : "out of memory";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    error = Scrub("cannot connect to the database: " + reason);
    PQfinish(raw);
    --m_open;
    // Each failure in a row doubles the wait: 100, 200, 400, 800, 1600, then 2000 ms at most. A
    // success resets it to zero.
    m_backOff = std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(2000),
        m_backOff.count() == 0 ? std::chrono::milliseconds(100) : m_backOff * 2);
    m_nextConnect = std::chrono::steady_clock::now() + m_backOff;
    m_freed.notify_one();
    return Lease(nullptr, nullptr);
  }
  m_backOff = std::chrono::milliseconds(0);
  // Notices (e.g. "relation already exists, skipping") are not for the log.
  PQsetNoticeProcessor(
      raw, [](void*, const char*) {}, nullptr);
  return Lease(this, std::make_unique<Connection>(raw, epoch));
}

void Pool::Give(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(m_mutex);
    if (conn->Healthy() && conn->Epoch() == m_epoch) {
      m_idle.push_back(std::move(conn));
    } else {
      // A broken connection suggests the server went away. Bumping the epoch makes every idle
      // connection of that generation be dropped when next taken.
      if (!conn->Healthy()) ++m_epoch;
      --m_open;
      conn.reset();
    }
  }
  m_freed.notify_one();
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  static const char kReplacement[] = "\xEF\xBF\xBD";
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t len = 0;
    uint32_t min = 0;
    // A zero byte keeps len 0, so it fails the check below and is replaced.
    if (c == 0) {
      len = 0;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    }
    bool good = len > 0 && i + len <= n;
    // The mask keeps the lead byte's payload. For a two-byte lead, 0x7F >> 2 = 0x1F keeps 5 bits.
    uint32_t code = len ? c & (0x7F >> len) : 0;
    for (size_t k = 1; good && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) good = false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and surrogate
    // halves.
    if (good && (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) good = false;
    if (good) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // Only one byte is consumed, so the bytes after a bad lead are checked again. A broken
      // sequence can yield several replacements.
      ++i;
    }
  }
  return out;
}

}  // namespace Server::Pg
