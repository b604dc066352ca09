// The SQLite store on real files: incidents keyed and counted by upserts, the 30-minute
// rule, the outbox's notices per incident with the hourly cap, the crowd question.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "server/ReportWriter.h"
#include "server/ServerTestSupport.h"
#include "server/Store.h"
#include "support/TempDir.h"

namespace {

using Server::Channel;
using Server::NoticeKind;
using Server::NoticePolicy;
using Server::ReportRow;
using ServerTest::QueryInt;
using ServerTest::Row;

constexpr std::time_t kT0 = 1796000000;  // 2026-11-30, on an hour boundary
constexpr std::time_t kHourStart = kT0 - kT0 % 3600;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_store = Server::MakeSqliteStore(m_dir.Path().string());
    std::string error;
    ASSERT_TRUE(m_store->Open(error)) << error;
  }

  std::vector<Server::WriteResult> Write(const std::vector<ReportRow>& rows,
                                         NoticePolicy policy = {true, true, 20}) {
    std::string error;
    auto results = m_store->WriteBatch(rows, policy, error);
    EXPECT_TRUE(results) << error;
    return results ? *results : std::vector<Server::WriteResult>{};
  }
  int64_t Write(const ReportRow& row, NoticePolicy policy = {true, true, 20}) {
    auto results = Write(std::vector<ReportRow>{row}, policy);
    return results.empty() ? -1 : results[0].IncidentId;
  }
  int64_t Q(const std::string& sql) { return QueryInt(m_dir.Path(), sql); }

  TestSupport::TempDir m_dir;
  std::unique_ptr<Server::IStore> m_store;
};

TEST_F(StoreTest, ReportsOfOneNetworkHopAndTargetJoinOneIncident) {
  const int64_t a = Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0));
  EXPECT_EQ(Write(Row("5.6.7.9", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 60)), a);
  EXPECT_EQ(Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 120)), a);
  EXPECT_EQ(Write(Row("5.6.1.1", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 180)), a);
  // Another source network, another hop network, another target, the rate-limit mark:
  // each a key of its own.
  std::set<int64_t> others = {
      Write(Row("7.7.7.7", "7.7.7.0/24", "80.1.2.0/24", "game.test", kT0)),
      Write(Row("5.6.7.8", "5.6.0.0/16", "81.1.2.0/24", "game.test", kT0)),
      Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "other.test", kT0)),
      Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0, true)),
  };
  EXPECT_EQ(others.size(), 4u);
  EXPECT_FALSE(others.count(a));
  const std::string id = std::to_string(a);
  EXPECT_EQ(Q("SELECT reports FROM incidents WHERE id = " + id), 4);
  EXPECT_EQ(Q("SELECT players FROM incidents WHERE id = " + id), 3);
  EXPECT_EQ(Q("SELECT opened_at FROM incidents WHERE id = " + id), kT0);
  EXPECT_EQ(Q("SELECT last_seen FROM incidents WHERE id = " + id), kT0 + 180);
  EXPECT_EQ(Q("SELECT count(*) FROM reports WHERE incident_id = " + id), 4);
  EXPECT_EQ(Q("SELECT first_report_id FROM incidents WHERE id = " + id),
            Q("SELECT min(id) FROM reports WHERE incident_id = " + id));
  EXPECT_EQ(Q("SELECT count(*) FROM incidents WHERE rate_limited = 1"), 1);
}

TEST_F(StoreTest, AGapOfThirtyMinutesOpensANewIncident) {
  const auto row = [](std::time_t at) {
    return Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", at);
  };
  const int64_t first = Write(row(kT0));
  EXPECT_EQ(Write(row(kT0 + 1799)), first);          // just under 30 minutes
  EXPECT_EQ(Write(row(kT0 + 1799 + 1799)), first);   // counted from the last report
  const int64_t second = Write(row(kT0 + 1799 + 1799 + 1800));
  EXPECT_NE(second, first);
  EXPECT_EQ(Write(row(kT0 + 1799 + 1799 + 1800 + 10)), second);
  EXPECT_EQ(Q("SELECT reports FROM incidents WHERE id = " + std::to_string(first)), 3);
  EXPECT_EQ(Q("SELECT reports FROM incidents WHERE id = " + std::to_string(second)), 2);
  // Each opening is a notice on each channel.
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE kind = 'opened'"), 4);
}

