// The shared store over PostgreSQL: opening and migrating, the monthly partitions, the
// senders' notices, the crowd's question and retention; the batch writer is PgWrites.cpp.
#include "server/store/postgres/PgStore.h"

#include <cstdio>

#include "server/store/NoticeRules.h"
#include "server/store/postgres/PgSchema.h"

namespace Server {

namespace {

using Pg::Params;
using Pg::Result;
using Pg::Sql;

// Takes up to $3 of the channel's notices that are due and not under a live lease, and stamps them
// with the lease end $4 and holder $5. FOR UPDATE SKIP LOCKED lets claimers running at the same
// time skip rows another has locked, so each notice goes to one of them. For a summary, the extra
// column is the hour's counted notices minus the hour's non-summary outbox rows: with 7 counted
// and 5 written, it gives 2. The join returns the incident's and the quoted report's fields in due
// order.
const Sql kClaim{
    "notice_claim",
    "WITH c AS ("
    " SELECT id FROM outbox WHERE channel = $1 AND state <> 'sent' AND next_try_at <= $2"
    "  AND lease_until <= $2 ORDER BY next_try_at, id LIMIT $3 FOR UPDATE SKIP LOCKED),"
    " u AS (UPDATE outbox o SET lease_until = $4, leased_by = $5 FROM c WHERE o.id = c.id"
    "  RETURNING o.id, o.kind, o.tries, o.channel, o.hour, o.incident_id, o.next_try_at)"
    " SELECT u.id, u.kind, u.tries, i.id, i.target, i.source_network, i.hop_address,"
    "  i.hop_network, i.rate_limited, i.players, i.reports, i.opened_at, i.last_seen,"
    "  r.text,"
    "  CASE WHEN u.kind = 'summary' THEN"
    "   (SELECT notices FROM notice_hours WHERE channel = u.channel AND hour = u.hour)"
    "   - (SELECT count(*) FROM outbox x WHERE x.channel = u.channel AND x.hour = u.hour"
    "      AND x.kind <> 'summary') ELSE 0 END,"
    "  i.reach_reports, i.state, i.assignee, coalesce(r.remote_addr, ''),"
    "  coalesce(r.public_ip, ''), coalesce(r.source_name, '')"
    " FROM u JOIN incidents i ON i.id = u.incident_id"
    // The quoted report is the first whose loss reaches the target.
    " LEFT JOIN reports r ON r.id = coalesce(i.first_reach_report_id, i.first_report_id)"
    " ORDER BY u.next_try_at, u.id"};

// The earliest moment a pending notice becomes claimable is the later of its retry time and its
// lease end. min() over no rows yields one NULL row.
const Sql kNextDue{"notice_next_due",
                   "SELECT min(GREATEST(next_try_at, lease_until)) FROM outbox"
                   " WHERE channel = $1 AND state <> 'sent'"};

// Matching leased_by means only the current holder can mark the notice, and the state test makes a
// second mark touch no row. Clearing the lease frees the row at once.
const Sql kMarkSent{"notice_sent",
                    "UPDATE outbox SET state = 'sent', sent_at = $1, tries = tries + 1,"
                    " last_error = '', lease_until = 0"
                    " WHERE id = $2 AND leased_by = $3 AND state <> 'sent'"};

// 'failed' still differs from 'sent', so kClaim takes the notice again once $2 is reached; tries
// counts every attempt.
const Sql kMarkFailed{"notice_failed",
                      "UPDATE outbox SET state = 'failed', tries = tries + 1, last_error = $1,"
                      " next_try_at = $2, lease_until = 0"
                      " WHERE id = $3 AND leased_by = $4 AND state <> 'sent'"};

// One row when the incident already has a sent notice on the channel, none otherwise.
const Sql kIncidentNoticeSent{"incident_notice_sent",
                              "SELECT 1 FROM outbox WHERE incident_id = $1 AND channel = $2"
                              " AND state = 'sent' LIMIT 1"};

// Finds the incident of the sender's newest report to that host or target. The left join adds the
// sender's own player row, with 0 reaches when there is none.
const Sql kCrowd{"crowd",
                 "SELECT i.reach_players, i.opened_at, i.hop_address, i.last_seen, i.state,"
                 " coalesce(p.reaches, 0) FROM incidents i"
                 " LEFT JOIN incident_players p ON p.incident_id = i.id AND p.remote_addr = $1"
                 " WHERE i.id = (SELECT incident_id FROM reports WHERE remote_addr = $1"
                 "  AND (host = $2 OR target = $2) ORDER BY id DESC LIMIT 1)"};

// A write that changes no row: refused on a standby that is read-only, yet it commits
// nothing, so the check costs the database no sync.
const Sql kCanWrite{"can_write", "UPDATE schema_version SET version = version WHERE false"};

// One row, NULL when there are no incidents.
const Sql kNewest{"newest_report", "SELECT max(last_seen) FROM incidents"};

// The names of all tables attached as partitions of reports, including any not named by
// PartitionName.
const Sql kPartitions{"partitions",
                      "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
                      " WHERE i.inhparent = 'reports'::regclass"};

// Run in this order in one transaction: the rows hanging off old incidents are found through
// incidents.last_seen, so they must go before the incidents themselves. The last one turns the cut
// in seconds into an hour number: a cut of 7200 keeps hours 2 and up.
const Sql kRetention[] = {
    {"retention_players",
     "DELETE FROM incident_players WHERE incident_id IN"
     " (SELECT id FROM incidents WHERE last_seen < $1)"},
    {"retention_outbox",
     "DELETE FROM outbox WHERE incident_id IN (SELECT id FROM incidents WHERE last_seen < $1)"},
    {"retention_notes",
     "DELETE FROM incident_notes WHERE incident_id IN"
     " (SELECT id FROM incidents WHERE last_seen < $1)"},
    {"retention_incidents", "DELETE FROM incidents WHERE last_seen < $1"},
    {"retention_hours", "DELETE FROM notice_hours WHERE hour < $1::bigint / 3600"},
};

// gmtime_r makes the month UTC. tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
std::string PartitionName(std::time_t monthStart) {
  std::tm tm{};
  gmtime_r(&monthStart, &tm);
  char name[32];
  std::snprintf(name, sizeof name, "reports_p%04d%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  return name;
}

// The month a partition's name stands for; nullopt for a name not of ours.
std::optional<std::time_t> PartitionMonth(const std::string& name) {
  // 15 characters is "reports_p" plus six digits. A count of exactly 2 means nothing followed the
  // month, since a trailing character would also fill tail.
  int year = 0, month = 0;
  char tail = 0;
  if (name.size() != 15 ||
      std::sscanf(name.c_str(), "reports_p%4d%2d%c", &year, &month, &tail) != 2 || month < 1 ||
      month > 12)
    return std::nullopt;
  // timegm reads the fields as UTC, matching gmtime_r in PartitionName, so a name maps back to the
  // month start it was made from.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = 1;
  return timegm(&tm);
}

}  // namespace

// The store's connections are capped at 10.
PgStore::PgStore(std::string url, std::string password)
    : m_pool(std::move(url), std::move(password), 10) {}

// The reason from Take is dropped. An empty Result holds no PGresult, so it reports zero rows.
Result PgStore::Run(const Sql& sql, const Params& params) {
  std::string error;
  Pg::Lease conn = m_pool.Take(error);
  if (!conn) return Result();
  return conn->Exec(sql, params);
}

// Everything up to COMMIT is one transaction. A failed step rolls all of it back, which also
// releases the advisory lock taken below.
bool PgStore::Open(std::string& error) {
  Pg::Lease conn = m_pool.Take(error);
  if (!conn) return false;
  auto fail = [&](const Result& r) {
    error = m_pool.Scrub("cannot prepare the database: " + r.Error());
    conn->ExecFixed("ROLLBACK");
    return false;
  };
  // Receivers that start together wait for each other here: the first upgrades, the
  // others find the schema current.
  Result r = conn->ExecFixed("BEGIN");
  if (!r.Ok()) return fail(r);
  // A transaction-level advisory lock lasts until COMMIT or ROLLBACK, so it needs no unlock.
  r = conn->ExecFixed("SELECT pg_advisory_xact_lock(" + std::to_string(Pg::kSchemaLock) + ")");
  if (!r.Ok()) return fail(r);
  r = conn->ExecFixed("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  if (!r.Ok()) return fail(r);
  r = conn->ExecFixed("SELECT version FROM schema_version");
  if (!r.Ok()) return fail(r);
  int version = 0;
  // No row means a fresh database: it starts at version 0 with its row inserted.
  if (r.Rows() == 0) {
    Result insert = conn->ExecFixed("INSERT INTO schema_version VALUES (0)");
    if (!insert.Ok()) return fail(insert);
  } else {
    version = static_cast<int>(r.Int(0, 0));
  }
  // A schema newer than this server knows is left untouched rather than used.
  if (version > Pg::kSchemaVersion) {
    conn->ExecFixed("ROLLBACK");
    error = "the database was written by a newer server (schema " + std::to_string(version) + ")";
    return false;
  }
  // Each migration is followed by its version bump. From version 1 with three migrations, steps 1
  // and 2 run and the version goes to 2, then 3. A failure undoes the whole upgrade.
  for (int v = version; v < Pg::kSchemaVersion; ++v) {
    r = conn->ExecFixed(Pg::kMigrations[v]);
    if (!r.Ok()) return fail(r);
    r = conn->ExecFixed("UPDATE schema_version SET version = " + std::to_string(v + 1));
    if (!r.Ok()) return fail(r);
  }
  r = conn->ExecFixed("COMMIT");
  if (!r.Ok()) return fail(r);
  return true;
}

// Each partition covers month start up to the next month's start; PostgreSQL's TO bound is
// exclusive, so neighbouring months do not overlap.
bool PgStore::EnsurePartitions(Pg::Connection& conn, const std::set<std::time_t>& months,
                               std::string& error) {
  // Under a lock of their own, so that receivers creating the same month do not trip
  // over each other's catalog rows. The statement is made of our own numbers only.
  auto fail = [&](const Result& r) {
    error = m_pool.Scrub("cannot create a partition: " + r.Error());
    conn.ExecFixed("ROLLBACK");
    return false;
  };
  Result r = conn.ExecFixed("BEGIN");
  if (!r.Ok()) return fail(r);
  r = conn.ExecFixed("SELECT pg_advisory_xact_lock(" + std::to_string(Pg::kPartitionLock) + ")");
  if (!r.Ok()) return fail(r);
  for (std::time_t month : months) {
    r = conn.ExecFixed("CREATE TABLE IF NOT EXISTS " + PartitionName(month) +
                       " PARTITION OF reports FOR VALUES FROM (" +
                       std::to_string(static_cast<int64_t>(month)) + ") TO (" +
                       std::to_string(static_cast<int64_t>(NextMonthStart(month))) + ")");
    if (!r.Ok()) return fail(r);
  }
  r = conn.ExecFixed("COMMIT");
  if (!r.Ok()) return fail(r);
  // The months are recorded only after COMMIT succeeded, so m_months never lists a partition that
  // was rolled back.
  std::lock_guard lock(m_monthsMutex);
  m_months.insert(months.begin(), months.end());
  return true;
}

// A name that PartitionMonth does not recognise is never dropped.
bool PgStore::DropPartitionsBefore(Pg::Connection& conn, std::time_t cut, std::string& error) {
  Result list = conn.Exec(kPartitions);
  if (!list.Ok()) {
    error = m_pool.Scrub(list.Error());
    return false;
  }
  std::vector<std::time_t> old;
  for (int i = 0; i < list.Rows(); ++i) {
    const std::optional<std::time_t> month = PartitionMonth(list.Text(i, 0));
    // Only a month that lies wholly before the cut goes.
    if (month && NextMonthStart(*month) <= cut) old.push_back(*month);
  }
  // Each month is dropped in its own transaction, so on a failure the months dropped before it
  // stay dropped. The month leaves m_months before its table goes.
  for (std::time_t month : old) {
    {
      std::lock_guard lock(m_monthsMutex);
      m_months.erase(month);
    }
    Result r = conn.ExecFixed("BEGIN");
    if (r.Ok())
      r = conn.ExecFixed("SELECT pg_advisory_xact_lock(" + std::to_string(Pg::kPartitionLock) +
                         ")");
    if (r.Ok()) r = conn.ExecFixed("DROP TABLE IF EXISTS " + PartitionName(month));
    if (r.Ok()) r = conn.ExecFixed("COMMIT");
    if (!r.Ok()) {
      error = m_pool.Scrub("cannot drop " + PartitionName(month) + ": " + r.Error());
      conn.ExecFixed("ROLLBACK");
      return false;
    }
  }
  return true;
}

// A failed query gives the same empty vector as no notices due.
std::vector<DueNotice> PgStore::ClaimNotices(Channel channel, const std::string& holder,
                                             std::time_t now, int limit) {
  std::vector<DueNotice> due;
  const Result r = Run(kClaim, Params()
                                   .Text(ChannelName(channel))
                                   .Int(now)
                                   .Int(limit)
                                   .Int(now + kNoticeLeaseSeconds)
                                   .Text(Pg::ValidUtf8(holder)));
  if (!r.Ok()) return due;
  for (int i = 0; i < r.Rows(); ++i) {
    DueNotice n;
    n.Id = r.Int(i, 0);
    n.Via = channel;
    n.Tries = static_cast<int>(r.Int(i, 2));
    NoticeContent& c = n.Content;
    c.Kind = KindFromName(r.Text(i, 1));
    c.IncidentId = r.Int(i, 3);
    c.Target = r.Text(i, 4);
    c.SourceNetwork = r.Text(i, 5);
    c.HopAddress = r.Text(i, 6);
    c.HopNetwork = r.Text(i, 7);
    // The column numbers follow kClaim's select list; 15 is reach_reports, which lies past the
    // summary count at 14.
    c.ReachReports = r.Int(i, 15);
    // With no report reaching the target, the loss is taken to stop at the hop.
    c.LossStopsAtHop = c.ReachReports == 0;
    c.Players = r.Int(i, 9);
    c.Reports = r.Int(i, 10);
    c.FirstSeen = static_cast<std::time_t>(r.Int(i, 11));
    c.LastSeen = static_cast<std::time_t>(r.Int(i, 12));
    if (!r.IsNull(i, 13)) c.FirstReportText = r.Bytes(i, 13);
    c.HeldBack = r.Int(i, 14);
    c.Resolved = r.Text(i, 16) == "resolved";
    c.Assignee = r.Text(i, 17);
    c.FirstReportSender = r.Text(i, 18);
    c.FirstReportPublicIP = r.Text(i, 19);
    c.FirstReportSourceName = r.Text(i, 20);
    due.push_back(std::move(n));
  }
  return due;
}

// Yields nullopt on a failed query and when nothing is pending alike.
std::optional<std::time_t> PgStore::NextDue(Channel channel) {
  const Result r = Run(kNextDue, Params().Text(ChannelName(channel)));
  if (!r.Ok() || r.Rows() != 1 || r.IsNull(0, 0)) return std::nullopt;
  return static_cast<std::time_t>(r.Int(0, 0));
}

// Gives false when the lease passed to another holder or the notice was already sent; then the row
// was not changed.
bool PgStore::MarkSent(int64_t noticeId, const std::string& holder, std::time_t now) {
  const Result r = Run(kMarkSent, Params().Int(now).Int(noticeId).Text(Pg::ValidUtf8(holder)));
  return r.Ok() && r.Affected() == 1;
}

bool PgStore::MarkFailed(int64_t noticeId, const std::string& holder, const std::string& error,
                         std::time_t nextTry) {
  const Result r = Run(
      kMarkFailed,
      Params().Text(Pg::ValidUtf8(error)).Int(nextTry).Int(noticeId).Text(Pg::ValidUtf8(holder)));
  return r.Ok() && r.Affected() == 1;
}

bool PgStore::IncidentNoticeSent(int64_t incidentId, Channel channel) {
  const Result r = Run(kIncidentNoticeSent, Params().Int(incidentId).Text(ChannelName(channel)));
  return r.Ok() && r.Rows() == 1;
}

// Each early return yields the default answer.
CrowdAnswer PgStore::Crowd(const std::string& sender, const std::string& target, std::time_t now) {
  CrowdAnswer answer;
  const Result r = Run(kCrowd, Params().Text(Pg::ValidUtf8(sender)).Text(Pg::ValidUtf8(target)));
  if (!r.Ok() || r.Rows() != 1) return answer;
  // An incident last seen a whole gap or more ago counts as over.
  if (now - static_cast<std::time_t>(r.Int(0, 3)) >= kIncidentGapSeconds) return answer;
  if (r.Text(0, 4) == "resolved" || r.Int(0, 5) == 0) return answer;
  // The caller is one of the incident's players whose loss reaches the target.
  answer.Players = r.Int(0, 0) > 0 ? r.Int(0, 0) - 1 : 0;
  answer.OpenedAt = static_cast<std::time_t>(r.Int(0, 1));
  answer.Hop = r.Text(0, 2);
  return answer;
}

bool PgStore::CanWrite() {
  // A write, not a ping: a standby that took over read-only must fail the check.
  return Run(kCanWrite).Ok();
}

// The current and next month's partitions are made ahead of the writer.
bool PgStore::Maintain(std::time_t now, int retentionDays, std::string& error) {
  Pg::Lease conn = m_pool.Take(error);
  if (!conn) return false;
  if (!EnsurePartitions(*conn, {MonthStart(now), NextMonthStart(now)}, error)) return false;
  const Result newest = conn->Exec(kNewest);
  if (!newest.Ok()) {
    error = m_pool.Scrub("cannot read the newest report: " + newest.Error());
    return false;
  }
  std::optional<std::time_t> newestAt;
  if (newest.Rows() == 1 && !newest.IsNull(0, 0))
    newestAt = static_cast<std::time_t>(newest.Int(0, 0));
  const std::time_t cut = RetentionCut(now, newestAt, retentionDays);
  if (!DropPartitionsBefore(*conn, cut, error)) return false;
  // The month holding the cut stays whole, and so do the incidents its reports belong
  // to: only those that ended before it go.
  const std::time_t incidentCut = MonthStart(cut);
  // The deletes share one transaction; the loop stops at the first failure, and the failure rolls
  // back all of them.
  Result r = conn->ExecFixed("BEGIN");
  for (const Sql& sql : kRetention) {
    if (!r.Ok()) break;
    r = conn->Exec(sql, Params().Int(incidentCut));
  }
  if (r.Ok()) r = conn->ExecFixed("COMMIT");
  if (!r.Ok()) {
    error = m_pool.Scrub("cannot remove old incidents: " + r.Error());
    conn->ExecFixed("ROLLBACK");
    return false;
  }
  return true;
}

}  // namespace Server
