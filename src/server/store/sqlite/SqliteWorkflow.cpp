// The team's workflow over the embedded store: an incident's state, who took it, notes.
#include "server/store/NoticeRules.h"
#include "server/store/sqlite/SqliteSupport.h"

namespace Server::SqliteSupport {

using History::Connection;
using History::Statement;

// Sets the state, assigns the incident to user on in_work and clears the assignee on new, mirrors
// resolved onto the incident head, then records the change as a note. Returns false when no
// incident has this id or any step fails; earlier steps are not undone here.
bool SetIncidentState(Connection& db, int64_t id, IncidentState state, const std::string& user,
                      std::time_t now) {
  const std::string_view name = IncidentStateName(state);
  std::string source, hop, target;
  int64_t generation = 0;
  {
    Statement q(db,
                "UPDATE incidents SET state = ?1, assignee = CASE ?1 WHEN 'in_work' THEN ?2"
                " WHEN 'new' THEN '' ELSE assignee END WHERE id = ?3"
                " RETURNING source_network, hop_network, target, generation");
    q.Bind(1, name);
    q.Bind(2, std::string_view(user));
    q.Bind(3, id);
    if (q.Step() != SQLITE_ROW) return false;
    source = q.Text(0);
    hop = q.Text(1);
    target = q.Text(2);
    generation = q.Int(3);
    // A second step finishes the RETURNING statement.
    if (q.Step() != SQLITE_DONE) return false;
  }
  {
    // A resolved incident takes no more reports: the fault's next one opens a new
    // incident. Taking the state back before that keeps the incident going.
    Statement q(db,
                "UPDATE incident_heads SET resolved = ? WHERE source_network = ?"
                " AND hop_network = ? AND target = ? AND rate_limited = 0 AND generation = ?");
    // Only the head whose current generation is this incident is touched, so changing an older
    // incident leaves the head alone.
    q.Bind(1, state == IncidentState::Resolved ? 1 : 0);
    q.Bind(2, std::string_view(source));
    q.Bind(3, std::string_view(hop));
    q.Bind(4, std::string_view(target));
    q.Bind(5, generation);
    if (q.Step() != SQLITE_DONE) return false;
  }
  // The note carries the state name and empty text; the latest-note column only takes notes whose
  // state is empty.
  return AddIncidentNote(db, id, user, state, "", now);
}

// Inserting through a SELECT on incidents writes nothing for an unknown id, so sqlite3_changes is
// 0 and the result is false. A missing state is stored as empty.
bool AddIncidentNote(Connection& db, int64_t id, const std::string& user,
                     std::optional<IncidentState> state, const std::string& text,
                     std::time_t now) {
  Statement q(db,
              "INSERT INTO incident_notes (incident_id, author, at, state, text)"
              " SELECT id, ?, ?, ?, ? FROM incidents WHERE id = ?");
  q.Bind(1, std::string_view(user));
  q.Bind(2, static_cast<int64_t>(now));
  q.Bind(3, std::string_view(state ? IncidentStateName(*state) : ""));
  q.Bind(4, std::string_view(text));
  q.Bind(5, id);
  return q.Step() == SQLITE_DONE && sqlite3_changes(db.Handle()) == 1;
}

// Returns notes oldest first; an unrecognised state reads as no state.
std::vector<IncidentNote> IncidentNotes(Connection& db, int64_t id) {
  Statement q(db,
              "SELECT id, author, at, state, text FROM incident_notes WHERE incident_id = ?"
              " ORDER BY id");
  q.Bind(1, id);
  std::vector<IncidentNote> notes;
  while (q.Step() == SQLITE_ROW) {
    IncidentNote n;
    n.Id = q.Int(0);
    n.Author = q.Text(1);
    n.At = static_cast<std::time_t>(q.Int(2));
    n.State = IncidentStateFromName(q.Text(3));
    n.Text = q.Text(4);
    notes.push_back(std::move(n));
  }
  return notes;
}

}  // namespace Server::SqliteSupport
