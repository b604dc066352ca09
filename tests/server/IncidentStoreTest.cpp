// One fault, one incident, on each backend: the key without the rate-limit mark, the
// per-report "loss reaches the target" counts and what they allow (the opening notice,
// the crowd line), the team's workflow, the closing notices, the views by failing hop
// and by players' network, and the migration that merges incidents of older databases.
#include <gtest/gtest.h>

#include "history/Sqlite.h"
#include "server/PgCluster.h"
#include "server/ServerTestSupport.h"
#include "server/StoreBackends.h"
#include "server/store/NoticeRules.h"
#include "server/store/Store.h"
#include "server/store/postgres/PgSchema.h"
#include "server/store/sqlite/SqliteSchema.h"

namespace {

using Server::Channel;
using Server::IncidentState;
using Server::NoticePolicy;
using Server::ReportRow;
using ServerTest::Backend;
using ServerTest::Row;

constexpr std::time_t kT0 = 1796000000;  // 2026-11-30, on an hour boundary

// A report of the fault "players of 5.6.0.0/16 lose packets from 80.1.2.0/24 on the way
// to game.test"; `stops` marks one whose loss stops at the hop.
ReportRow Fault(const std::string& sender, std::time_t at, bool stops = false,
                const std::string& source = "5.6.0.0/16") {
  return Row(sender, source, "80.1.2.0/24", "game.test", at, stops);
}

class IncidentStoreTest : public ServerTest::BackendTest {
 protected:
  int64_t Write(const ReportRow& row, NoticePolicy policy = {true, true, 20}) {
    std::string error;
    auto results = m_store->WriteBatch({row}, policy, error);
    EXPECT_TRUE(results) << error;
    return results ? (*results)[0].IncidentId : -1;
  }
  int64_t Q(const std::string& sql) { return m_db.QueryInt(sql); }
  int64_t Notices(int64_t incident, const char* kind) {
    return Q("SELECT count(*) FROM outbox WHERE incident_id = " + std::to_string(incident) +
             " AND kind = '" + kind + "'");
  }
};

TEST_P(IncidentStoreTest, RunsThatDifferOnlyInWhereTheLossStopsShareOneIncident) {
  // The hop alone first: no notice, the incident says the hop limits its answers.
  const int64_t id = Write(Fault("5.6.7.8", kT0, true));
  EXPECT_EQ(Notices(id, "opened"), 0);
  EXPECT_TRUE(m_store->GetIncident(id)->LossStopsAtHop);
  // The first report whose loss reaches the target opens it, once per channel.
  EXPECT_EQ(Write(Fault("5.6.7.9", kT0 + 60)), id);
  EXPECT_EQ(Notices(id, "opened"), 2);
  // The same player's later run stopping at the hop stays in it.
  EXPECT_EQ(Write(Fault("5.6.7.9", kT0 + 120, true)), id);
  EXPECT_EQ(Write(Fault("5.6.7.10", kT0 + 180)), id);
  EXPECT_EQ(Notices(id, "opened"), 2);
  const Server::IncidentSummary s = *m_store->GetIncident(id);
  EXPECT_FALSE(s.LossStopsAtHop);
  EXPECT_EQ(s.Reports, 4);
  EXPECT_EQ(s.ReachReports, 2);
  EXPECT_EQ(s.Players, 3);
  EXPECT_EQ(s.ReachPlayers, 2);
  EXPECT_EQ(Q("SELECT count(*) FROM incidents"), 1);
  // The opening notice quotes the first report whose loss reaches the target.
  const auto due = m_store->ClaimNotices(Channel::Email, "t", kT0 + 200, 10);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Content.FirstReportText, "report of 5.6.7.9");
  EXPECT_EQ(due[0].Content.FirstReportSender, "5.6.7.9");
  EXPECT_EQ(due[0].Content.ReachReports, 2);
}

