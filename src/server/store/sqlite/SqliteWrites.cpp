/*
 * Records each incoming report against the incident it belongs to, queues the notices it triggers,
 * and reads back notices that are due. WriteReport runs a fixed sequence: advance the incident
 * head for the report's source, hop and target, then upsert the incident of the head's generation
 * and insert the report. It then fills in the incident's first report ids, counts the player, asks
 * NoticeFor whether to notify, and passes each enabled channel to WriteNotice. Every step uses a
 * statement cached in PreparedStatements and returns false on the first failure without undoing
 * earlier ones; no transaction is begun here.
 */
#include "server/store/sqlite/SqliteWrites.h"

#include "server/store/Cidr.h"
#include "server/store/NoticeRules.h"

namespace Server::SqliteWrites {

namespace {

using History::Statement;

// An IPv4 block's first and last address at `index` and `index + 1`; NULL otherwise.
void BindRange(Statement& q, int index, const std::string& block) {
  // Binds either both addresses or two NULLs, so an unparsable block leaves no half range.
  if (const std::optional<IPv4Range> range = IPv4RangeOf(block)) {
    q.Bind(index, range->First);
    q.Bind(index + 1, range->Last);
  } else {
    q.BindNull(index);
    q.BindNull(index + 1);
  }
}

// A bare IPv4 address as its number; NULL for anything else.
void BindAddressNumber(Statement& q, int index, const std::string& address) {
  // Text holding a slash is refused, so a block never binds as an address, even when it names one
  // host.
  const std::optional<IPv4Range> range =
      address.find('/') == std::string::npos ? IPv4RangeOf(address) : std::nullopt;
  if (range)
    q.Bind(index, range->First);
  else
    q.BindNull(index);
}

}  // namespace

// Prepares the SQL the first time it is asked for and resets the cached statement on every call.
// Asking for the same SQL again returns that same statement, so the earlier use must be finished
// first.
Statement& PreparedStatements::operator()(const char* sql) {
  Statement& statement = m_statements[sql];
  if (!statement.Ok()) statement = Statement(m_db, sql);
  statement.Reset();
  return statement;
}

bool WriteReport(PreparedStatements& prepared, const ReportRow& row, const NoticePolicy& policy,
                 WriteResult& result) {
  const int64_t at = static_cast<int64_t>(row.ReceivedAt);
  const std::string_view src(row.IncidentSourceNetwork), hop(row.IncidentHopNetwork),
      target(row.IncidentTarget);
  // Set to 1 when the loss reaches the target; it is added to the reach counts below and stored
  // inverted as loss_stops_at_hop.
  const int reach = row.LossStopsAtHop ? 0 : 1;
  int64_t generation = 0;
  {
    // The head moves on after a gap or after the team resolved its incident.
    Statement& q = prepared(
        "INSERT INTO incident_heads (source_network, hop_network, target, rate_limited,"
        " generation, last_seen, resolved) VALUES (?, ?, ?, 0, 1, ?, 0)"
        " ON CONFLICT (source_network, hop_network, target, rate_limited) DO UPDATE SET"
        " generation = CASE WHEN excluded.last_seen - incident_heads.last_seen >= ?"
        "  OR incident_heads.resolved = 1"
        "  THEN incident_heads.generation + 1 ELSE incident_heads.generation END,"
        " last_seen = max(incident_heads.last_seen, excluded.last_seen), resolved = 0"
        " RETURNING generation");
    q.Bind(1, src);
    q.Bind(2, hop);
    q.Bind(3, target);
    q.Bind(4, at);
    // The generation moves on when this report comes at least kIncidentGapSeconds after the head's
    // last_seen, or when the head was resolved. With last_seen at 1000, a report at 1000 + gap
    // opens generation n + 1, while one a second earlier stays in n. last_seen never goes
    // backwards, resolved is cleared either way, and a new head starts at 1.
    q.Bind(5, static_cast<int64_t>(kIncidentGapSeconds));
    if (q.Step() != SQLITE_ROW) return false;
    generation = q.Int(0);
    // Stepping again finishes the RETURNING statement before it is reset.
    if (q.Step() != SQLITE_DONE) return false;
  }
  int64_t reports = 0, reachReports = 0;
  bool resolved = false;
  {
    Statement& q = prepared(
        "INSERT INTO incidents (source_network, hop_network, target, rate_limited,"
        " generation, opened_at, last_seen, reports, players, hop_address,"
        " source_first, source_last, hop_first, hop_last, reach_reports, previous_id)"
        " VALUES (?1, ?2, ?3, 0, ?4, ?5, ?5, 1, 0, ?6, ?7, ?8, ?9, ?10, ?11,"
        "  (SELECT id FROM incidents WHERE source_network = ?1 AND hop_network = ?2"
        "   AND target = ?3 AND rate_limited = 0 AND generation < ?4"
        "   ORDER BY generation DESC LIMIT 1))"
        " ON CONFLICT (source_network, hop_network, target, rate_limited, generation)"
        " DO UPDATE SET reports = reports + 1, reach_reports = reach_reports + ?11,"
        " last_seen = max(last_seen, excluded.last_seen)"
        " RETURNING id, reports, reach_reports, state");
    // A new generation opens an incident with one report and no players, linked by previous_id to
    // the incident of the highest earlier generation. An existing incident just counts the report.
    // ?11 is both the first reach count and its increment.
    q.Bind(1, src);
    q.Bind(2, hop);
    q.Bind(3, target);
    q.Bind(4, generation);
    q.Bind(5, at);
    q.Bind(6, std::string_view(row.IncidentHopAddress));
    BindRange(q, 7, row.IncidentSourceNetwork);
    BindRange(q, 9, row.IncidentHopNetwork);
    q.Bind(11, reach);
    if (q.Step() != SQLITE_ROW) return false;
    result.IncidentId = q.Int(0);
    reports = q.Int(1);
    reachReports = q.Int(2);
    // Announced once any report of the incident has reached the target.
    result.Announced = reachReports > 0;
    resolved = q.Text(3) == "resolved";
    if (q.Step() != SQLITE_DONE) return false;
  }
  {
    Statement& q = prepared(
        "INSERT INTO reports (received_at, remote_addr, host, text, parsed, public_ip,"
        " public_ip_differs, source_network, source_name, target, trace_date, criteria,"
        " client_version, forced, hops, first_problem_hop, loss_stops_at_hop,"
        " incident_id, sender_v4, public_v4)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.Bind(1, at);
    q.Bind(2, std::string_view(row.RemoteAddr));
    q.Bind(3, std::string_view(row.Host));
    q.Bind(4, std::string_view(row.Text));
    q.Bind(5, row.Parsed ? 1 : 0);
    q.Bind(6, std::string_view(row.PublicIP));
    q.Bind(7, row.PublicIPDiffers ? 1 : 0);
    q.Bind(8, std::string_view(row.SourceNetwork));
    q.Bind(9, std::string_view(row.SourceName));
    q.Bind(10, std::string_view(row.Target));
    q.Bind(11, std::string_view(row.TraceDate));
    q.Bind(12, std::string_view(row.Criteria));
    q.Bind(13, std::string_view(row.ClientVersion));
    if (row.Forced)
      q.Bind(14, *row.Forced ? 1 : 0);
    else
      q.BindNull(14);
    q.Bind(15, std::string_view(row.HopsJson));
    q.Bind(16, std::string_view(row.FirstProblemHop));
    q.Bind(17, 1 - reach);
    q.Bind(18, result.IncidentId);
    BindAddressNumber(q, 19, row.RemoteAddr);
    BindAddressNumber(q, 20, row.PublicIP);
    if (q.Step() != SQLITE_DONE) return false;
    result.ReportId = prepared.Db().LastInsertRowId();
  }
  // Runs when this is the incident's first report or its first reaching one, and coalesce keeps
  // ids already set. A first report that stops at the hop sets only first_report_id; a later first
  // reaching report then sets first_reach_report_id.
  if (reports == 1 || (reach && reachReports == 1)) {
    Statement& q = prepared(
        "UPDATE incidents SET first_report_id = coalesce(first_report_id, ?1),"
        " first_reach_report_id = CASE WHEN ?2 = 1"
        "  THEN coalesce(first_reach_report_id, ?1) ELSE first_reach_report_id END"
        " WHERE id = ?3");
    q.Bind(1, result.ReportId);
    q.Bind(2, reach);
    q.Bind(3, result.IncidentId);
    if (q.Step() != SQLITE_DONE) return false;
  }
  int64_t players = 0;
  {
    Statement& q = prepared(
        "INSERT INTO incident_players (incident_id, remote_addr, reaches) VALUES (?, ?, ?)"
        " ON CONFLICT DO NOTHING");
    q.Bind(1, result.IncidentId);
    q.Bind(2, std::string_view(row.RemoteAddr));
    q.Bind(3, reach);
    if (q.Step() != SQLITE_DONE) return false;
    // A conflicting row is left as it is, so one change means this address is new to the incident.
    const bool fresh = sqlite3_changes(prepared.Db().Handle()) == 1;
    bool newReach = fresh && reach;
    if (!fresh && reach) {
      // A player seen before whose loss now reaches the target.
      Statement& r = prepared(
          "UPDATE incident_players SET reaches = 1"
          " WHERE incident_id = ? AND remote_addr = ? AND reaches = 0");
      r.Bind(1, result.IncidentId);
      r.Bind(2, std::string_view(row.RemoteAddr));
      if (r.Step() != SQLITE_DONE) return false;
      // Only a row still at reaches = 0 changes, so a player counts towards reach once.
      newReach = sqlite3_changes(prepared.Db().Handle()) == 1;
    }
    // players stays 0 unless the player is new, so NoticeFor sees a count only on a new player's
    // report.
    if (fresh || newReach) {
      Statement& u = prepared(
          "UPDATE incidents SET players = players + ?, reach_players = reach_players + ?"
          " WHERE id = ? RETURNING players");
      u.Bind(1, fresh ? 1 : 0);
      u.Bind(2, newReach ? 1 : 0);
      u.Bind(3, result.IncidentId);
      if (u.Step() != SQLITE_ROW) return false;
      if (fresh) players = u.Int(0);
      if (u.Step() != SQLITE_DONE) return false;
    }
  }
  const std::optional<NoticeKind> kind = NoticeFor(reach, reachReports, players, resolved);
  if (!kind) return true;
  // An opening notice marks the incident close_pending when either channel is on.
  if (*kind == NoticeKind::Opened && (policy.EmailOn || policy.TelegramOn)) {
    Statement& q = prepared("UPDATE incidents SET close_pending = 1 WHERE id = ?");
    q.Bind(1, result.IncidentId);
    if (q.Step() != SQLITE_DONE) return false;
  }
  // Each enabled channel is handled in turn, and a failure stops before the next.
  for (Channel channel : {Channel::Email, Channel::Telegram}) {
    const bool on = channel == Channel::Email ? policy.EmailOn : policy.TelegramOn;
    if (on && !WriteNotice(prepared, channel, *kind, result.IncidentId, at, policy.CapPerHour))
      return false;
  }
  return true;
}

// Counts the notice against its channel's hour before the cap is applied, so written includes this
// one. It then queues the notice as pending with no tries, due at the time the cap gives; its kind
// may come back changed from the cap.
bool WriteNotice(PreparedStatements& prepared, Channel channel, NoticeKind kind,
                 int64_t incidentId, int64_t at, int cap) {
  const int64_t hour = NoticeHour(at);
  int64_t written = 0;
  {
    Statement& q = prepared(
        "INSERT INTO notice_hours (channel, hour, notices) VALUES (?, ?, 1)"
        " ON CONFLICT (channel, hour) DO UPDATE SET notices = notices + 1"
        " RETURNING notices");
    q.Bind(1, std::string_view(ChannelName(channel)));
    q.Bind(2, hour);
    if (q.Step() != SQLITE_ROW) return false;
    written = q.Int(0);
    if (q.Step() != SQLITE_DONE) return false;
  }
  const std::optional<CappedNotice> notice = ApplyHourlyCap(kind, written, cap, at);
  if (!notice) return true;  // held back; the hour's summary counts it
  Statement& q = prepared(
      "INSERT INTO outbox (channel, incident_id, kind, created_at, hour, state,"
      " tries, next_try_at, last_error) VALUES (?, ?, ?, ?, ?, 'pending', 0, ?, '')");
  q.Bind(1, std::string_view(ChannelName(channel)));
  q.Bind(2, incidentId);
  q.Bind(3, std::string_view(KindName(notice->Kind)));
  q.Bind(4, at);
  q.Bind(5, hour);
  q.Bind(6, static_cast<int64_t>(notice->DueAt));
  if (q.Step() != SQLITE_DONE) return false;
  return true;
}

// Returns up to limit notices for the channel that are not sent, are due and are not leased,
// earliest due first, each with its incident and quoted report.
std::vector<DueNotice> DueNotices(PreparedStatements& prepared, Channel channel, std::time_t now,
                                  int limit) {
  std::vector<DueNotice> due;
  Statement& q = prepared(
      "SELECT o.id, o.kind, o.tries, i.id, i.target, i.source_network, i.hop_address,"
      " i.hop_network, i.rate_limited, i.players, i.reports, i.opened_at, i.last_seen,"
      " coalesce(r.text, ''),"
      " CASE WHEN o.kind = 'summary' THEN"
      "  (SELECT notices FROM notice_hours WHERE channel = o.channel AND hour = o.hour)"
      "  - (SELECT count(*) FROM outbox x WHERE x.channel = o.channel"
      "     AND x.hour = o.hour AND x.kind <> 'summary') ELSE 0 END,"
      " i.reach_reports, i.state, i.assignee, coalesce(r.remote_addr, ''),"
      " coalesce(r.public_ip, ''), coalesce(r.source_name, '')"
      " FROM outbox o JOIN incidents i ON i.id = o.incident_id"
      // The quoted report is the first whose loss reaches the target.
      " LEFT JOIN reports r ON r.id = coalesce(i.first_reach_report_id, i.first_report_id)"
      " WHERE o.channel = ? AND o.state <> 'sent' AND o.next_try_at <= ?"
      " AND o.lease_until <= ?"
      " ORDER BY o.next_try_at, o.id LIMIT ?");
  q.Bind(1, std::string_view(ChannelName(channel)));
  q.Bind(2, static_cast<int64_t>(now));
  q.Bind(3, static_cast<int64_t>(now));
  q.Bind(4, limit);
  while (q.Step() == SQLITE_ROW) {
    DueNotice n;
    n.Id = q.Int(0);
    n.Via = channel;
    n.Tries = static_cast<int>(q.Int(2));
    NoticeContent& c = n.Content;
    c.Kind = KindFromName(q.Text(1));
    c.IncidentId = q.Int(3);
    c.Target = q.Text(4);
    c.SourceNetwork = q.Text(5);
    c.HopAddress = q.Text(6);
    c.HopNetwork = q.Text(7);
    c.ReachReports = q.Int(15);
    // LossStopsAtHop holds when no report reached the target.
    c.LossStopsAtHop = c.ReachReports == 0;
    c.Players = q.Int(9);
    c.Reports = q.Int(10);
    c.FirstSeen = static_cast<std::time_t>(q.Int(11));
    c.LastSeen = static_cast<std::time_t>(q.Int(12));
    c.FirstReportText = q.Text(13);
    // For a summary, this is the hour's counted notices minus its queued non-summary rows: 12
    // counted with 10 queued gives 2 held back. Other kinds get 0.
    c.HeldBack = q.Int(14);
    c.Resolved = q.Text(16) == "resolved";
    c.Assignee = q.Text(17);
    c.FirstReportSender = q.Text(18);
    c.FirstReportPublicIP = q.Text(19);
    c.FirstReportSourceName = q.Text(20);
    due.push_back(std::move(n));
  }
  return due;
}

}  // namespace Server::SqliteWrites