TEST_F(StoreTest, AFloodOfOneIncidentMakesOnlyTheOpeningAndTheMilestones) {
  // 10,000 reports from 1,000 players within ten minutes, in batches as the writer
  // would commit them.
  std::vector<ReportRow> batch;
  for (int i = 0; i < 10000; ++i) {
    const std::string sender = "5.6." + std::to_string(i % 1000 / 250) + "." +
                               std::to_string(i % 250 + 1);
    batch.push_back(Row(sender, "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + i / 20));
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
  EXPECT_TRUE(Server::IsPlayersMilestone(10));
  EXPECT_TRUE(Server::IsPlayersMilestone(1000000));
  EXPECT_FALSE(Server::IsPlayersMilestone(1));
  EXPECT_FALSE(Server::IsPlayersMilestone(20));
  EXPECT_FALSE(Server::IsPlayersMilestone(110));
}

TEST_F(StoreTest, TheHourlyCapLeavesOneSummaryDueAtTheEndOfTheHour) {
  // 25 incidents (25 targets) in one hour, cap 5, e-mail only.
  const NoticePolicy policy{true, false, 5};
  for (int i = 0; i < 25; ++i)
    Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "t" + std::to_string(i) + ".test",
              kHourStart + i),
          policy);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE channel = 'telegram'"), 0);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE kind = 'opened'"), 5);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE kind = 'summary'"), 1);
  EXPECT_EQ(Q("SELECT next_try_at FROM outbox WHERE kind = 'summary'"), kHourStart + 3600);

  EXPECT_EQ(m_store->DueNotices(Channel::Email, kHourStart + 100, 100).size(), 5u);
  const auto atHourEnd = m_store->DueNotices(Channel::Email, kHourStart + 3600, 100);
  ASSERT_EQ(atHourEnd.size(), 6u);
  EXPECT_EQ(atHourEnd.back().Content.Kind, NoticeKind::Summary);
  EXPECT_EQ(atHourEnd.back().Content.HeldBack, 20);
  // The next hour has a fresh allowance.
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "next.test", kHourStart + 3600), policy);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE kind = 'opened'"), 6);
}

TEST_F(StoreTest, OutboxRowsCarryTheIncidentAndMoveFromPendingToSent) {
  ReportRow row = Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0);
  row.Text = "Объект трассировки: game.test\r\n";
  const int64_t incident = Write(row);
  Write(Row("5.6.7.9", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 5));

  auto due = m_store->DueNotices(Channel::Telegram, kT0, 10);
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
  ASSERT_TRUE(m_store->MarkFailed(due[0].Id, "refused", kT0 + 2));
  EXPECT_TRUE(m_store->DueNotices(Channel::Telegram, kT0 + 1, 10).empty());
  EXPECT_EQ(m_store->NextDue(Channel::Telegram), kT0 + 2);
  due = m_store->DueNotices(Channel::Telegram, kT0 + 2, 10);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Tries, 1);
  ASSERT_TRUE(m_store->MarkSent(due[0].Id, kT0 + 3));
  EXPECT_TRUE(m_store->IncidentNoticeSent(incident, Channel::Telegram));
  EXPECT_FALSE(m_store->IncidentNoticeSent(incident, Channel::Email));
  EXPECT_FALSE(m_store->NextDue(Channel::Telegram));
  EXPECT_EQ(QueryInt(m_dir.Path(), "SELECT tries FROM outbox WHERE channel = 'telegram'"), 2);
}

TEST_F(StoreTest, NoNoticeIsWrittenForAChannelThatIsNotConfigured) {
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0), {false, false, 20});
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 1);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox"), 0);
}

TEST_F(StoreTest, CrowdCountsTheOtherPlayersOfTheCallersOpenIncident) {
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0));
  EXPECT_EQ(m_store->Crowd("5.6.7.8", "game.test", kT0).Players, 0);  // alone
  Write(Row("5.6.7.9", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 10));
  Write(Row("5.6.7.10", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 20));
  const Server::CrowdAnswer crowd = m_store->Crowd("5.6.7.8", "game.test", kT0 + 30);
  EXPECT_EQ(crowd.Players, 2);
  EXPECT_EQ(crowd.OpenedAt, kT0);
  EXPECT_EQ(crowd.Hop, "80.1.2.5");
  EXPECT_EQ(m_store->Crowd("9.9.9.9", "game.test", kT0 + 30).Players, 0);   // never reported
  EXPECT_EQ(m_store->Crowd("5.6.7.8", "other.test", kT0 + 30).Players, 0);  // other target
  EXPECT_EQ(m_store->Crowd("5.6.7.8", "game.test", kT0 + 20 + 1800).Players, 0);  // closed
}

