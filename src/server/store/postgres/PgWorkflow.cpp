// The team's workflow over the shared store (an incident's state, who took it, notes)
// and the closing notices of incidents that ended.
#include <algorithm>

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

// Ended incidents that owe a closing notice, taken by one receiver: another receiver's
// look at the same moment skips the rows this one holds. $1 the last report before it
// ended.
const Sql kTakeEnded{"closing_take",
                     "UPDATE incidents SET close_pending = 0 WHERE id IN ("
                     " SELECT id FROM incidents WHERE close_pending = 1"
                     " AND (last_seen <= $1::bigint OR state = 'resolved')"
                     " ORDER BY id FOR UPDATE SKIP LOCKED) RETURNING id"};
// Closing notices go only to the channels that carried an opened notice for the incident, each
// channel once.
const Sql kAnnounced{"closing_channels",
                     "SELECT DISTINCT channel FROM outbox WHERE incident_id = $1::bigint"
                     " AND kind = 'opened' ORDER BY channel"};

// The key and generation that identify the incident's row in incident_heads.
const Sql kIncidentKey{"workflow_key",
                       "SELECT source_network, hop_network, target, generation FROM incidents"
                       " WHERE id = $1::bigint"};
// The head first, in the writers' order, so that a writer of the same key never waits
// for this transaction while it waits for him.
const Sql kHeadResolved{"workflow_head",
                        "UPDATE incident_heads SET resolved = $1::integer"
                        " WHERE source_network = $2::text AND hop_network = $3::text"
                        " AND target = $4::text AND rate_limited = 0 AND generation = $5::bigint"};
// in_work makes $2 the assignee, new clears the assignee, and any other state keeps it.
const Sql kSetState{"workflow_state",
                    "UPDATE incidents SET state = $1::text, assignee = CASE $1::text"
                    " WHEN 'in_work' THEN $2::text WHEN 'new' THEN '' ELSE assignee END"
                    " WHERE id = $3::bigint"};
// Inserting through a select on incidents writes no row for a missing incident, so callers see 0
// affected rows and return false.
const Sql kAddNote{"workflow_note",
                   "INSERT INTO incident_notes (incident_id, author, at, state, text)"
                   " SELECT id, $2::text, $3::bigint, $4::text, $5::text FROM incidents"
                   " WHERE id = $1::bigint"};
// All of an incident's notes, oldest first.
const Sql kNotes{"workflow_notes",
                 "SELECT id, author, at, state, text FROM incident_notes"
                 " WHERE incident_id = $1::bigint ORDER BY id"};

}  // namespace

// Everything runs in one transaction. Taking the ended incidents clears close_pending, so any
// failure rolls back and leaves them pending for a later call. The return value counts notices
// inserted; capped-out and disabled ones are not counted.
std::optional<int> PgStore::WriteClosingNotices(std::time_t now, const NoticePolicy& policy,
                                                std::string& error) {
  Pg::Lease conn = m_pool.Take(error);
  if (!conn) return std::nullopt;
  auto fail = [&](const Result& r) -> std::optional<int> {
    error = m_pool.Scrub(r.Error());
    conn->ExecFixed("ROLLBACK");
    return std::nullopt;
  };
  Result r = conn->ExecFixed("BEGIN");
  if (!r.Ok()) return fail(r);
  // An incident has ended when its last report is at or before now minus the gap, or when it was
  // resolved.
  const Result ended = conn->Exec(kTakeEnded, Params().Int(now - kIncidentGapSeconds));
  if (!ended.Ok()) return fail(ended);
  std::vector<std::pair<int64_t, Channel>> owed;
  for (int i = 0; i < ended.Rows(); ++i) {
    const int64_t incident = ended.Int(i, 0);
    const Result channels = conn->Exec(kAnnounced, Params().Int(incident));
    if (!channels.Ok()) return fail(channels);
    for (int k = 0; k < channels.Rows(); ++k)
      if (const std::optional<Channel> channel = ChannelFromName(channels.Text(k, 0)))
        owed.emplace_back(incident, *channel);
  }
  // The hour counters last, e-mail before Telegram, as the writers take them.
  std::stable_sort(owed.begin(), owed.end(), [](const auto& a, const auto& b) {
    // The stable sort groups by the channel's enum value and keeps the ascending incident ids
    // within each channel.
    return static_cast<int>(a.second) < static_cast<int>(b.second);
  });
  int written = 0;
  const int64_t hour = NoticeHour(now);
  for (const auto& [incident, channel] : owed) {
    const bool on = channel == Channel::Email ? policy.EmailOn : policy.TelegramOn;
    // A disabled channel writes nothing. The incident's close_pending is still cleared on commit,
    // so it never gets that closing notice later.
    if (!on) continue;
    // kNoticeHour must return exactly one row, the channel's count for this hour. ApplyHourlyCap
    // uses it to choose the notice's kind and due time, or to drop the notice.
    r = conn->Exec(kNoticeHour, Params().Text(ChannelName(channel)).Int(hour));
    if (!r.Ok() || r.Rows() != 1) return fail(r);
    const std::optional<CappedNotice> capped =
        ApplyHourlyCap(NoticeKind::Closed, r.Int(0, 0), policy.CapPerHour, now);
    if (!capped) continue;
    r = conn->Exec(kNoticeInsert, Params()
                                      .Text(ChannelName(channel))
                                      .Int(incident)
                                      .Text(KindName(capped->Kind))
                                      .Int(now)
                                      .Int(hour)
                                      .Int(capped->DueAt));
    if (!r.Ok()) return fail(r);
    ++written;
  }
  r = conn->ExecFixed("COMMIT");
  if (!r.Ok()) return fail(r);
  return written;
}