TEST_P(IncidentStoreTest, TheCrowdLineCountsOnlyPlayersWhoseLossReachesTheTarget) {
  Write(Fault("5.6.7.1", kT0));
  Write(Fault("5.6.7.2", kT0 + 10));
  Write(Fault("5.6.7.3", kT0 + 20, true));  // only the hop: not counted, no line
  struct Case {
    const char* Caller;
    int64_t Players;
  } cases[] = {{"5.6.7.1", 1}, {"5.6.7.2", 1}, {"5.6.7.3", 0}, {"9.9.9.9", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(m_store->Crowd(c.Caller, "game.test", kT0 + 30).Players, c.Players) << c.Caller;
  // A player whose second run stops at the hop keeps his line: he is in the incident
  // with loss that reached the target.
  Write(Fault("5.6.7.2", kT0 + 40, true));
  EXPECT_EQ(m_store->Crowd("5.6.7.2", "game.test", kT0 + 50).Players, 1);
  // The hop-only player's run that now reaches the target counts him in.
  Write(Fault("5.6.7.3", kT0 + 60));
  EXPECT_EQ(m_store->Crowd("5.6.7.1", "game.test", kT0 + 70).Players, 2);
}

TEST_P(IncidentStoreTest, StatesAndNotesAreKeptAndResolvingEndsTheIncident) {
  const int64_t id = Write(Fault("5.6.7.8", kT0));
  ASSERT_TRUE(m_store->SetIncidentState(id, IncidentState::InWork, "anna", kT0 + 60));
  ASSERT_TRUE(m_store->AddIncidentNote(id, "anna", "Провайдер <уведомлён>", kT0 + 120));
  EXPECT_FALSE(m_store->SetIncidentState(id + 100, IncidentState::InWork, "anna", kT0));
  EXPECT_FALSE(m_store->AddIncidentNote(id + 100, "anna", "нет такого", kT0));
  Server::IncidentSummary s = *m_store->GetIncident(id);
  EXPECT_EQ(s.State, IncidentState::InWork);
  EXPECT_EQ(s.Assignee, "anna");
  const auto notes = m_store->IncidentNotes(id);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].State, IncidentState::InWork);
  EXPECT_EQ(notes[0].At, kT0 + 60);
  EXPECT_FALSE(notes[1].State);
  EXPECT_EQ(notes[1].Text, "Провайдер <уведомлён>");
  EXPECT_EQ(notes[1].Author, "anna");

  ASSERT_TRUE(m_store->SetIncidentState(id, IncidentState::Resolved, "boris", kT0 + 180));
  s = *m_store->GetIncident(id);
  EXPECT_EQ(s.State, IncidentState::Resolved);
  EXPECT_EQ(s.Assignee, "anna");  // who took it stays
  EXPECT_EQ(s.LatestNote, "Провайдер <уведомлён>");  // a state change is no written note
  EXPECT_EQ(m_store->ListIncidents({})[0].LatestNote, "Провайдер <уведомлён>");
  // The fault's next report, minutes later, opens a new incident that names the old one.
  const int64_t again = Write(Fault("5.6.7.9", kT0 + 240));
  EXPECT_NE(again, id);
  EXPECT_EQ(m_store->GetIncident(again)->PreviousId, id);
  EXPECT_EQ(Notices(again, "opened"), 2);
  EXPECT_EQ(Write(Fault("5.6.7.10", kT0 + 250)), again);
  EXPECT_EQ(m_store->GetIncident(id)->Reports, 1);
  EXPECT_EQ(m_store->Crowd("5.6.7.8", "game.test", kT0 + 250).Players, 0);  // his was resolved
}

TEST_P(IncidentStoreTest, AnAnnouncedIncidentThatEndsSendsOneClosingNoticePerChannel) {
  const NoticePolicy both{true, true, 20};
  const int64_t quiet = Write(Fault("5.6.7.8", kT0));                 // announced
  const int64_t hopOnly = Write(Row("7.7.7.7", "7.7.7.0/24", "80.1.2.0/24", "game.test",
                                    kT0, true));                       // never announced
  const int64_t resolved = Write(Row("8.8.8.8", "8.8.8.0/24", "80.1.2.0/24", "game.test",
                                     kT0 + 600));
  std::string error;
  // Nothing has ended yet.
  EXPECT_EQ(m_store->WriteClosingNotices(kT0 + 900, both, error), 0) << error;
  ASSERT_TRUE(m_store->SetIncidentState(resolved, IncidentState::Resolved, "anna", kT0 + 900));
  EXPECT_EQ(m_store->WriteClosingNotices(kT0 + 901, both, error), 2) << error;
  EXPECT_EQ(Notices(resolved, "closed"), 2);
  // 30 minutes without reports end the quiet one; a second look writes nothing more.
  EXPECT_EQ(m_store->WriteClosingNotices(kT0 + 1800, both, error), 2) << error;
  EXPECT_EQ(m_store->WriteClosingNotices(kT0 + 3600, both, error), 0) << error;
  EXPECT_EQ(Notices(quiet, "closed"), 2);
  EXPECT_EQ(Notices(hopOnly, "closed"), 0);
  // A closing notice tells how long, how many, and that the team resolved it.
  for (const auto& n : m_store->ClaimNotices(Channel::Telegram, "t", kT0 + 3600, 10)) {
    if (n.Content.Kind != Server::NoticeKind::Closed) continue;
    EXPECT_EQ(n.Content.Resolved, n.Content.IncidentId == resolved);
    EXPECT_EQ(n.Content.Players, 1);
  }
}

