// The shared store's writer: a batch of reports into incidents, players and notices in one
// transaction, tried again when it lost a deadlock to another receiver's batch.
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <tuple>

#include "server/store/Cidr.h"
#include "server/store/NoticeRules.h"
#include "server/store/postgres/PgStatements.h"
#include "server/store/postgres/PgStore.h"

namespace Server {

namespace {

using Pg::Params;
using Pg::Result;
using Pg::Sql;
using Pg::kNoticeHour;
using Pg::kNoticeInsert;

// How many times a batch is tried when it lost a deadlock or a serialization check to
// another receiver's batch.
constexpr int kBatchTries = 5;

// Takes the lock of an incident key's head, creating the head when the key is new.
const Sql kHeadLock{
    "incident_head_lock",
    "INSERT INTO incident_heads (source_network, hop_network, target, rate_limited,"
    " generation, last_seen) VALUES ($1::text, $2::text, $3::text, $4::integer, 1, $5::bigint)"
    " ON CONFLICT (source_network, hop_network, target, rate_limited) DO UPDATE SET"
    " last_seen = incident_heads.last_seen"};

// The incident's head moves on to a new generation after a gap; the incident of that
// generation is counted, or created when it is not there yet. One statement, so that the
// key's row lock is taken once, in the batch's order. The batch holds the key's lock
// (kHeadLock), so the incident is updated first and inserted only when absent: an
// insert's id is drawn from the sequence even when it turns into an update, and would
// leave a gap for every report. The insert keeps its ON CONFLICT as a safety net.
const Sql kIncidentUpsert{
    "incident_upsert",
    "WITH head AS ("
    " INSERT INTO incident_heads (source_network, hop_network, target, rate_limited,"
    "  generation, last_seen) VALUES ($1::text, $2::text, $3::text, $4::integer, 1, $5::bigint)"
    " ON CONFLICT (source_network, hop_network, target, rate_limited) DO UPDATE SET"
    // The head moves on after a gap or after the team resolved its incident.
    "  generation = CASE WHEN excluded.last_seen - incident_heads.last_seen >= $6::bigint"
    "   OR incident_heads.resolved = 1"
    "   THEN incident_heads.generation + 1 ELSE incident_heads.generation END,"
    "  last_seen = GREATEST(incident_heads.last_seen, excluded.last_seen), resolved = 0"
    " RETURNING generation),"
    " counted AS ("
    " UPDATE incidents i SET reports = i.reports + 1,"
    "  reach_reports = i.reach_reports + $12::integer,"
    "  last_seen = GREATEST(i.last_seen, $5::bigint) FROM head"
    " WHERE i.source_network = $1::text AND i.hop_network = $2::text AND i.target = $3::text"
    "  AND i.rate_limited = $4::integer AND i.generation = head.generation"
    " RETURNING i.id, i.reports, i.reach_reports, i.state),"
    " created AS ("
    " INSERT INTO incidents (source_network, hop_network, target, rate_limited, generation,"
    "  opened_at, last_seen, reports, players, hop_address, source_first, source_last,"
    "  hop_first, hop_last, reach_reports, previous_id)"
    " SELECT $1::text, $2::text, $3::text, $4::integer, generation, $5::bigint, $5::bigint, 1, 0,"
    "  $7::text, $8::bigint, $9::bigint, $10::bigint, $11::bigint, $12::integer,"
    "  (SELECT p.id FROM incidents p WHERE p.source_network = $1::text"
    "   AND p.hop_network = $2::text AND p.target = $3::text AND p.rate_limited = $4::integer"
    "   AND p.generation < head.generation ORDER BY p.generation DESC LIMIT 1) FROM head"
    " WHERE NOT EXISTS (SELECT 1 FROM counted)"
    " ON CONFLICT (source_network, hop_network, target, rate_limited, generation)"
    " DO UPDATE SET reports = incidents.reports + 1,"
    "  reach_reports = incidents.reach_reports + excluded.reach_reports,"
    "  last_seen = GREATEST(incidents.last_seen, excluded.last_seen)"
    " RETURNING id, reports, reach_reports, state)"
    " SELECT id, reports, reach_reports, state FROM counted"
    " UNION ALL SELECT id, reports, reach_reports, state FROM created"};

// The report, its player and the incident's counts, in one statement that finds the
// incident itself (the head's current generation, which the row's upsert just set and
// whose lock this transaction holds), so that a batch's statements need no answer
// before the next is sent. A player is counted once per incident, and once more among
// those whose loss reaches the target when his first such report comes ($23).
const Sql kReportWrite{
    "report_write",
    "WITH inc AS ("
    " SELECT i.id FROM incident_heads h JOIN incidents i"
    "  ON i.source_network = h.source_network AND i.hop_network = h.hop_network"
    "  AND i.target = h.target AND i.rate_limited = h.rate_limited"
    "  AND i.generation = h.generation"
    " WHERE h.source_network = $20::text AND h.hop_network = $21::text"
    "  AND h.target = $22::text AND h.rate_limited = 0),"
    " r AS (INSERT INTO reports (received_at, remote_addr, host, text, parsed, public_ip,"
    "  public_ip_differs, source_network, source_name, target, trace_date, criteria,"
    "  client_version, forced, hops, first_problem_hop, loss_stops_at_hop, incident_id,"
    "  sender_v4, public_v4)"
    " SELECT $1::bigint, $2::text, $3::text, $4::bytea, $5::integer, $6::text, $7::integer,"
    "  $8::text, $9::text, $10::text, $11::text, $12::text, $13::text, $14::integer,"
    "  $15::text, $16::text, $17::integer, inc.id, $18::bigint, $19::bigint FROM inc"
    " RETURNING id, incident_id),"
    " p AS (INSERT INTO incident_players (incident_id, remote_addr, reaches)"
    "  SELECT incident_id, $2::text, $23::integer FROM r"
    "  ON CONFLICT (incident_id, remote_addr) DO UPDATE SET reaches = 1"
    "   WHERE incident_players.reaches = 0 AND excluded.reaches = 1"
    "  RETURNING (xmax = 0) AS fresh, reaches),"
    " u AS (UPDATE incidents SET players = players + (SELECT count(*) FROM p WHERE fresh),"
    "  reach_players = reach_players + (SELECT count(*) FROM p WHERE reaches = 1),"
    "  first_report_id = coalesce(first_report_id, (SELECT id FROM r)),"
    "  first_reach_report_id = CASE WHEN $23::integer = 1"
    "   THEN coalesce(first_reach_report_id, (SELECT id FROM r)) ELSE first_reach_report_id END"
    "  WHERE id = (SELECT incident_id FROM r) RETURNING players)"
    " SELECT r.id, r.incident_id, (SELECT players FROM u),"
    " (SELECT count(*) FROM p WHERE fresh) FROM r"};

const Sql kClosePending{"incident_close_pending",
                        "UPDATE incidents SET close_pending = 1 WHERE id = $1"};

// Due notices not leased to a running sender, locked without waiting for the ones
// another receiver is taking at this moment, and leased in the same statement.

// A bare IPv4 address as its number; nothing for anything else.
std::optional<int64_t> AddressNumber(const std::string& address) {
  if (address.find('/') != std::string::npos) return std::nullopt;
  if (const std::optional<IPv4Range> range = IPv4RangeOf(address)) return range->First;
  return std::nullopt;
}

void AddRange(Params& p, const std::string& block) {
  if (const std::optional<IPv4Range> range = IPv4RangeOf(block))
    p.Int(range->First).Int(range->Last);
  else
    p.Null().Null();
}

bool Retryable(const std::string& state) {
  // deadlock_detected, serialization_failure
  return state == "40P01" || state == "40001";
}

}  // namespace

namespace Pg {

const Sql kNoticeHour{
    "notice_hour",
    "INSERT INTO notice_hours (channel, hour, notices) VALUES ($1, $2, 1)"
    " ON CONFLICT (channel, hour) DO UPDATE SET notices = notice_hours.notices + 1"
    " RETURNING notices"};

const Sql kNoticeInsert{
    "notice_insert",
    "INSERT INTO outbox (channel, incident_id, kind, created_at, hour, state, tries,"
    " next_try_at, last_error) VALUES ($1, $2, $3, $4, $5, 'pending', 0, $6, '')"};

}  // namespace Pg

std::optional<std::vector<WriteResult>> PgStore::WriteBatch(const std::vector<ReportRow>& rows,
                                                            const NoticePolicy& policy,
                                                            std::string& error) {
  if (rows.empty()) return std::vector<WriteResult>{};
  std::set<std::time_t> months;
  for (const ReportRow& row : rows) months.insert(MonthStart(row.ReceivedAt));
  for (int attempt = 1;; ++attempt) {
    Pg::Lease conn = m_pool.Take(error);
    if (!conn) return std::nullopt;
    std::set<std::time_t> missing;
    {
      std::lock_guard lock(m_monthsMutex);
      for (std::time_t month : months)
        if (!m_months.count(month)) missing.insert(month);
    }
    if (!missing.empty() && !EnsurePartitions(*conn, missing, error)) return std::nullopt;
    std::vector<WriteResult> results;
    const Outcome outcome = TryBatch(*conn, rows, policy, results, error);
    if (outcome == Outcome::Done) return results;
    if (outcome == Outcome::Failed || attempt == kBatchTries) return std::nullopt;
    // Another receiver's batch won the lock; let it finish before trying again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
  }
}

PgStore::Outcome PgStore::TryBatch(Pg::Connection& conn, const std::vector<ReportRow>& rows,
                                   const NoticePolicy& policy, std::vector<WriteResult>& results,
                                   std::string& error) {
  auto fail = [&](const Result& r) {
    error = m_pool.Scrub(r.Error());
    const std::string state = r.State();
    conn.ExecFixed("ROLLBACK");
    if (state == "23514") {
      // No partition for the row: one was dropped meanwhile; look again.
      std::lock_guard lock(m_monthsMutex);
      m_months.clear();
      return Outcome::Retry;
    }
    return Retryable(state) ? Outcome::Retry : Outcome::Failed;
  };
  Result r = conn.ExecFixed("BEGIN");
  if (!r.Ok()) return fail(r);

  // Every incident key of the batch is locked first, in key order, so that two
  // receivers' batches over the same incidents wait for each other instead of
  // deadlocking; the rows then go in the order they came (ids as with one writer). A key
  // new to the database gets its head here, as its first row would have made it.
  using Key = std::tuple<std::string, std::string, std::string, int>;
  std::map<Key, int64_t> keys;  // the key and its first row's time
  for (const ReportRow& row : rows)
    keys.emplace(
        Key{Pg::ValidUtf8(row.IncidentSourceNetwork), Pg::ValidUtf8(row.IncidentHopNetwork),
            Pg::ValidUtf8(row.IncidentTarget), 0},
        static_cast<int64_t>(row.ReceivedAt));
  {
    std::vector<std::pair<const Sql*, Params>> locks;
    for (const auto& [key, firstAt] : keys)
      locks.emplace_back(&kHeadLock, Params()
                                         .Text(std::get<0>(key))
                                         .Text(std::get<1>(key))
                                         .Text(std::get<2>(key))
                                         .Int(std::get<3>(key))
                                         .Int(firstAt));
    for (const Result& locked : conn.Pipeline(locks))
      if (!locked.Ok()) return fail(locked);
  }
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;

  struct Notice {
    Channel Via;
    NoticeKind Kind;
    int64_t IncidentId;
    std::time_t At;
  };
  std::vector<Notice> notices;
  std::vector<int64_t> opened;  // incidents announced by this batch: they owe a closing
  results.assign(rows.size(), WriteResult{});
  // The rows go in pipelined chunks: one round trip per chunk instead of two per row,
  // and small enough that the answers never fill the socket while statements are still
  // being sent.
  constexpr size_t kChunk = 64;
  for (size_t from = 0; from < order.size(); from += kChunk) {
    const size_t to = std::min(order.size(), from + kChunk);
    std::vector<std::pair<const Sql*, Params>> statements;
    statements.reserve(2 * (to - from));
    for (size_t k = from; k < to; ++k) {
      const ReportRow& row = rows[order[k]];
      const int64_t at = static_cast<int64_t>(row.ReceivedAt);
      const int reach = row.LossStopsAtHop ? 0 : 1;
      const std::string source = Pg::ValidUtf8(row.IncidentSourceNetwork);
      const std::string hop = Pg::ValidUtf8(row.IncidentHopNetwork);
      const std::string target = Pg::ValidUtf8(row.IncidentTarget);
      Params incident;
      incident.Text(source)
          .Text(hop)
          .Text(target)
          .Int(0)
          .Int(at)
          .Int(kIncidentGapSeconds)
          .Text(Pg::ValidUtf8(row.IncidentHopAddress));
      AddRange(incident, row.IncidentSourceNetwork);
      AddRange(incident, row.IncidentHopNetwork);
      incident.Int(reach);
      statements.emplace_back(&kIncidentUpsert, std::move(incident));

      Params report;
      report.Int(at)
          .Text(Pg::ValidUtf8(row.RemoteAddr))
          .Text(Pg::ValidUtf8(row.Host))
          .Bytes(row.Text)
          .Int(row.Parsed ? 1 : 0)
          .Text(Pg::ValidUtf8(row.PublicIP))
          .Int(row.PublicIPDiffers ? 1 : 0)
          .Text(Pg::ValidUtf8(row.SourceNetwork))
          .Text(Pg::ValidUtf8(row.SourceName))
          .Text(Pg::ValidUtf8(row.Target))
          .Text(Pg::ValidUtf8(row.TraceDate))
          .Text(Pg::ValidUtf8(row.Criteria))
          .Text(Pg::ValidUtf8(row.ClientVersion))
          .IntOrNull(row.Forced ? std::optional<int64_t>(*row.Forced ? 1 : 0) : std::nullopt)
          .Text(Pg::ValidUtf8(row.HopsJson))
          .Text(Pg::ValidUtf8(row.FirstProblemHop))
          .Int(1 - reach)
          .IntOrNull(AddressNumber(row.RemoteAddr))
          .IntOrNull(AddressNumber(row.PublicIP))
          .Text(source)
          .Text(hop)
          .Text(target)
          .Int(reach);
      statements.emplace_back(&kReportWrite, std::move(report));
    }
    const std::vector<Result> answers = conn.Pipeline(statements);
    for (size_t k = from; k < to; ++k) {
      const Result& upsert = answers[2 * (k - from)];
      const Result& write = answers[2 * (k - from) + 1];
      if (!upsert.Ok() || upsert.Rows() != 1) return fail(upsert);
      if (!write.Ok() || write.Rows() != 1) return fail(write);
      const ReportRow& row = rows[order[k]];
      WriteResult& result = results[order[k]];
      result.IncidentId = upsert.Int(0, 0);
      const int64_t reachReports = upsert.Int(0, 2);
      result.Announced = reachReports > 0;
      const bool resolved = upsert.Text(0, 3) == "resolved";
      result.ReportId = write.Int(0, 0);
      const int64_t players = write.Int(0, 3) == 1 ? write.Int(0, 2) : 0;
      if (const std::optional<NoticeKind> kind =
              NoticeFor(!row.LossStopsAtHop, reachReports, players, resolved)) {
        if (*kind == NoticeKind::Opened && (policy.EmailOn || policy.TelegramOn))
          opened.push_back(result.IncidentId);
        if (policy.EmailOn)
          notices.push_back({Channel::Email, *kind, result.IncidentId, row.ReceivedAt});
        if (policy.TelegramOn)
          notices.push_back({Channel::Telegram, *kind, result.IncidentId, row.ReceivedAt});
      }
    }
  }

  for (int64_t incident : opened) {
    r = conn.Exec(kClosePending, Params().Int(incident));
    if (!r.Ok()) return fail(r);
  }
  // The hour counters are shared by every incident: they are taken last, in one order.
  std::stable_sort(notices.begin(), notices.end(), [](const Notice& a, const Notice& b) {
    return std::make_tuple(static_cast<int>(a.Via), NoticeHour(a.At)) <
           std::make_tuple(static_cast<int>(b.Via), NoticeHour(b.At));
  });
  for (const Notice& notice : notices) {
    const int64_t hour = NoticeHour(notice.At);
    r = conn.Exec(kNoticeHour, Params().Text(ChannelName(notice.Via)).Int(hour));
    if (!r.Ok() || r.Rows() != 1) return fail(r);
    const std::optional<CappedNotice> capped =
        ApplyHourlyCap(notice.Kind, r.Int(0, 0), policy.CapPerHour, notice.At);
    if (!capped) continue;  // held back; the hour's summary counts it
    r = conn.Exec(kNoticeInsert, Params()
                                     .Text(ChannelName(notice.Via))
                                     .Int(notice.IncidentId)
                                     .Text(KindName(capped->Kind))
                                     .Int(notice.At)
                                     .Int(hour)
                                     .Int(capped->DueAt));
    if (!r.Ok()) return fail(r);
  }
  // Only a commit the server confirmed is a stored batch; a commit whose answer was lost
  // with the connection counts as failed (the senders are told to try again).
  r = conn.ExecFixed("COMMIT");
  if (!r.Ok()) {
    error = m_pool.Scrub(r.Error());
    conn.ExecFixed("ROLLBACK");
    return Retryable(r.State()) ? Outcome::Retry : Outcome::Failed;
  }
  return Outcome::Done;
}

}  // namespace Server