TEST_F(StoreTest, ReopeningKeepsTheRowsAndTheSchema) {
  Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0));
  m_store.reset();
  m_store = Server::MakeSqliteStore(m_dir.Path().string());
  std::string error;
  ASSERT_TRUE(m_store->Open(error)) << error;
  EXPECT_EQ(Q("SELECT version FROM schema_version"), 2);
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 1);
  EXPECT_EQ(ServerTest::QueryText(m_dir.Path(), "PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(m_store->CanWrite());
}

// A store that holds its first batch until the test lets it go, so that the posts
// behind it queue up.
class GatedStore final : public Server::IReportStore {
 public:
  explicit GatedStore(Server::IReportStore& inner) : m_inner(inner) {}
  bool Open(std::string& error) override { return m_inner.Open(error); }
  std::optional<std::vector<Server::WriteResult>> WriteBatch(const std::vector<ReportRow>& rows,
                                                             const NoticePolicy& policy,
                                                             std::string& error) override {
    if (Batches.fetch_add(1) == 0) {
      std::unique_lock lock(m_mutex);
      m_open.wait(lock, [this] { return m_released; });
    }
    BatchSizes.push_back(rows.size());
    return m_inner.WriteBatch(rows, policy, error);
  }
  std::vector<Server::DueNotice> DueNotices(Channel c, std::time_t now, int limit) override {
    return m_inner.DueNotices(c, now, limit);
  }
  std::optional<std::time_t> NextDue(Channel c) override { return m_inner.NextDue(c); }
  bool MarkSent(int64_t id, std::time_t now) override { return m_inner.MarkSent(id, now); }
  bool MarkFailed(int64_t id, const std::string& e, std::time_t next) override {
    return m_inner.MarkFailed(id, e, next);
  }
  bool IncidentNoticeSent(int64_t id, Channel c) override {
    return m_inner.IncidentNoticeSent(id, c);
  }
  Server::CrowdAnswer Crowd(const std::string& s, const std::string& t, std::time_t n) override {
    return m_inner.Crowd(s, t, n);
  }
  bool CanWrite() override { return m_inner.CanWrite(); }

  void Release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_open.notify_all();
  }
  std::atomic<int> Batches{0};
  std::vector<size_t> BatchSizes;  // written by the writer thread only

 private:
  Server::IReportStore& m_inner;
  std::mutex m_mutex;
  std::condition_variable m_open;
  bool m_released = false;
};

TEST_F(StoreTest, TheWriterCommitsAllWaitingPostsInOneTransaction) {
  GatedStore gated(*m_store);
  Server::ReportWriter writer(gated, {false, false, 20}, nullptr);
  std::vector<std::thread> posts;
  std::vector<int64_t> ids(21, 0);
  posts.emplace_back([&] {
    ids[0] = writer.Write(Row("5.6.7.8", "5.6.0.0/16", "", "game.test", kT0))->ReportId;
  });
  while (gated.Batches.load() == 0) std::this_thread::yield();
  for (int i = 1; i <= 20; ++i)
    posts.emplace_back([&, i] {
      auto result = writer.Write(Row("5.6.7." + std::to_string(i), "5.6.0.0/16", "",
                                     "game.test", kT0 + i));
      ids[static_cast<size_t>(i)] = result ? result->ReportId : -1;
    });
  while (writer.Queued() < 20) std::this_thread::yield();
  gated.Release();
  for (std::thread& t : posts) t.join();
  writer.Stop();
  EXPECT_EQ(gated.BatchSizes, (std::vector<size_t>{1, 20}));
  std::set<int64_t> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 21u);
  EXPECT_FALSE(distinct.count(-1));
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 21);
  // After Stop nothing more is acknowledged.
  EXPECT_FALSE(writer.Write(Row("5.6.7.8", "5.6.0.0/16", "", "game.test", kT0)));
}

}  // namespace
