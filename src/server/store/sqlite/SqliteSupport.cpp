/*
 * Reads the store for the support pages and keeps the team's accounts, sessions and login-failure
 * counts. Filtered lists are built by Query from fixed SQL fragments, each carrying a binder, so
 * values bind in the order the conditions were added. Incident rows share kIncidentColumns and
 * IncidentAt, and reports share kReportColumns and ReportAt, so a column's position must change in
 * both at once. The incident, report and outbox lists page newest first by id, with a cursor and a
 * limit. Only RemoveUser opens a transaction.
 */
#include "server/store/sqlite/SqliteSupport.h"

#include <functional>

#include "server/store/Cidr.h"
#include "server/store/NoticeRules.h"

namespace Server::SqliteSupport {

namespace {

using History::Connection;
using History::Statement;

// A query made of fixed fragments chosen by which filters are set, each value bound in
// order; no outside text ever becomes SQL.
class Query {
 public:
  explicit Query(std::string head) : m_sql(std::move(head)) {}
  // The first condition opens WHERE and later ones join with AND. The binder must bind one value
  // per ? and advance the index for each; fixed conditions pass a binder that does nothing.
  void Where(const char* condition, std::function<void(Statement&, int&)> bind) {
    m_sql += m_where ? " AND " : " WHERE ";
    m_sql += condition;
    m_where = true;
    m_binders.push_back(std::move(bind));
  }
  // The tail is appended verbatim, so no Where may follow it.
  void Tail(const char* tail, std::function<void(Statement&, int&)> bind = {}) {
    m_sql += tail;
    if (bind) m_binders.push_back(std::move(bind));
  }
  // Binders run in the order they were added, starting from index 1.
  Statement Prepare(Connection& db) const {
    Statement q(db, m_sql);
    int index = 1;
    for (const auto& bind : m_binders) bind(q, index);
    return q;
  }

