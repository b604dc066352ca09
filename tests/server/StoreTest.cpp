// The stores on real databases, every case on each backend from one table (the SQLite
// file, a throwaway PostgreSQL cluster): incidents keyed and counted by upserts, the
// 30-minute rule, the outbox's notices per incident with the hourly cap and their
// leases, the crowd question, retention.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "server/store/NoticeRules.h"
#include "server/intake/ReportWriter.h"
#include "server/ServerTestSupport.h"
#include "server/store/Store.h"
#include "server/StoreBackends.h"

namespace {

using Server::Channel;
using Server::NoticeKind;
using Server::NoticePolicy;
using Server::ReportRow;
using ServerTest::Backend;
using ServerTest::Row;

constexpr std::time_t kT0 = 1796000000;  // 2026-11-30, on an hour boundary
constexpr std::time_t kHourStart = kT0 - kT0 % 3600;

class StoreTest : public ServerTest::BackendTest {
 protected:
  // One batch in, one result per row out; a failed write is recorded as a test failure and gives
  // an empty vector. The default policy turns both channels on with an hourly cap of 20, as the
  // cap test's {true, false, 5} is e-mail only with a cap of 5.
  std::vector<Server::WriteResult> Write(const std::vector<ReportRow>& rows,
                                         NoticePolicy policy = {true, true, 20}) {
    std::string error;
    auto results = m_store->WriteBatch(rows, policy, error);
    EXPECT_TRUE(results) << error;
    return results ? *results : std::vector<Server::WriteResult>{};
  }
  // -1 when the write failed and no result came back.
  int64_t Write(const ReportRow& row, NoticePolicy policy = {true, true, 20}) {
    auto results = Write(std::vector<ReportRow>{row}, policy);
    return results.empty() ? -1 : results[0].IncidentId;
  }
  int64_t Q(const std::string& sql) { return m_db.QueryInt(sql); }
  // Every claim in these tests holds its lease as "test" unless another holder is named, and
  // MarkSent and MarkFailed must name the same holder.
  std::vector<Server::DueNotice> Claim(Channel channel, std::time_t now, int limit,
                                       const std::string& holder = "test") {
    return m_store->ClaimNotices(channel, holder, now, limit);
  }
};

TEST_P(StoreTest, ReportsOfOneNetworkHopAndTargetJoinOneIncident) {
  const int64_t a = Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0));
  EXPECT_EQ(Write(Row("5.6.7.9", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 60)), a);
  EXPECT_EQ(Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 120)), a);
  EXPECT_EQ(Write(Row("5.6.1.1", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 180)), a);
  // Where the loss stops is a property of the report, not of the fault.
  EXPECT_EQ(Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 240, true)), a);
  // Another source network, another hop network, another target: each a key of its own.
  std::set<int64_t> others = {
      Write(Row("7.7.7.7", "7.7.7.0/24", "80.1.2.0/24", "game.test", kT0)),
      Write(Row("5.6.7.8", "5.6.0.0/16", "81.1.2.0/24", "game.test", kT0)),
      Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "other.test", kT0)),
  };
  // Each of the three rows changes one part of the key, so each opens an incident of its own,
  // distinct from the others and from a.
  EXPECT_EQ(others.size(), 3u);
  EXPECT_FALSE(others.count(a));
  const std::string id = std::to_string(a);
  EXPECT_EQ(Q("SELECT reports FROM incidents WHERE id = " + id), 5);
  // The fifth row carries the extra flag and is left out of reach_reports, so 5 reports give 4.
  EXPECT_EQ(Q("SELECT reach_reports FROM incidents WHERE id = " + id), 4);
  EXPECT_EQ(Q("SELECT players FROM incidents WHERE id = " + id), 3);
  // opened_at stays at the first report and last_seen follows the newest one.
  EXPECT_EQ(Q("SELECT opened_at FROM incidents WHERE id = " + id), kT0);
  EXPECT_EQ(Q("SELECT last_seen FROM incidents WHERE id = " + id), kT0 + 240);
  EXPECT_EQ(Q("SELECT count(*) FROM reports WHERE incident_id = " + id), 5);
  EXPECT_EQ(Q("SELECT first_report_id FROM incidents WHERE id = " + id),
            Q("SELECT min(id) FROM reports WHERE incident_id = " + id));
  // Four incidents in the hour stay well under the default cap of 20.
  EXPECT_EQ(Q("SELECT count(*) FROM incidents WHERE rate_limited = 1"), 0);
}

