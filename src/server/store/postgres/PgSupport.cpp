// The support team's side of the shared store: the pages' lists and the accounts.
// Optional filters are conditions that fold away for the values at hand: those
// statements are planned for each execution's values.
#include <algorithm>
#include <ctime>

#include "server/store/Cidr.h"
#include "server/store/NoticeRules.h"
#include "server/store/postgres/PgStore.h"

namespace Server {

namespace {

using Pg::Params;
using Pg::Result;
using Pg::Sql;

// Positions here are read by index in IncidentAt, so a column added or moved shifts every index
// after it. Each of the two subqueries ranks one channel's outbox rows for the incident: any sent
// row gives 3, else any failed 2, else any pending 1, else 0. NoticeStateOfRank turns that rank
// back into a state. The last column is the newest note with an empty state, so the notes
// SetIncidentState writes for state changes never show as the latest note.
#define MTRK_INCIDENT_COLUMNS                                                              \
  "SELECT i.id, i.target, i.source_network, i.hop_network, i.hop_address, i.rate_limited," \
  " i.players, i.reports, i.opened_at, i.last_seen, coalesce(i.first_report_id, 0),"       \
  " (SELECT CASE WHEN bool_or(o.state = 'sent') THEN 3 WHEN bool_or(o.state = 'failed')"   \
  "  THEN 2 WHEN bool_or(o.state = 'pending') THEN 1 ELSE 0 END FROM outbox o"             \
  "  WHERE o.incident_id = i.id AND o.channel = 'email'),"                                 \
  " (SELECT CASE WHEN bool_or(o.state = 'sent') THEN 3 WHEN bool_or(o.state = 'failed')"   \
  "  THEN 2 WHEN bool_or(o.state = 'pending') THEN 1 ELSE 0 END FROM outbox o"             \
  "  WHERE o.incident_id = i.id AND o.channel = 'telegram'),"                              \
  " i.reach_reports, i.reach_players, i.state, i.assignee, coalesce(i.previous_id, 0),"    \
  " coalesce((SELECT n.text FROM incident_notes n WHERE n.incident_id = i.id"              \
  "  AND n.state = '' ORDER BY n.id DESC LIMIT 1), '')"                                    \
  " FROM incidents i"

// $1 target, $2 network text, $3/$4 its IPv4 range (NULL when not IPv4), $5 a player's
// address, $6 from, $7 to, $8 open only, $9 now, $10 before id, $11 limit, $12 the gap
// that closes an incident.
const Sql kListIncidents{
    "support_incidents",
    MTRK_INCIDENT_COLUMNS
    " WHERE ($1::text = '' OR i.target = $1::text)"
    " AND ($2::text = '' OR ($3::bigint IS NOT NULL AND"
    "  ((i.source_first <= $4::bigint AND i.source_last >= $3::bigint)"
    "   OR (i.hop_first <= $4::bigint AND i.hop_last >= $3::bigint)))"
    "  OR ($3::bigint IS NULL AND (i.source_network = $2::text OR i.hop_network = $2::text)))"
    " AND ($5::text = '' OR EXISTS (SELECT 1 FROM incident_players p"
    "  WHERE p.incident_id = i.id AND p.remote_addr = $5::text))"
    " AND ($6::bigint = 0 OR i.last_seen >= $6::bigint)"
    " AND ($7::bigint = 0 OR i.opened_at < $7::bigint)"
    " AND ($8::integer = 0 OR i.last_seen > $9::bigint - $12::bigint)"
    " AND ($10::bigint = 0 OR i.id < $10::bigint)"
    " ORDER BY i.id DESC LIMIT $11::bigint",
    true};

// $1 now minus the gap, $2 hop network or '', $3 target or ''.
const Sql kHopGroups{
    "support_hop_groups",
    "SELECT hop_network, target, count(DISTINCT source_network), sum(players), sum(reports)"
    " FROM incidents WHERE last_seen > $1::bigint AND hop_network <> ''"
    " AND state <> 'resolved' AND ($2::text = '' OR hop_network = $2::text)"
    " AND ($3::text = '' OR target = $3::text)"
    " GROUP BY hop_network, target ORDER BY count(DISTINCT source_network) DESC,"
    " sum(players) DESC, hop_network LIMIT 100",
    true};
// The incidents behind one row of kHopGroups, with the same open window ($3) and the same
// exclusion of resolved incidents, so the list agrees with the group's counts. They come newest
// first, at most 200.
const Sql kHopIncidents{"support_hop_incidents",
                        MTRK_INCIDENT_COLUMNS
                        " WHERE i.hop_network = $1::text AND i.target = $2::text"
                        " AND i.last_seen > $3::bigint AND i.state <> 'resolved'"
                        " ORDER BY i.id DESC LIMIT 200",
                        true};
// $1 a day before now, $2 now minus the gap.
const Sql kProviders{"support_providers",
                     "SELECT source_network, sum(CASE WHEN last_seen > $2::bigint THEN 1 ELSE 0 END),"
                     " count(*), sum(players), sum(reports), max(last_seen) FROM incidents"
                     " WHERE last_seen > $1::bigint GROUP BY source_network"
                     " ORDER BY sum(CASE WHEN last_seen > $2::bigint THEN 1 ELSE 0 END) DESC,"
                     " sum(players) DESC, source_network LIMIT 500",
                     true};

// A single incident by id; a missing id gives no row, which GetIncident reports as empty.
const Sql kGetIncident{"support_incident", MTRK_INCIDENT_COLUMNS " WHERE i.id = $1"};

// Integer division floors each time to the start of its bucket: with $2 = 300, a report received
// at 1000 falls in bucket 900. Each bucket counts its reports and its distinct sender addresses,
// in time order.
const Sql kTimeline{"support_timeline",
                    "SELECT received_at / $2::bigint * $2::bigint AS bucket, count(*),"
                    " count(DISTINCT remote_addr) FROM reports WHERE incident_id = $1::bigint"
                    " GROUP BY bucket ORDER BY bucket"};

// ReportAt reads these by position; forced (index 15) may be NULL.
#define MTRK_REPORT_COLUMNS                                                          \
  "SELECT id, incident_id, received_at, remote_addr, host, text, parsed, public_ip," \
  " public_ip_differs, source_network, source_name, target, trace_date, criteria,"   \
  " client_version, forced, hops, first_problem_hop, loss_stops_at_hop FROM reports"

// $1 address or network text, $2/$3 its IPv4 range (NULL when not IPv4), $4 incident,
// $5 from, $6 to, $7 before id, $8 limit.
const Sql kListReports{
    "support_reports",
    MTRK_REPORT_COLUMNS
    " WHERE ($1::text = '' OR ($2::bigint IS NOT NULL AND"
    "  (sender_v4 BETWEEN $2::bigint AND $3::bigint OR public_v4 BETWEEN $2::bigint AND "
    "$3::bigint))"
    "  OR ($2::bigint IS NULL AND (remote_addr = $1::text OR public_ip = $1::text)))"
    " AND ($4::bigint = 0 OR incident_id = $4::bigint)"
    " AND ($5::bigint = 0 OR received_at >= $5::bigint)"
    " AND ($6::bigint = 0 OR received_at < $6::bigint)"
    " AND ($7::bigint = 0 OR id < $7::bigint)"
    " ORDER BY id DESC LIMIT $8::bigint",
    true};

// A block of addresses, newest first: each of its /16s or /24s ($1, as an array) is read
// from the index of that prefix and id, backwards across the months, for at most a page;
// the players' addresses and the public addresses the reports name are two such reads.
// Only those pages are then sorted, a report found by both reads once. $2/$3 the block's
// range when it is narrower than one prefix (else NULL: no condition the planner would
// take for a narrow one), $4 incident, $5 from, $6 to, $7 before id, $8 limit.
#define MTRK_BLOCK_READ(column, shift)                                                     \
  "(SELECT r.* FROM unnest($1::text::bigint[]) k CROSS JOIN LATERAL ("                     \
  MTRK_REPORT_COLUMNS " WHERE (" column " >> " shift ") = k AND " column " IS NOT NULL"    \
  " AND ($2::bigint IS NULL OR " column " BETWEEN $2::bigint AND $3::bigint)"              \
  " AND ($4::bigint = 0 OR incident_id = $4::bigint)"                                      \
  " AND ($5::bigint = 0 OR received_at >= $5::bigint)"                                     \
  " AND ($6::bigint = 0 OR received_at < $6::bigint)"                                      \
  " AND ($7::bigint = 0 OR id < $7::bigint)"                                               \
  " ORDER BY id DESC LIMIT $8::bigint) r)"
// The two reads can both return a report whose sender and public address lie in the block.
// DISTINCT ON (id) keeps one copy, and the outer limit cuts the merged pages back to one page.
#define MTRK_BLOCK_SEARCH(shift)                                                           \
  "SELECT DISTINCT ON (id) * FROM (" MTRK_BLOCK_READ("sender_v4", shift)                   \
  " UNION ALL " MTRK_BLOCK_READ("public_v4", shift) ") b ORDER BY id DESC LIMIT $8::bigint"
// A shift of 16 makes each key an address's /16 prefix (address >> 16).
const Sql kListReportsBy16{"support_reports_16", MTRK_BLOCK_SEARCH("16"), true};
// A shift of 8 makes each key an address's /24 prefix.
const Sql kListReportsBy24{"support_reports_24", MTRK_BLOCK_SEARCH("8"), true};

// A single report by id; no row when it does not exist.
const Sql kGetReport{"support_report", MTRK_REPORT_COLUMNS " WHERE id = $1"};

// An empty $1 lists every state. A non-zero $2 continues below the last id already shown, newest
// first.
const Sql kListOutbox{"support_outbox",
                      "SELECT id, channel, incident_id, kind, state, tries, created_at,"
                      " next_try_at, coalesce(sent_at, 0), last_error FROM outbox"
                      " WHERE ($1::text = '' OR state = $1::text)"
                      " AND ($2::bigint = 0 OR id < $2::bigint)"
                      " ORDER BY id DESC LIMIT $3::bigint",
                      true};

// The same call creates a user or replaces an existing user's password hash. created_at is set
// only on insert, because the conflict branch updates only the hash.
const Sql kPutUser{"support_put_user",
                   "INSERT INTO users (name, password_hash, created_at)"
                   " VALUES ($1, $2, extract(epoch FROM now())::bigint)"
                   " ON CONFLICT (name) DO UPDATE SET password_hash = excluded.password_hash"};
// Every user, ordered by name.
const Sql kListUsers{"support_list_users", "SELECT name, created_at FROM users ORDER BY name"};
// The sessions go in the same statement as their user.
const Sql kRemoveUser{"support_remove_user",
                      "WITH s AS (DELETE FROM sessions WHERE user_name = $1)"
                      " DELETE FROM users WHERE name = $1 RETURNING 1"};
// Zero rows for an unknown name, which UserPasswordHash returns as empty.
const Sql kUserHash{"support_user_hash", "SELECT password_hash FROM users WHERE name = $1"};
// Sessions that ended long ago ($5) go when a new one begins.
const Sql kCreateSession{"support_create_session",
                         "WITH old AS (DELETE FROM sessions WHERE expires_at < $5::bigint)"
                         " INSERT INTO sessions (token_hash, user_name, csrf_token, expires_at)"
                         " VALUES ($1, $2, $3, $4::bigint)"};
// The expiry is strict: a session whose expires_at equals $2 is no longer found.
const Sql kFindSession{"support_find_session",
                       "SELECT user_name, csrf_token, expires_at FROM sessions"
                       " WHERE token_hash = $1 AND expires_at > $2"
                       // A session begun while its user was being removed dies with him.
                       " AND EXISTS (SELECT 1 FROM users WHERE name = user_name)"};
// Deleting a token that has no session still succeeds, with no rows affected.
const Sql kDeleteSession{"support_delete_session", "DELETE FROM sessions WHERE token_hash = $1"};
// The key's failures older than the window go; the new one is not yet visible to the
// count of the same statement: one is added.
const Sql kNoteFailure{"support_note_failure",
                       "WITH old AS (DELETE FROM login_failures WHERE key = $1"
                       "  AND at <= $2::bigint - $3::bigint),"
                       " f AS (INSERT INTO login_failures (key, at) VALUES ($1, $2::bigint))"
                       " SELECT count(*) + 1 FROM login_failures"
                       " WHERE key = $1 AND at > $2::bigint - $3::bigint"};
// Uses the same window as kNoteFailure. With now 1000 and window 300, only failures after 700
// count.
const Sql kCountFailures{"support_count_failures",
                         "SELECT count(*) FROM login_failures"
                         " WHERE key = $1 AND at > $2::bigint - $3::bigint"};
// Removes every failure recorded under the key, whatever its age.
const Sql kClearFailures{"support_clear_failures", "DELETE FROM login_failures WHERE key = $1"};

// Follows the column order of MTRK_INCIDENT_COLUMNS. An unknown state name reads as New.
// LossStopsAtHop is derived from no reports having reached the target, not read from a column.
IncidentSummary IncidentAt(const Result& r, int i) {
  IncidentSummary s;
  s.Id = r.Int(i, 0);
  s.Target = r.Text(i, 1);
  s.SourceNetwork = r.Text(i, 2);
  s.HopNetwork = r.Text(i, 3);
  s.HopAddress = r.Text(i, 4);
  s.ReachReports = r.Int(i, 13);
  s.LossStopsAtHop = s.ReachReports == 0;
  s.ReachPlayers = r.Int(i, 14);
  s.State = IncidentStateFromName(r.Text(i, 15)).value_or(IncidentState::New);
  s.Assignee = r.Text(i, 16);
  s.PreviousId = r.Int(i, 17);
  s.LatestNote = r.Text(i, 18);
  s.Players = r.Int(i, 6);
  s.Reports = r.Int(i, 7);
  s.OpenedAt = static_cast<std::time_t>(r.Int(i, 8));
  s.LastSeen = static_cast<std::time_t>(r.Int(i, 9));
  s.FirstReportId = r.Int(i, 10);
  s.Email = NoticeStateOfRank(r.Int(i, 11));
  s.Telegram = NoticeStateOfRank(r.Int(i, 12));
  return s;
}

// Follows the column order of MTRK_REPORT_COLUMNS. A NULL forced column leaves Forced as the row's
// default.
StoredReport ReportAt(const Result& r, int i) {
  StoredReport s;
  s.Id = r.Int(i, 0);
  s.IncidentId = r.Int(i, 1);
  ReportRow& row = s.Row;
  row.ReceivedAt = static_cast<std::time_t>(r.Int(i, 2));
  row.RemoteAddr = r.Text(i, 3);
  row.Host = r.Text(i, 4);
  row.Text = r.Bytes(i, 5);
  row.Parsed = r.Int(i, 6) != 0;
  row.PublicIP = r.Text(i, 7);
  row.PublicIPDiffers = r.Int(i, 8) != 0;
  row.SourceNetwork = r.Text(i, 9);
  row.SourceName = r.Text(i, 10);
  row.Target = r.Text(i, 11);
  row.TraceDate = r.Text(i, 12);
  row.Criteria = r.Text(i, 13);
  row.ClientVersion = r.Text(i, 14);
  if (!r.IsNull(i, 15)) row.Forced = r.Int(i, 15) != 0;
  row.HopsJson = r.Text(i, 16);
  row.FirstProblemHop = r.Text(i, 17);
  row.LossStopsAtHop = r.Int(i, 18) != 0;
  return s;
}

// Always appends exactly two parameters: the first and last address of the IPv4 range, or two
// NULLs when the text is empty or not IPv4. The statements compare text instead when these are
// NULL.
void AddRange(Params& p, const std::string& text) {
  if (const std::optional<IPv4Range> range = text.empty() ? std::nullopt : IPv4RangeOf(text))
    p.Int(range->First).Int(range->Last);
  else
    p.Null().Null();
}

}  // namespace

// The parameters must be appended in the order $1..$12 of kListIncidents. The network goes in
// twice, as text ($2) and as a range ($3/$4).
std::vector<IncidentSummary> PgStore::ListIncidents(const IncidentFilter& filter) {
  Params p;
  p.Text(Pg::ValidUtf8(filter.Target)).Text(Pg::ValidUtf8(filter.Network));
  AddRange(p, filter.Network);
  p.Text(Pg::ValidUtf8(filter.Address))
      .Int(filter.From)
      .Int(filter.To)
      .Int(filter.OpenOnly ? 1 : 0)
      .Int(filter.Now)
      .Int(filter.BeforeId)
      .Int(ListLimit(filter.Limit))
      .Int(kIncidentGapSeconds);
  const Result r = Run(kListIncidents, p);
  std::vector<IncidentSummary> out;
  // A failed statement yields an empty list, the same as no match.
  if (!r.Ok()) return out;
  for (int i = 0; i < r.Rows(); ++i) out.push_back(IncidentAt(r, i));
  return out;
}

std::optional<IncidentSummary> PgStore::GetIncident(int64_t id) {
  const Result r = Run(kGetIncident, Params().Int(id));
  // Empty both on failure and when the id has no row.
  if (!r.Ok() || r.Rows() != 1) return std::nullopt;
  return IncidentAt(r, 0);
}

std::vector<TimelineBucket> PgStore::IncidentTimeline(int64_t id, int bucketSeconds) {
  std::vector<TimelineBucket> out;
  // A width of zero would divide by zero in kTimeline, and a negative one would make no sense;
  // both give no buckets.
  if (bucketSeconds <= 0) return out;
  const Result r = Run(kTimeline, Params().Int(id).Int(bucketSeconds));
  if (!r.Ok()) return out;
  for (int i = 0; i < r.Rows(); ++i)
    out.push_back({static_cast<std::time_t>(r.Int(i, 0)), r.Int(i, 1), r.Int(i, 2)});
  return out;
}

std::vector<HopNetworkView> PgStore::ListHopNetworks(std::time_t now,
                                                     const std::string& hopNetwork,
                                                     const std::string& target) {
  // An incident counts as open while it was seen within the gap: with now 10000 and a gap of 600,
  // it must have last_seen after 9400.
  const int64_t openAfter = static_cast<int64_t>(now - kIncidentGapSeconds);
  std::vector<HopNetworkView> list;
  const Result groups = Run(kHopGroups, Params()
                                            .Int(openAfter)
                                            .Text(Pg::ValidUtf8(hopNetwork))
                                            .Text(Pg::ValidUtf8(target)));
  for (int i = 0; i < groups.Rows(); ++i) {
    HopNetworkView v;
    v.HopNetwork = groups.Text(i, 0);
    v.Target = groups.Text(i, 1);
    v.Networks = groups.Int(i, 2);
    v.Players = groups.Int(i, 3);
    v.Reports = groups.Int(i, 4);
    // Each group costs one more statement, using the same cutoff as the groups so the two agree.
    const Result r =
        Run(kHopIncidents, Params().Text(v.HopNetwork).Text(v.Target).Int(openAfter));
    for (int k = 0; k < r.Rows(); ++k) v.Incidents.push_back(IncidentAt(r, k));
    // The incidents come newest first, so the group shows the hop address of its newest incident.
    if (!v.Incidents.empty()) v.HopAddress = v.Incidents.front().HopAddress;
    list.push_back(std::move(v));
  }
  return list;
}

std::vector<ProviderView> PgStore::ListProviders(std::time_t now) {
  std::vector<ProviderView> list;
  // Two cutoffs: the last 86400 seconds (a day) for the totals, and the incident gap for the open
  // count.
  const Result r = Run(kProviders, Params().Int(now - 86400).Int(now - kIncidentGapSeconds));
  for (int i = 0; i < r.Rows(); ++i) {
    ProviderView v;
    v.SourceNetwork = r.Text(i, 0);
    v.OpenIncidents = r.Int(i, 1);
    v.Incidents = r.Int(i, 2);
    v.Players = r.Int(i, 3);
    v.Reports = r.Int(i, 4);
    v.LastSeen = static_cast<std::time_t>(r.Int(i, 5));
    list.push_back(std::move(v));
  }
  return list;
}

std::vector<StoredReport> PgStore::ListReports(const ReportFilter& filter) {
  // A block of more than one address is read by its prefixes when they are few: its
  // /24 for a /24 or narrower, up to 128 /24s down to a /17, up to 256 /16s down to a /8.
  // A single address and wider blocks take the general statement (an address has few
  // reports).
  const std::optional<IPv4Range> block = filter.AddressOrNetwork.empty()
                                             ? std::nullopt
                                             : IPv4RangeOf(filter.AddressOrNetwork);
  const Sql* sql = &kListReports;
  int shift = 0;
  // A single address has First equal to Last, so it stays on the general statement.
  if (block && block->Last > block->First) {
    const int64_t size = block->Last - block->First + 1;
    if (size < 65536)
      shift = 8;
    else if (size <= 256 * 65536)
      shift = 16;
    if (shift) sql = shift == 8 ? &kListReportsBy24 : &kListReportsBy16;
  }
  Params p;
  if (shift) {
    // The keys are sent as an array literal in text, such as {2561,2562}, which the statement
    // casts to bigint[]. The comma goes before every key but the first.
    std::string keys = "{";
    for (int64_t k = block->First >> shift; k <= block->Last >> shift; ++k)
      keys += (keys.size() > 1 ? "," : "") + std::to_string(k);
    keys += "}";
    p.Text(keys);
    // Bounds are sent only when the block is smaller than one prefix. A /26 (64 addresses) under
    // shift 8 needs them, since its /24 key alone would also match the other 192 addresses. A /20
    // is covered exactly by its keys and gets NULLs.
    if (block->Last - block->First + 1 < (int64_t{1} << shift))
      p.Int(block->First).Int(block->Last);
    else
      p.Null().Null();
  } else {
    // The general statement takes the text and its range as $1..$3, matching AddRange's two
    // parameters.
    p.Text(Pg::ValidUtf8(filter.AddressOrNetwork));
    AddRange(p, filter.AddressOrNetwork);
  }
  // These five fill $4..$8 in both kListReports and the block searches, so their order must match
  // in both.
  p.Int(filter.IncidentId)
      .Int(filter.From)
      .Int(filter.To)
      .Int(filter.BeforeId)
      .Int(ListLimit(filter.Limit));
  const Result r = Run(*sql, p);
  std::vector<StoredReport> out;
  if (!r.Ok()) return out;
  for (int i = 0; i < r.Rows(); ++i) out.push_back(ReportAt(r, i));
  return out;
}

std::optional<StoredReport> PgStore::GetReport(int64_t id) {
  const Result r = Run(kGetReport, Params().Int(id));
  if (!r.Ok() || r.Rows() != 1) return std::nullopt;
  return ReportAt(r, 0);
}

std::vector<OutboxEntry> PgStore::ListOutbox(const std::string& state, int limit,
                                             int64_t beforeId) {
  // An empty state lists every state; beforeId 0 starts at the newest entry.
  const Result r =
      Run(kListOutbox, Params().Text(Pg::ValidUtf8(state)).Int(beforeId).Int(ListLimit(limit)));
  std::vector<OutboxEntry> out;
  if (!r.Ok()) return out;
  for (int i = 0; i < r.Rows(); ++i) {
    OutboxEntry e;
    e.Id = r.Int(i, 0);
    // An unrecognised channel name is shown as Email.
    e.Via = ChannelFromName(r.Text(i, 1)).value_or(Channel::Email);
    e.IncidentId = r.Int(i, 2);
    e.Kind = KindFromName(r.Text(i, 3));
    e.State = r.Text(i, 4);
    e.Tries = static_cast<int>(r.Int(i, 5));
    e.CreatedAt = static_cast<std::time_t>(r.Int(i, 6));
    e.NextTryAt = static_cast<std::time_t>(r.Int(i, 7));
    // 0 when the entry was never sent, from the coalesce in kListOutbox.
    e.SentAt = static_cast<std::time_t>(r.Int(i, 8));
    e.LastError = r.Text(i, 9);
    out.push_back(std::move(e));
  }
  return out;
}

bool PgStore::PutUser(const std::string& name, const std::string& passwordHash) {
  return Run(kPutUser, Params().Text(Pg::ValidUtf8(name)).Text(Pg::ValidUtf8(passwordHash))).Ok();
}

std::optional<std::vector<SupportUser>> PgStore::ListUsers() {
  const Result r = Run(kListUsers);
  // Empty on failure, so callers can tell a failure from an empty user list.
  if (!r.Ok()) return std::nullopt;
  std::vector<SupportUser> users;
  for (int i = 0; i < r.Rows(); ++i)
    users.push_back({r.Text(i, 0), static_cast<std::time_t>(r.Int(i, 1))});
  return users;
}

std::optional<bool> PgStore::RemoveUser(const std::string& name) {
  const Result r = Run(kRemoveUser, Params().Text(Pg::ValidUtf8(name)));
  if (!r.Ok()) return std::nullopt;
  // Empty on failure; false when no user had that name; true when one was removed, along with his
  // sessions.
  return r.Rows() > 0;
}

std::optional<std::string> PgStore::UserPasswordHash(const std::string& name) {
  const Result r = Run(kUserHash, Params().Text(Pg::ValidUtf8(name)));
  if (!r.Ok() || r.Rows() != 1) return std::nullopt;
  return r.Text(0, 0);
}

bool PgStore::CreateSession(const std::string& tokenHash, const SupportSession& session) {
  return Run(kCreateSession, Params()
                                 .Text(Pg::ValidUtf8(tokenHash))
                                 .Text(Pg::ValidUtf8(session.User))
                                 .Text(Pg::ValidUtf8(session.CsrfToken))
                                 .Int(session.ExpiresAt)
                                 .Int(std::time(nullptr) - 86400))
      .Ok();
}

std::optional<SupportSession> PgStore::FindSession(const std::string& tokenHash, std::time_t now) {
  const Result r = Run(kFindSession, Params().Text(Pg::ValidUtf8(tokenHash)).Int(now));
  // Empty on failure, for an unknown or expired token, and when the session's user no longer
  // exists.
  if (!r.Ok() || r.Rows() != 1) return std::nullopt;
  SupportSession s;
  s.User = r.Text(0, 0);
  s.CsrfToken = r.Text(0, 1);
  s.ExpiresAt = static_cast<std::time_t>(r.Int(0, 2));
  return s;
}

bool PgStore::DeleteSession(const std::string& tokenHash) {
  return Run(kDeleteSession, Params().Text(Pg::ValidUtf8(tokenHash))).Ok();
}

int64_t PgStore::NoteLoginFailure(const std::string& key, std::time_t now, std::time_t window) {
  const Result r = Run(kNoteFailure, Params().Text(Pg::ValidUtf8(key)).Int(now).Int(window));
  // The returned count includes this failure. 0 means the statement failed, since a success always
  // counts at least one.
  return r.Ok() && r.Rows() == 1 ? r.Int(0, 0) : 0;
}

int64_t PgStore::LoginFailures(const std::string& key, std::time_t now, std::time_t window) {
  const Result r = Run(kCountFailures, Params().Text(Pg::ValidUtf8(key)).Int(now).Int(window));
  return r.Ok() && r.Rows() == 1 ? r.Int(0, 0) : 0;
}

void PgStore::ClearLoginFailures(const std::string& key) {
  // The result is ignored; a failed clear leaves the old failures counting.
  Run(kClearFailures, Params().Text(Pg::ValidUtf8(key)));
}

}  // namespace Server