 private:
  std::string m_sql;
  bool m_where = false;
  std::vector<std::function<void(Statement&, int&)>> m_binders;
};

// Binds one text at `times` consecutive indexes.
auto BindText(std::string value, int times = 1) {
  return [value = std::move(value), times](Statement& q, int& i) {
    for (int t = 0; t < times; ++t) q.Bind(i++, std::string_view(value));
  };
}
auto BindInt(int64_t value) {
  return [value](Statement& q, int& i) { q.Bind(i++, value); };
}
// The range's last and first address, `times` times: "first_col <= last AND last_col >= first".
auto BindOverlap(IPv4Range range, int times) {
  return [range, times](Statement& q, int& i) {
    for (int t = 0; t < times; ++t) {
      q.Bind(i++, range.Last);
      q.Bind(i++, range.First);
    }
  };
}

// IncidentAt reads these columns by position. Each channel column is the incident's best outbox
// state on that channel, as a rank: a sent row and a failed row give 3, and no rows give 0. The
// last column is the newest note with an empty state, which is a written note rather than a state
// change.
const char* const kIncidentColumns =
    "SELECT i.id, i.target, i.source_network, i.hop_network, i.hop_address, i.rate_limited,"
    " i.players, i.reports, i.opened_at, i.last_seen, coalesce(i.first_report_id, 0),"
    // Sent over failed over pending, per channel.
    " (SELECT coalesce(max(CASE o.state WHEN 'sent' THEN 3 WHEN 'failed' THEN 2"
    "  WHEN 'pending' THEN 1 ELSE 0 END), 0) FROM outbox o"
    "  WHERE o.incident_id = i.id AND o.channel = 'email'),"
    " (SELECT coalesce(max(CASE o.state WHEN 'sent' THEN 3 WHEN 'failed' THEN 2"
    "  WHEN 'pending' THEN 1 ELSE 0 END), 0) FROM outbox o"
    "  WHERE o.incident_id = i.id AND o.channel = 'telegram'),"
    " i.reach_reports, i.reach_players, i.state, i.assignee, coalesce(i.previous_id, 0),"
    " coalesce((SELECT n.text FROM incident_notes n WHERE n.incident_id = i.id"
    "  AND n.state = '' ORDER BY n.id DESC LIMIT 1), '')"
    " FROM incidents i";

// An unrecognised state name reads as New, and LossStopsAtHop holds when no report reached the
// target.
IncidentSummary IncidentAt(const Statement& q) {
  IncidentSummary s;
  s.Id = q.Int(0);
  s.Target = q.Text(1);
  s.SourceNetwork = q.Text(2);
  s.HopNetwork = q.Text(3);
  s.HopAddress = q.Text(4);
  s.ReachReports = q.Int(13);
  s.LossStopsAtHop = s.ReachReports == 0;
  s.ReachPlayers = q.Int(14);
  s.State = IncidentStateFromName(q.Text(15)).value_or(IncidentState::New);
  s.Assignee = q.Text(16);
  s.PreviousId = q.Int(17);
  s.LatestNote = q.Text(18);
  s.Players = q.Int(6);
  s.Reports = q.Int(7);
  s.OpenedAt = static_cast<std::time_t>(q.Int(8));
  s.LastSeen = static_cast<std::time_t>(q.Int(9));
  s.FirstReportId = q.Int(10);
  s.Email = NoticeStateOfRank(q.Int(11));
  s.Telegram = NoticeStateOfRank(q.Int(12));
  return s;
}

const char* const kReportColumns =
    "SELECT r.id, r.incident_id, r.received_at, r.remote_addr, r.host, r.text, r.parsed,"
    " r.public_ip, r.public_ip_differs, r.source_network, r.source_name, r.target,"
    " r.trace_date, r.criteria, r.client_version, r.forced, r.hops, r.first_problem_hop,"
    " r.loss_stops_at_hop FROM reports r";

// A NULL forced column leaves Forced unset, which keeps unknown apart from false.
StoredReport ReportAt(const Statement& q) {
  StoredReport s;
  s.Id = q.Int(0);
  s.IncidentId = q.Int(1);
  ReportRow& r = s.Row;
  r.ReceivedAt = static_cast<std::time_t>(q.Int(2));
  r.RemoteAddr = q.Text(3);
  r.Host = q.Text(4);
  r.Text = q.Text(5);
  r.Parsed = q.Int(6) != 0;
  r.PublicIP = q.Text(7);
  r.PublicIPDiffers = q.Int(8) != 0;
  r.SourceNetwork = q.Text(9);
  r.SourceName = q.Text(10);
  r.Target = q.Text(11);
  r.TraceDate = q.Text(12);
  r.Criteria = q.Text(13);
  r.ClientVersion = q.Text(14);
  if (!q.IsNull(15)) r.Forced = q.Int(15) != 0;
  r.HopsJson = q.Text(16);
  r.FirstProblemHop = q.Text(17);
  r.LossStopsAtHop = q.Int(18) != 0;
  return s;
}

}  // namespace

// Adds one condition for each filter field that is set and returns up to ListLimit(f.Limit)
// incidents, highest id first.
std::vector<IncidentSummary> ListIncidents(Connection& db, const IncidentFilter& f) {
  Query query(kIncidentColumns);
  if (!f.Target.empty()) query.Where("i.target = ?", BindText(f.Target));
  if (!f.Network.empty()) {
    // A parsable block matches source or hop ranges that overlap it. For a block 100..199, a range
    // 150..300 matches because 150 <= 199 and 300 >= 100. Any other text is compared exactly with
    // the network names.
    if (const std::optional<IPv4Range> range = IPv4RangeOf(f.Network))
      query.Where(
          "((i.source_first <= ? AND i.source_last >= ?) OR"
          " (i.hop_first <= ? AND i.hop_last >= ?))",
          BindOverlap(*range, 2));
    else
      query.Where("(i.source_network = ? OR i.hop_network = ?)", BindText(f.Network, 2));
  }
  // Keeps incidents that list this address among their players.
  if (!f.Address.empty())
    query.Where("i.id IN (SELECT incident_id FROM incident_players WHERE remote_addr = ?)",
                BindText(f.Address));
  // From and To keep incidents whose span from opened_at to last_seen meets [From, To); a zero
  // leaves that end open.
  if (f.From > 0) query.Where("i.last_seen >= ?", BindInt(f.From));
  if (f.To > 0) query.Where("i.opened_at < ?", BindInt(f.To));
  // Open means seen within kIncidentGapSeconds before f.Now.
  if (f.OpenOnly) query.Where("i.last_seen > ?", BindInt(f.Now - kIncidentGapSeconds));
  // Paging cursor: pass the last id of the previous page.
  if (f.BeforeId > 0) query.Where("i.id < ?", BindInt(f.BeforeId));
  query.Tail(" ORDER BY i.id DESC LIMIT ?", BindInt(ListLimit(f.Limit)));
  Statement q = query.Prepare(db);
  std::vector<IncidentSummary> list;
  while (q.Step() == SQLITE_ROW) list.push_back(IncidentAt(q));
  return list;
}

// Returns nullopt when no incident has this id.
std::optional<IncidentSummary> GetIncident(Connection& db, int64_t id) {
  Query query(kIncidentColumns);
  query.Where("i.id = ?", BindInt(id));
  Statement q = query.Prepare(db);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return IncidentAt(q);
}

// Counts reports and distinct senders per time bucket, oldest bucket first; buckets with no
// reports do not appear.
std::vector<TimelineBucket> IncidentTimeline(Connection& db, int64_t id, int bucketSeconds) {
  const int64_t bucket = bucketSeconds > 0 ? bucketSeconds : 300;
  // Integer division rounds down to the bucket start: with a width of 300, a report at 1000 falls
  // in the bucket at 900.
  Statement q(db,
              "SELECT received_at / ?1 * ?1 AS t, count(*), count(DISTINCT remote_addr)"
              " FROM reports WHERE incident_id = ?2 GROUP BY t ORDER BY t");
  q.Bind(1, bucket);
  q.Bind(2, id);
  std::vector<TimelineBucket> buckets;
  while (q.Step() == SQLITE_ROW)
    buckets.push_back({static_cast<std::time_t>(q.Int(0)), q.Int(1), q.Int(2)});
  return buckets;
}

// Groups open, unresolved incidents that have a hop network by hop network and target, then loads
// each group's incidents.
std::vector<HopNetworkView> ListHopNetworks(Connection& db, std::time_t now,
                                            const std::string& hopNetwork,
                                            const std::string& target) {
  Query groups(
      "SELECT hop_network, target, count(DISTINCT source_network), sum(players), sum(reports)"
      " FROM incidents");
  groups.Where("last_seen > ?", BindInt(now - kIncidentGapSeconds));
  groups.Where("hop_network <> ''", [](Statement&, int&) {});
  groups.Where("state <> 'resolved'", [](Statement&, int&) {});
  if (!hopNetwork.empty()) groups.Where("hop_network = ?", BindText(hopNetwork));
  if (!target.empty()) groups.Where("target = ?", BindText(target));
  // Groups with the most source networks come first, then those with the most players (summed per
  // incident, not distinct); at most 100 groups.
  groups.Tail(
      " GROUP BY hop_network, target ORDER BY count(DISTINCT source_network) DESC,"
      " sum(players) DESC, hop_network LIMIT 100");
  std::vector<HopNetworkView> list;
  {
    // Scoped so that this statement ends before the per-group queries run.
    Statement q = groups.Prepare(db);
    while (q.Step() == SQLITE_ROW) {
      HopNetworkView v;
      v.HopNetwork = q.Text(0);
      v.Target = q.Text(1);
      v.Networks = q.Int(2);
      v.Players = q.Int(3);
      v.Reports = q.Int(4);
      list.push_back(std::move(v));
    }
  }
  // Each group gets its own query with the same open and unresolved rules, up to 200 incidents.
  for (HopNetworkView& v : list) {
    Query query(kIncidentColumns);
    query.Where("i.hop_network = ?", BindText(v.HopNetwork));
    query.Where("i.target = ?", BindText(v.Target));
    query.Where("i.last_seen > ?", BindInt(now - kIncidentGapSeconds));
    query.Where("i.state <> 'resolved'", [](Statement&, int&) {});
    query.Tail(" ORDER BY i.id DESC LIMIT 200");
    Statement q = query.Prepare(db);
    while (q.Step() == SQLITE_ROW) v.Incidents.push_back(IncidentAt(q));
    // Incidents come newest first, so the newest one's hop address stands for the group.
    if (!v.Incidents.empty()) v.HopAddress = v.Incidents.front().HopAddress;
  }
  return list;
}

// Summarises each source network over the last day: open incidents, all incidents, summed players
// and reports, and the latest sighting. Networks with the most open incidents come first, at most
// 500.
std::vector<ProviderView> ListProviders(Connection& db, std::time_t now) {
  Statement q(db,
              "SELECT source_network, sum(CASE WHEN last_seen > ?2 THEN 1 ELSE 0 END),"
              " count(*), sum(players), sum(reports), max(last_seen) FROM incidents"
              " WHERE last_seen > ?1 GROUP BY source_network"
              " ORDER BY sum(CASE WHEN last_seen > ?2 THEN 1 ELSE 0 END) DESC,"
              " sum(players) DESC, source_network LIMIT 500");
  // ?1 limits the whole list to the last 86400 seconds.
  q.Bind(1, static_cast<int64_t>(now - 86400));
  // ?2 is the open cutoff, used in both the count and the ordering.
  q.Bind(2, static_cast<int64_t>(now - kIncidentGapSeconds));
  std::vector<ProviderView> list;
  while (q.Step() == SQLITE_ROW) {
    ProviderView v;
    v.SourceNetwork = q.Text(0);
    v.OpenIncidents = q.Int(1);
    v.Incidents = q.Int(2);
    v.Players = q.Int(3);
    v.Reports = q.Int(4);
    v.LastSeen = static_cast<std::time_t>(q.Int(5));
    list.push_back(std::move(v));
  }
  return list;
}

std::vector<StoredReport> ListReports(Connection& db, const ReportFilter& f) {
  Query query(kReportColumns);
  // Matches a report whose sender or public address equals the text or falls inside its block.
  if (!f.AddressOrNetwork.empty()) {
    // Each side through its own index, then newest first.
    if (const std::optional<IPv4Range> range = IPv4RangeOf(f.AddressOrNetwork))
      query.Where(
          "r.id IN (SELECT id FROM reports WHERE sender_v4 BETWEEN ?2 AND ?1"
          " UNION ALL SELECT id FROM reports WHERE public_v4 BETWEEN ?2 AND ?1)",
          [range = *range](Statement& q, int& i) {
            // Numbered parameters: ?1 is the last address, ?2 the first.
            q.Bind(1, range.Last);
            q.Bind(2, range.First);
            // Unnumbered ? placeholders after ?2 take number 3, so 3 is handed on. The fixed
            // numbers hold only because this is always the first condition added.
            i = 3;
          });
    else
      query.Where(
          "r.id IN (SELECT id FROM reports WHERE remote_addr = ?1"
          " UNION ALL SELECT id FROM reports WHERE public_ip = ?1)",
          [text = f.AddressOrNetwork](Statement& q, int& i) {
            q.Bind(1, std::string_view(text));
            // Likewise, the next unnumbered ? is number 2.
            i = 2;
          });
  }
  if (f.IncidentId > 0) query.Where("r.incident_id = ?", BindInt(f.IncidentId));
  if (f.From > 0) query.Where("r.received_at >= ?", BindInt(f.From));
  if (f.To > 0) query.Where("r.received_at < ?", BindInt(f.To));
  if (f.BeforeId > 0) query.Where("r.id < ?", BindInt(f.BeforeId));
  query.Tail(" ORDER BY r.id DESC LIMIT ?", BindInt(ListLimit(f.Limit)));
  Statement q = query.Prepare(db);
  std::vector<StoredReport> list;
  while (q.Step() == SQLITE_ROW) list.push_back(ReportAt(q));
  return list;
}

std::optional<StoredReport> GetReport(Connection& db, int64_t id) {
  Statement q(db, std::string(kReportColumns) + " WHERE r.id = ?");
  q.Bind(1, id);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return ReportAt(q);
}

// Returns entries newest first, optionally of one state only; a NULL sent_at reads as 0.
std::vector<OutboxEntry> ListOutbox(Connection& db, const std::string& state, int limit,
                                    int64_t beforeId) {
  Query query(
      "SELECT id, channel, incident_id, kind, state, tries, created_at, next_try_at,"
      " coalesce(sent_at, 0), last_error FROM outbox");
  if (!state.empty()) query.Where("state = ?", BindText(state));
  if (beforeId > 0) query.Where("id < ?", BindInt(beforeId));
  query.Tail(" ORDER BY id DESC LIMIT ?", BindInt(ListLimit(limit)));
  Statement q = query.Prepare(db);
  std::vector<OutboxEntry> list;
  while (q.Step() == SQLITE_ROW) {
    OutboxEntry e;
    e.Id = q.Int(0);
    // Any channel other than telegram reads as Email.
    e.Via = q.Text(1) == "telegram" ? Channel::Telegram : Channel::Email;
    e.IncidentId = q.Int(2);
    const std::string kind = q.Text(3);
    e.Kind = KindFromName(kind);
    e.State = q.Text(4);
    e.Tries = static_cast<int>(q.Int(5));
    e.CreatedAt = static_cast<std::time_t>(q.Int(6));
    e.NextTryAt = static_cast<std::time_t>(q.Int(7));
    e.SentAt = static_cast<std::time_t>(q.Int(8));
    e.LastError = q.Text(9);
    list.push_back(std::move(e));
  }
  return list;
}

// An existing name only gets the new hash, and its created_at stays.
bool PutUser(Connection& db, const std::string& name, const std::string& passwordHash) {
  Statement q(db,
              "INSERT INTO users (name, password_hash, created_at) VALUES (?, ?, ?)"
              " ON CONFLICT (name) DO UPDATE SET password_hash = excluded.password_hash");
  q.Bind(1, std::string_view(name));
  q.Bind(2, std::string_view(passwordHash));
  q.Bind(3, static_cast<int64_t>(std::time(nullptr)));
  return q.Step() == SQLITE_DONE;
}

// Returns nullopt when there is no such user or the step fails.
std::optional<std::string> UserPasswordHash(Connection& db, const std::string& name) {
  Statement q(db, "SELECT password_hash FROM users WHERE name = ?");
  q.Bind(1, std::string_view(name));
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return q.Text(0);
}

// Returns nullopt when the read ends on an error rather than completing.
std::optional<std::vector<SupportUser>> ListUsers(Connection& db) {
  Statement q(db, "SELECT name, created_at FROM users ORDER BY name");
  std::vector<SupportUser> users;
  int rc = SQLITE_ROW;
  while ((rc = q.Step()) == SQLITE_ROW)
    users.push_back({q.Text(0), static_cast<std::time_t>(q.Int(1))});
  if (rc != SQLITE_DONE) return std::nullopt;
  return users;
}

// Deletes the user and their sessions in one write transaction. On any failure it rolls back and
// returns nullopt; otherwise it returns whether a user row was removed. Because it begins its own
// transaction, it cannot run inside a caller's.
std::optional<bool> RemoveUser(Connection& db, const std::string& name) {
  if (db.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return std::nullopt;
  bool existed = false;
  bool ok = false;
  {
    Statement sessions(db, "DELETE FROM sessions WHERE user_name = ?");
    sessions.Bind(1, std::string_view(name));
    Statement user(db, "DELETE FROM users WHERE name = ?");
    user.Bind(1, std::string_view(name));
    ok = sessions.Step() == SQLITE_DONE && user.Step() == SQLITE_DONE;
    // sqlite3_changes counts only the latest statement, which is the users delete.
    existed = ok && sqlite3_changes(db.Handle()) > 0;
  }
  // Both statements have ended before COMMIT; a failed COMMIT rolls back too.
  if (!ok || db.Exec("COMMIT;") != SQLITE_OK) {
    db.Exec("ROLLBACK;");
    return std::nullopt;
  }
  return existed;
}

bool CreateSession(Connection& db, const std::string& tokenHash, const SupportSession& session) {
  {
    // Sessions that ended long ago go when a new one begins.
    Statement q(db, "DELETE FROM sessions WHERE expires_at < ?");
    // Drops sessions that expired more than a day (86400 s) before the wall clock; this step's
    // outcome does not affect the result.
    q.Bind(1, static_cast<int64_t>(std::time(nullptr)) - 86400);
    q.Step();
  }
  Statement q(db,
              "INSERT INTO sessions (token_hash, user_name, csrf_token, expires_at)"
              " VALUES (?, ?, ?, ?)");
  q.Bind(1, std::string_view(tokenHash));
  q.Bind(2, std::string_view(session.User));
  q.Bind(3, std::string_view(session.CsrfToken));
  q.Bind(4, static_cast<int64_t>(session.ExpiresAt));
  return q.Step() == SQLITE_DONE;
}

// A session is found only before its expiry and while its user row exists.
std::optional<SupportSession> FindSession(Connection& db, const std::string& tokenHash,
                                          std::time_t now) {
  Statement q(db,
              "SELECT user_name, csrf_token, expires_at FROM sessions"
              " WHERE token_hash = ? AND expires_at > ?"
              // A session begun while its user was being removed dies with him.
              " AND EXISTS (SELECT 1 FROM users WHERE name = user_name)");
  q.Bind(1, std::string_view(tokenHash));
  q.Bind(2, static_cast<int64_t>(now));
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  return SupportSession{q.Text(0), q.Text(1), static_cast<std::time_t>(q.Int(2))};
}

// Returns true even when no session had this hash.
bool DeleteSession(Connection& db, const std::string& tokenHash) {
  Statement q(db, "DELETE FROM sessions WHERE token_hash = ?");
  q.Bind(1, std::string_view(tokenHash));
  return q.Step() == SQLITE_DONE;
}

// Prunes this key's failures at or before now - window, records one at now, and returns the count
// inside the window with this one included. With a window of 900 and now at 10000, entries up to
// 9100 go and later ones count.
int64_t NoteLoginFailure(Connection& db, const std::string& key, std::time_t now,
                         std::time_t window) {
  {
    Statement q(db, "DELETE FROM login_failures WHERE key = ? AND at <= ?");
    q.Bind(1, std::string_view(key));
    q.Bind(2, static_cast<int64_t>(now - window));
    q.Step();
  }
  Statement q(db, "INSERT INTO login_failures (key, at) VALUES (?, ?)");
  q.Bind(1, std::string_view(key));
  q.Bind(2, static_cast<int64_t>(now));
  q.Step();
  return LoginFailures(db, key, now, window);
}

// Uses the same cutoff as the pruning; a failed step reads as 0.
int64_t LoginFailures(Connection& db, const std::string& key, std::time_t now,
                      std::time_t window) {
  Statement q(db, "SELECT count(*) FROM login_failures WHERE key = ? AND at > ?");
  q.Bind(1, std::string_view(key));
  q.Bind(2, static_cast<int64_t>(now - window));
  return q.Step() == SQLITE_ROW ? q.Int(0) : 0;
}

// Forgets every recorded failure for the key, whatever its age.
void ClearLoginFailures(Connection& db, const std::string& key) {
  Statement q(db, "DELETE FROM login_failures WHERE key = ?");
  q.Bind(1, std::string_view(key));
  q.Step();
}

}  // namespace Server::SqliteSupport