TEST_P(StoreTest, IdsFollowTheOrderRowsCameIn) {
  // Whatever order a store takes its locks in, newest first stays newest first.
  const auto results = Write({Row("9.9.9.9", "9.9.9.0/24", "", "z.test", kT0),
                              Row("1.1.1.1", "1.1.1.0/24", "", "a.test", kT0),
                              Row("5.5.5.5", "5.5.5.0/24", "", "m.test", kT0),
                              Row("1.1.1.2", "1.1.1.0/24", "", "a.test", kT0)});
  // Rows 1 and 3 share source network and target, so row 3 joins row 1's incident; incident ids
  // still follow first appearance (z, then a, then m) whatever order the store locks keys in.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_LT(results[0].IncidentId, results[1].IncidentId);
  EXPECT_LT(results[1].IncidentId, results[2].IncidentId);
  EXPECT_EQ(results[3].IncidentId, results[1].IncidentId);
  // Report ids rise strictly in the order of the rows in the batch.
  for (size_t i = 1; i < results.size(); ++i)
    EXPECT_LT(results[i - 1].ReportId, results[i].ReportId);
}

TEST_P(StoreTest, AGapOfThirtyMinutesOpensANewIncident) {
  const auto row = [](std::time_t at) {
    return Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", at);
  };
  const int64_t first = Write(row(kT0));
  // The gap is measured from the incident's newest report, so 1799 seconds after kT0 joins.
  EXPECT_EQ(Write(row(kT0 + 1799)), first);         // just under 30 minutes
  EXPECT_EQ(Write(row(kT0 + 1799 + 1799)), first);  // counted from the last report
  // Exactly 1800 seconds after the newest report (kT0 + 3598) opens a new incident: 1799 joins,
  // 1800 does not.
  const int64_t second = Write(row(kT0 + 1799 + 1799 + 1800));
  // Counting reports draws no ids: the next incident's id is the next number.
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(Write(row(kT0 + 1799 + 1799 + 1800 + 10)), second);
  // The first incident has reports at kT0, +1799 and +3598; the second at +5398 and +5408.
  EXPECT_EQ(Q("SELECT reports FROM incidents WHERE id = " + std::to_string(first)), 3);
  EXPECT_EQ(Q("SELECT reports FROM incidents WHERE id = " + std::to_string(second)), 2);
  // Each opening is a notice on each channel.
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE kind = 'opened'"), 4);
}