// The head's resolved flag is set to 1 only for Resolved, so moving to any other state clears it.
// A head update that matches no row is not a failure. The state change and its note then follow;
// the note carries the state name and empty text.
bool PgStore::SetIncidentState(int64_t id, IncidentState state, const std::string& user,
                               std::time_t now) {
  std::string error;
  Pg::Lease conn = m_pool.Take(error);
  if (!conn) return false;
  auto fail = [&] {
    conn->ExecFixed("ROLLBACK");
    return false;
  };
  const std::string name = IncidentStateName(state);
  if (!conn->ExecFixed("BEGIN").Ok()) return fail();
  const Result key = conn->Exec(kIncidentKey, Params().Int(id));
  // A missing incident rolls back and returns false.
  if (!key.Ok() || key.Rows() != 1) return fail();
  if (!conn->Exec(kHeadResolved, Params()
                                     .Int(state == IncidentState::Resolved ? 1 : 0)
                                     .Text(key.Text(0, 0))
                                     .Text(key.Text(0, 1))
                                     .Text(key.Text(0, 2))
                                     .Int(key.Int(0, 3)))
           .Ok())
    return fail();
  const Result set =
      conn->Exec(kSetState, Params().Text(name).Text(Pg::ValidUtf8(user)).Int(id));
  // Exactly one incident must change, or the head update is rolled back too.
  if (!set.Ok() || set.Affected() != 1) return fail();
  const Result note = conn->Exec(
      kAddNote, Params().Int(id).Text(Pg::ValidUtf8(user)).Int(now).Text(name).Text(""));
  if (!note.Ok() || note.Affected() != 1) return fail();
  return conn->ExecFixed("COMMIT").Ok();
}

bool PgStore::AddIncidentNote(int64_t id, const std::string& user, const std::string& text,
                              std::time_t now) {
  // The empty state marks a plain note, which is the kind MTRK_INCIDENT_COLUMNS shows as the
  // latest note.
  const Result r = Run(kAddNote, Params()
                                     .Int(id)
                                     .Text(Pg::ValidUtf8(user))
                                     .Int(now)
                                     .Text("")
                                     .Text(Pg::ValidUtf8(text)));
  return r.Ok() && r.Affected() == 1;
}

std::vector<IncidentNote> PgStore::IncidentNotes(int64_t id) {
  std::vector<IncidentNote> notes;
  // A failed statement yields no notes.
  const Result r = Run(kNotes, Params().Int(id));
  for (int i = 0; i < r.Rows(); ++i) {
    IncidentNote n;
    n.Id = r.Int(i, 0);
    n.Author = r.Text(i, 1);
    n.At = static_cast<std::time_t>(r.Int(i, 2));
    n.State = IncidentStateFromName(r.Text(i, 3));
    n.Text = r.Text(i, 4);
    notes.push_back(std::move(n));
  }
  return notes;
}

}  // namespace Server