TEST_P(IncidentStoreTest, OneFailingHopShowsThePlayersNetworksBehindIt) {
  Write(Fault("5.6.7.1", kT0));
  Write(Fault("5.6.7.2", kT0 + 10));
  Write(Fault("9.1.2.3", kT0 + 20, false, "9.1.0.0/16"));
  Write(Row("5.6.7.1", "5.6.0.0/16", "81.1.1.0/24", "game.test", kT0 + 30));
  const auto hops = m_store->ListHopNetworks(kT0 + 60, "", "");
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].HopNetwork, "80.1.2.0/24");
  EXPECT_EQ(hops[0].Target, "game.test");
  EXPECT_EQ(hops[0].Networks, 2);
  EXPECT_EQ(hops[0].Players, 3);
  ASSERT_EQ(hops[0].Incidents.size(), 2u);
  EXPECT_EQ(hops[0].Incidents[0].SourceNetwork, "9.1.0.0/16");
  EXPECT_EQ(m_store->ListHopNetworks(kT0 + 60, "81.1.1.0/24", "game.test").size(), 1u);
  EXPECT_TRUE(m_store->ListHopNetworks(kT0 + 60 + 1800, "", "").empty());  // all ended

  const auto providers = m_store->ListProviders(kT0 + 60);
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0].SourceNetwork, "5.6.0.0/16");
  EXPECT_EQ(providers[0].OpenIncidents, 2);
  EXPECT_EQ(providers[0].Players, 3);  // summed over its two incidents
  EXPECT_EQ(m_store->ListProviders(kT0 + 2 * 86400).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, IncidentStoreTest, ServerTest::AllBackends(),
                         ServerTest::BackendName);

// A database of the schema before incidents were one per fault, with the data the old
// key made: a fault split by the rate-limit mark into two incidents (with two opening
// notices), its later recurrence, and a hop-only incident elsewhere.
class IncidentMigrationTest : public ::testing::TestWithParam<Backend> {
 protected:
  ServerTest::Database m_db{GetParam()};
};