TEST_P(StoreTest, AFloodOfOneIncidentMakesOnlyTheOpeningAndTheMilestones) {
  // 10,000 reports from 1,000 players within ten minutes, in batches as the writer
  // would commit them.
  std::vector<ReportRow> batch;
  for (int i = 0; i < 10000; ++i) {
    // i % 1000 gives 1000 players: the third octet i % 1000 / 250 runs 0..3 and the fourth i % 250
    // + 1 runs 1..250, 4 × 250 addresses, each sending ten times.
    const std::string sender =
        "5.6." + std::to_string(i % 1000 / 250) + "." + std::to_string(i % 250 + 1);
    // i / 20 puts twenty reports in each second, so the last report is at kT0 + 499.
    batch.push_back(Row(sender, "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + i / 20));
    // 10,000 is a multiple of 500, so twenty full batches are written and none is left to flush
    // after the loop.
    if (batch.size() == 500) {
      Write(batch);
      batch.clear();
    }
  }
  EXPECT_EQ(Q("SELECT count(*) FROM incidents"), 1);
  EXPECT_EQ(Q("SELECT reports FROM incidents"), 10000);
  EXPECT_EQ(Q("SELECT players FROM incidents"), 1000);
  for (const char* channel : {"email", "telegram"}) {
    const std::string where = std::string(" FROM outbox WHERE channel = '") + channel + "'";
    EXPECT_EQ(Q("SELECT count(*)" + where), 4) << channel;  // opened, 10, 100, 1000
    EXPECT_EQ(Q("SELECT count(*)" + where + " AND kind = 'opened'"), 1);
    EXPECT_EQ(Q("SELECT count(*)" + where + " AND kind = 'milestone'"), 3);
  }
  // The three milestone notices above come from the flood; these checks pin the rule at counts the
  // flood does not reach: 10 and 1,000,000 are milestones, 1, 20 and 110 are not.
  EXPECT_TRUE(Server::IsPlayersMilestone(10));
  EXPECT_TRUE(Server::IsPlayersMilestone(1000000));
  EXPECT_FALSE(Server::IsPlayersMilestone(1));
  EXPECT_FALSE(Server::IsPlayersMilestone(20));
  EXPECT_FALSE(Server::IsPlayersMilestone(110));
}

TEST_P(StoreTest, TheHourlyCapLeavesOneSummaryDueAtTheEndOfTheHour) {
  // 25 incidents (25 targets) in one hour, cap 5, e-mail only.
  const NoticePolicy policy{true, false, 5};
  // Each row names a new target, so each opens an incident, all within the first 25 seconds of the
  // hour.
  for (int i = 0; i < 25; ++i)
    Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "t" + std::to_string(i) + ".test",
              kHourStart + i),
          policy);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE channel = 'telegram'"), 0);
  // The first five incidents get their opening notice; the other 20 go uncounted individually and
  // into one summary.
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE kind = 'opened'"), 5);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE kind = 'summary'"), 1);
  // The summary is held back until the hour the openings fell in is over.
  EXPECT_EQ(Q("SELECT next_try_at FROM outbox WHERE kind = 'summary'"), kHourStart + 3600);

  // At kHourStart + 100 only the five openings are due; the summary is not.
  EXPECT_EQ(Claim(Channel::Email, kHourStart + 100, 100).size(), 5u);
  // Their leases have run out by the end of the hour.
  const auto atHourEnd = Claim(Channel::Email, kHourStart + 3600, 100);
  // Six: the five openings again, their leases having ended, and the summary last, holding back 25
  // − 5 = 20 openings.
  ASSERT_EQ(atHourEnd.size(), 6u);
  EXPECT_EQ(atHourEnd.back().Content.Kind, NoticeKind::Summary);
  EXPECT_EQ(atHourEnd.back().Content.HeldBack, 20);
  // The next hour has a fresh allowance.
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "next.test", kHourStart + 3600), policy);
  // The opened count goes from 5 to 6: the incident in the new hour gets its opening through.
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE kind = 'opened'"), 6);
}

TEST_P(StoreTest, OutboxRowsCarryTheIncidentAndMoveFromPendingToSent) {
  ReportRow row = Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0);
  row.Text = "Объект трассировки: game.test\r\n";
  const int64_t incident = Write(row);
  Write(Row("5.6.7.9", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 5));

  // The second row joins the first row's incident, so one opening notice is due; its content shows
  // both rows, the incident as it stands after the second write rather than at its opening.
  auto due = Claim(Channel::Telegram, kT0, 10);
  ASSERT_EQ(due.size(), 1u);
  const Server::NoticeContent& c = due[0].Content;
  EXPECT_EQ(c.Kind, NoticeKind::Opened);
  EXPECT_EQ(c.IncidentId, incident);
  EXPECT_EQ(c.Target, "game.test");
  EXPECT_EQ(c.SourceNetwork, "5.6.0.0/16");
  EXPECT_EQ(c.HopNetwork, "80.1.2.0/24");
  EXPECT_EQ(c.HopAddress, "80.1.2.5");
  EXPECT_EQ(c.Players, 2);
  EXPECT_EQ(c.Reports, 2);
  EXPECT_EQ(c.FirstSeen, kT0);
  EXPECT_EQ(c.LastSeen, kT0 + 5);
  EXPECT_EQ(c.FirstReportText, row.Text);

  EXPECT_FALSE(m_store->IncidentNoticeSent(incident, Channel::Telegram));
  // A notice taken is no one else's until its lease ends; only its holder marks it.
  EXPECT_TRUE(Claim(Channel::Telegram, kT0, 10, "other").empty());
  // While the lease is held, the channel's next due moment is the lease's end.
  EXPECT_EQ(m_store->NextDue(Channel::Telegram), kT0 + Server::kNoticeLeaseSeconds);
  // A holder that did not claim the notice cannot mark it.
  EXPECT_FALSE(m_store->MarkFailed(due[0].Id, "other", "refused", kT0 + 2));
  // The failure sets the next try to kT0 + 2 and frees the lease.
  ASSERT_TRUE(m_store->MarkFailed(due[0].Id, "test", "refused", kT0 + 2));
  EXPECT_TRUE(Claim(Channel::Telegram, kT0 + 1, 10).empty());
  // Next due now follows the failure's retry moment, not the old lease.
  EXPECT_EQ(m_store->NextDue(Channel::Telegram), kT0 + 2);
  due = Claim(Channel::Telegram, kT0 + 2, 10);
  ASSERT_EQ(due.size(), 1u);
  // Tries counts marked attempts: the failure made it 1, and the send below makes it 2.
  EXPECT_EQ(due[0].Tries, 1);
  ASSERT_TRUE(m_store->MarkSent(due[0].Id, "test", kT0 + 3));
  // A notice already sent is no longer held, so a second MarkSent is refused.
  EXPECT_FALSE(m_store->MarkSent(due[0].Id, "test", kT0 + 4));  // once
  EXPECT_TRUE(m_store->IncidentNoticeSent(incident, Channel::Telegram));
  EXPECT_FALSE(m_store->IncidentNoticeSent(incident, Channel::Email));
  // No pending notice on the channel: NextDue has no value.
  EXPECT_FALSE(m_store->NextDue(Channel::Telegram));
  EXPECT_EQ(Q("SELECT tries FROM outbox WHERE channel = 'telegram'"), 2);
}

TEST_P(StoreTest, NoNoticeIsWrittenForAChannelThatIsNotConfigured) {
  // Neither channel on: the report is still stored but no outbox row is written.
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0), {false, false, 20});
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 1);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox"), 0);
}

TEST_P(StoreTest, CrowdCountsTheOtherPlayersOfTheCallersOpenIncident) {
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0));
  // Players counts only the others in the caller's incident, so the lone reporter gets 0.
  EXPECT_EQ(m_store->Crowd("5.6.7.8", "game.test", kT0).Players, 0);  // alone
  Write(Row("5.6.7.9", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 10));
  Write(Row("5.6.7.10", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 20));
  const Server::CrowdAnswer crowd = m_store->Crowd("5.6.7.8", "game.test", kT0 + 30);
  EXPECT_EQ(crowd.Players, 2);
  EXPECT_EQ(crowd.OpenedAt, kT0);
  EXPECT_EQ(crowd.Hop, "80.1.2.5");
  EXPECT_EQ(m_store->Crowd("9.9.9.9", "game.test", kT0 + 30).Players, 0);         // never reported
  EXPECT_EQ(m_store->Crowd("5.6.7.8", "other.test", kT0 + 30).Players, 0);        // other target
  // At kT0 + 1820 the newest report (kT0 + 20) is 1800 seconds old, the same limit as the
  // 30-minute rule, so the incident counts as closed.
  EXPECT_EQ(m_store->Crowd("5.6.7.8", "game.test", kT0 + 20 + 1800).Players, 0);  // closed
}

TEST_P(StoreTest, ReopeningKeepsTheRowsAndTheSchema) {
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0));
  // The first store is dropped before the second opens on the same database.
  m_store.reset();
  m_store = m_db.NewStore();
  std::string error;
  ASSERT_TRUE(m_store->Open(error)) << error;
  // Opening a store on an existing schema leaves one version row, not one per opening.
  EXPECT_EQ(Q("SELECT version FROM schema_version"), 4);
  EXPECT_EQ(Q("SELECT count(*) FROM schema_version"), 1);
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 1);
  if (m_db.Kind() == Backend::Sqlite) {
    EXPECT_EQ(m_db.QueryText("PRAGMA journal_mode"), "wal");
  }
  EXPECT_TRUE(m_store->CanWrite());
}