TEST_P(IncidentMigrationTest, IncidentsOfOneFaultMergeAndKeepTheirReportsPlayersAndNotices) {
  const std::string problem = m_db.Prepare();
  if (problem.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << problem;
  ASSERT_EQ(problem, "");
  const bool pg = m_db.Kind() == Backend::Postgres;
  std::string schema = pg ? "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                            "INSERT INTO schema_version VALUES (0);"
                          : "";
  for (int v = 0; v < 3; ++v)
    schema += pg ? Server::Pg::kMigrations[v] : Server::SqliteSchema::kMigrations[v];
  schema += "UPDATE schema_version SET version = 3;";
  if (pg)
    schema += "CREATE TABLE reports_p202611 PARTITION OF reports FOR VALUES FROM (" +
              std::to_string(Server::MonthStart(kT0)) + ") TO (" +
              std::to_string(Server::NextMonthStart(kT0)) + ");";
  ASSERT_EQ(m_db.Exec(schema), "");
  const std::string t = std::to_string(kT0);
  auto at = [](std::time_t offset) { return std::to_string(kT0 + offset); };
  const std::string key = "'5.6.0.0/16', '80.1.2.0/24', 'game.test'";
  std::string data =
      "INSERT INTO incidents (id, source_network, hop_network, target, rate_limited, generation,"
      " opened_at, last_seen, reports, players, hop_address, first_report_id) VALUES"
      " (1, " + key + ", 0, 1, " + at(0) + ", " + at(600) + ", 2, 2, '80.1.2.5', 1),"
      " (2, " + key + ", 1, 1, " + at(300) + ", " + at(900) + ", 1, 1, '80.1.2.5', 3),"
      " (3, " + key + ", 0, 2, " + at(4500) + ", " + at(4500) + ", 1, 1, '80.1.2.5', 4),"
      " (4, '7.7.7.0/24', '80.1.2.0/24', 'game.test', 1, 1, " + at(0) + ", " + at(0) +
      ", 1, 1, '80.1.2.5', 5);"
      "INSERT INTO incident_heads (source_network, hop_network, target, rate_limited,"
      " generation, last_seen) VALUES (" + key + ", 0, 2, " + at(4500) + "), (" + key +
      ", 1, 1, " + at(900) + "), ('7.7.7.0/24', '80.1.2.0/24', 'game.test', 1, 1, " + at(0) +
      ");"
      "INSERT INTO reports (id, received_at, remote_addr, host, text, parsed, public_ip,"
      " public_ip_differs, source_network, source_name, target, trace_date, criteria,"
      " client_version, hops, first_problem_hop, loss_stops_at_hop, incident_id) VALUES";
  const struct {
    int Id;
    const char* Sender;
    std::time_t At;
    int Stops, Incident;
  } reports[] = {{1, "5.6.7.1", 0, 0, 1},
                 {2, "5.6.7.2", 600, 0, 1},
                 {3, "5.6.7.1", 900, 1, 2},
                 {4, "5.6.7.3", 4500, 0, 3},
                 {5, "7.7.7.7", 0, 1, 4}};
  for (const auto& r : reports)
    data += std::string(r.Id == 1 ? " " : ", ") + "(" + std::to_string(r.Id) + ", " + at(r.At) +
            ", '" + r.Sender + "', 'game.test', 'x', 1, '', 0, '', '', 'game.test', '', '', '',"
            " '[]', '80.1.2.5', " + std::to_string(r.Stops) + ", " + std::to_string(r.Incident) +
            ")";
  data +=
      ";INSERT INTO incident_players (incident_id, remote_addr) VALUES (1, '5.6.7.1'),"
      " (1, '5.6.7.2'), (2, '5.6.7.1'), (3, '5.6.7.3'), (4, '7.7.7.7');"
      "INSERT INTO outbox (id, channel, incident_id, kind, created_at, hour, state, tries,"
      " next_try_at, last_error, sent_at) VALUES (1, 'email', 1, 'opened', " + t + ", 0,"
      " 'sent', 1, " + t + ", '', " + t + "), (2, 'email', 2, 'opened', " + t + ", 0, 'sent',"
      " 1, " + t + ", '', " + t + ");";
  if (pg)
    data +=
        "SELECT setval('incidents_id_seq', 4); SELECT setval('reports_id_seq', 5);"
        "SELECT setval('outbox_id_seq', 2);";
  ASSERT_EQ(m_db.Exec(data), "");

  std::unique_ptr<Server::IStore> store = m_db.NewStore();
  std::string error;
  ASSERT_TRUE(store->Open(error)) << error;
  auto Q = [&](const std::string& sql) { return m_db.QueryInt(sql); };
  EXPECT_EQ(Q("SELECT version FROM schema_version"), 4);
  EXPECT_EQ(Q("SELECT count(*) FROM incidents"), 3);
  EXPECT_EQ(Q("SELECT count(*) FROM incidents WHERE rate_limited <> 0"), 0);
  EXPECT_EQ(Q("SELECT count(*) FROM reports WHERE incident_id = 1"), 3);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE incident_id = 1"), 2);
  const Server::IncidentSummary merged = *store->GetIncident(1);
  EXPECT_EQ(merged.Reports, 3);
  EXPECT_EQ(merged.Players, 2);
  EXPECT_EQ(merged.ReachReports, 2);
  EXPECT_EQ(merged.ReachPlayers, 2);
  EXPECT_EQ(merged.OpenedAt, kT0);
  EXPECT_EQ(merged.LastSeen, kT0 + 900);
  EXPECT_EQ(merged.State, IncidentState::New);
  EXPECT_EQ(store->GetIncident(3)->ReachReports, 1);
  EXPECT_TRUE(store->GetIncident(4)->LossStopsAtHop);
  // New reports find the migrated incidents under the new key.
  std::string writeError;
  auto write = [&](const ReportRow& row) {
    auto r = store->WriteBatch({row}, {true, false, 20}, writeError);
    return r ? (*r)[0].IncidentId : -1;
  };
  EXPECT_EQ(write(Fault("5.6.7.4", kT0 + 4600, true)), 3) << writeError;
  EXPECT_EQ(write(Row("7.7.7.8", "7.7.7.0/24", "80.1.2.0/24", "game.test", kT0 + 60)), 4);
  EXPECT_EQ(store->GetIncident(4)->ReachReports, 1);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE incident_id = 4 AND kind = 'opened'"), 1);
  EXPECT_EQ(write(Fault("5.6.7.9", kT0 + 9000)), 5);  // after a gap: a new one
  EXPECT_EQ(store->GetIncident(5)->PreviousId, 3);
}

INSTANTIATE_TEST_SUITE_P(Backends, IncidentMigrationTest, ServerTest::AllBackends(),
                         ServerTest::BackendName);

}  // namespace