TEST_P(StoreTest, TextsComeBackByteForByte) {
  // A player may send any bytes; the report's text is kept as sent, and a text that is
  // not UTF-8 does not cost the batch it came in.
  ReportRow odd = Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0);
  // The bytes are taken as they stand; the test needs only that they come back unchanged.
  odd.Text = std::string("caf\xC3\xA9 \xFF\xFE") + " broken \xE2\x82" + " <b>&amp;</b>\r\n";
  odd.Host = "bad\xC0\xAFhost";
  // A second, plain row in the same batch: both rows must be written.
  const auto results =
      Write({odd, Row("5.6.7.9", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 1)});
  ASSERT_EQ(results.size(), 2u);
  // Both rows join one incident, so one opening notice carries the first row's text.
  const auto due = Claim(Channel::Email, kT0, 10);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Content.FirstReportText, odd.Text);
}

TEST_P(StoreTest, RetentionRemovesTheReportsAndIncidentsOfOldMonths) {
  const std::time_t now = kT0;
  // 400 days back lies beyond the 365-day retention; the 200-day report lies within it.
  const std::time_t old = now - 400 * 86400;
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "old.test", old));
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "old.test", old + 60));
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "recent.test", now - 200 * 86400));
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", now));
  std::string error;
  ASSERT_TRUE(m_store->Maintain(now, 365, error)) << error;
  // The two 400-day-old reports go; the 200-day one and the current one stay.
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 2);
  EXPECT_EQ(Q("SELECT count(*) FROM reports WHERE target = 'old.test'"), 0);
  // old.test's incident goes with its reports, leaving recent.test and game.test.
  EXPECT_EQ(Q("SELECT count(*) FROM incidents"), 2);
  // Nothing kept points at what went.
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE incident_id NOT IN (SELECT id FROM incidents)"),
            0);
  EXPECT_EQ(Q("SELECT count(*) FROM reports WHERE incident_id NOT IN (SELECT id FROM incidents)"),
            0);
  // Running it again changes nothing, and the store still takes reports.
  ASSERT_TRUE(m_store->Maintain(now, 365, error)) << error;
  // A report ten seconds after the kept game.test report joins its incident, and the count rises
  // to 3.
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", now + 10));
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 3);
}

// A clock set far ahead (a wrong date, a virtual machine restored) must not make the
// clean-up take what was received last: age counts from the newest stored report too.
TEST_P(StoreTest, RetentionMeasuresAgeAgainstTheNewestReportAsWellAsTheClock) {
  struct Case {
    const char* what;
    std::time_t clock;  // the clock at the clean-up
    int64_t kept;       // of three reports: 400 days before kT0, 200 days before, at kT0
  };
  // The cut-off is 365 days before the earlier of the clock and the newest report. Clock two years
  // ahead: the newest report is kT0, so the cut-off is kT0 − 365 days and only the 400-day report
  // goes. Clock 100 days behind: the cut-off is kT0 − 465 days and all three stay.
  const std::vector<Case> cases = {
      {"the clock right", kT0, 2},
      {"the clock two years ahead", kT0 + 2 * 365 * 86400, 2},
      {"the clock thirty years ahead", kT0 + 30 * 365 * 86400, 2},
      {"the clock behind the newest report", kT0 - 100 * 86400, 3},
  };
  // Each case writes under a target of its own, so what earlier cases kept does not enter its
  // counts.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string target = "case" + std::to_string(i) + ".test";
    for (std::time_t age : {400, 200, 0})
      Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", target, kT0 - age * 86400));
    std::string error;
    ASSERT_TRUE(m_store->Maintain(c.clock, 365, error)) << c.what << ": " << error;
    EXPECT_EQ(Q("SELECT count(*) FROM reports WHERE target = '" + target + "'"), c.kept)
        << c.what;
    // The report received at kT0 survives every case.
    EXPECT_EQ(Q("SELECT count(*) FROM reports WHERE target = '" + target +
                "' AND received_at = " + std::to_string(kT0)),
              1)
        << c.what;
  }
}

// A store that holds its first batch until the test lets it go, so that the posts
// behind it queue up.
class GatedStore final : public Server::IReportStore {
 public:
  // Passes every call straight to the wrapped store; only WriteBatch adds the gate.
  explicit GatedStore(Server::IReportStore& inner) : m_inner(inner) {}
  bool Open(std::string& error) override { return m_inner.Open(error); }
  std::optional<std::vector<Server::WriteResult>> WriteBatch(const std::vector<ReportRow>& rows,
                                                             const NoticePolicy& policy,
                                                             std::string& error) override {
    // fetch_add returns the old value, so only the first batch waits at the gate and every later
    // one goes through at once.
    if (Batches.fetch_add(1) == 0) {
      std::unique_lock lock(m_mutex);
      // The predicate covers a Release that came before the wait and any spurious wake-up.
      m_open.wait(lock, [this] { return m_released; });
    }
    // Recorded after the gate, so the sizes show how the writer grouped the posts that piled up
    // behind it.
    BatchSizes.push_back(rows.size());
    return m_inner.WriteBatch(rows, policy, error);
  }
  std::vector<Server::DueNotice> ClaimNotices(Channel c, const std::string& holder, std::time_t now,
                                              int limit) override {
    return m_inner.ClaimNotices(c, holder, now, limit);
  }
  std::optional<std::time_t> NextDue(Channel c) override { return m_inner.NextDue(c); }
  bool MarkSent(int64_t id, const std::string& holder, std::time_t now) override {
    return m_inner.MarkSent(id, holder, now);
  }
  bool MarkFailed(int64_t id, const std::string& holder, const std::string& e,
                  std::time_t next) override {
    return m_inner.MarkFailed(id, holder, e, next);
  }
  bool IncidentNoticeSent(int64_t id, Channel c) override {
    return m_inner.IncidentNoticeSent(id, c);
  }
  Server::CrowdAnswer Crowd(const std::string& s, const std::string& t, std::time_t n) override {
    return m_inner.Crowd(s, t, n);
  }
  std::optional<int> WriteClosingNotices(std::time_t now, const NoticePolicy& policy,
                                         std::string& error) override {
    return m_inner.WriteClosingNotices(now, policy, error);
  }
  bool CanWrite() override { return m_inner.CanWrite(); }
  bool Maintain(std::time_t now, int days, std::string& error) override {
    return m_inner.Maintain(now, days, error);
  }

  // The flag is set under the mutex before notifying, so a writer between checking it and waiting
  // cannot miss the release.
  void Release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_open.notify_all();
  }
  // Atomic because the test thread polls it while the writer thread increments it.
  std::atomic<int> Batches{0};
  std::vector<size_t> BatchSizes;  // written by the writer thread only

 private:
  Server::IReportStore& m_inner;
  std::mutex m_mutex;
  std::condition_variable m_open;
  bool m_released = false;
};

TEST_P(StoreTest, TheWriterCommitsAllWaitingPostsInOneTransaction) {
  GatedStore gated(*m_store);
  // No channel configured: the writer only stores reports.
  Server::ReportWriter writer(gated, {false, false, 20}, nullptr);
  std::vector<std::thread> posts;
  std::vector<int64_t> ids(21, 0);
  // The first post's batch of one enters the gate and blocks the writer; the loop below waits
  // until it has.
  posts.emplace_back(
      [&] { ids[0] = writer.Write(Row("5.6.7.8", "5.6.0.0/16", "", "game.test", kT0))->ReportId; });
  while (gated.Batches.load() == 0) std::this_thread::yield();
  // Twenty posts queue up while the writer is held at the gate.
  for (int i = 1; i <= 20; ++i)
    posts.emplace_back([&, i] {
      auto result =
          writer.Write(Row("5.6.7." + std::to_string(i), "5.6.0.0/16", "", "game.test", kT0 + i));
      ids[static_cast<size_t>(i)] = result ? result->ReportId : -1;
    });
  while (writer.Queued() < 20) std::this_thread::yield();
  // The writer finishes the held batch of one, then takes all twenty waiting posts as its next
  // batch.
  gated.Release();
  for (std::thread& t : posts) t.join();
  writer.Stop();
  EXPECT_EQ(gated.BatchSizes, (std::vector<size_t>{1, 20}));
  std::set<int64_t> distinct(ids.begin(), ids.end());
  // 21 distinct report ids, none of them the -1 that marks a write without a result.
  EXPECT_EQ(distinct.size(), 21u);
  EXPECT_FALSE(distinct.count(-1));
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 21);
  // After Stop nothing more is acknowledged.
  EXPECT_FALSE(writer.Write(Row("5.6.7.8", "5.6.0.0/16", "", "game.test", kT0)));
}

// Runs every StoreTest case once per backend, the instance named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ServerTest::AllBackends(),
                         ServerTest::BackendName);

}  // namespace
