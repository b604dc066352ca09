// The shared store with several receivers on one PostgreSQL database: concurrent
// batches over the same incidents, notices claimed by two senders, leases that run
// out, a server restarted under the store, monthly partitions, and the password kept
// out of the address.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "server/Config.h"
#include "server/store/NoticeRules.h"
#include "server/PgCluster.h"
#include "server/ReportServer.h"
#include "server/ServerTestSupport.h"
#include "server/store/Store.h"

namespace {

using Server::Channel;
using Server::ReportRow;
using ServerTest::PgQueryInt;
using ServerTest::Row;

constexpr std::time_t kT0 = 1796000000;  // 2026-11-30

class PostgresStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerTest::PgCluster::Installed()) GTEST_SKIP() << "SKIP: PostgreSQL 15 is not installed";
    std::string error;
    m_cluster = ServerTest::PgCluster::Shared(error);
    ASSERT_TRUE(m_cluster) << error;
    m_url = m_cluster->NewDatabase(error);
    ASSERT_FALSE(m_url.empty()) << error;
  }
  // A receiver's store on the test's database.
  std::unique_ptr<Server::IStore> Receiver() {
    std::string error;
    auto store = Server::MakeStore(m_url, "", error);
    EXPECT_TRUE(store) << error;
    if (store) {
      EXPECT_TRUE(store->Open(error)) << error;
    }
    return store;
  }
  int64_t Q(const std::string& sql) { return PgQueryInt(m_url, sql); }

  ServerTest::PgCluster* m_cluster = nullptr;
  std::string m_url;
};

TEST_F(PostgresStoreTest, TwoReceiversCountOneFloodAsOneReceiverWould) {
  // Both receivers start at once on an empty database: one creates the schema.
  std::unique_ptr<Server::IStore> stores[2];
  {
    std::thread a([&] { stores[0] = Receiver(); });
    std::thread b([&] { stores[1] = Receiver(); });
    a.join();
    b.join();
  }
  ASSERT_TRUE(stores[0] && stores[1]);
  EXPECT_EQ(Q("SELECT count(*) FROM schema_version"), 1);

  // Four writers, two per receiver, each sending the same 1,000 reports of two
  // incidents (500 players, 250 per incident) in batches whose rows come in different
  // orders, so that the batches cross each other's locks.
  constexpr int kWriters = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      Server::IStore& store = *stores[w % 2];
      std::vector<ReportRow> batch;
      for (int i = 0; i < 1000; ++i) {
        const int player = i % 500;
        const std::string target = i % 2 == 0 ? "a.test" : "b.test";
        batch.push_back(
            Row("10.1." + std::to_string(player / 250) + "." + std::to_string(player % 250 + 1),
                "10.1.0.0/16", "80.1.2.0/24", target, kT0 + i / 10));
        if (batch.size() == 50) {
          if (w % 2 == 1) std::reverse(batch.begin(), batch.end());
          std::string error;
          if (!store.WriteBatch(batch, {true, true, 1000}, error)) {
            ++failures;
            ADD_FAILURE() << error;
          }
          batch.clear();
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 4000);
  EXPECT_EQ(Q("SELECT count(*) FROM incidents"), 2);
  EXPECT_EQ(Q("SELECT max(id) - min(id) FROM incidents"), 1);  // no ids drawn in vain
  EXPECT_EQ(Q("SELECT sum(reports) FROM incidents"), 4000);
  EXPECT_EQ(Q("SELECT min(players) FROM incidents"), 250);
  EXPECT_EQ(Q("SELECT max(players) FROM incidents"), 250);
  EXPECT_EQ(Q("SELECT count(*) FROM incident_players"), 500);
  // Per channel and incident: the opening and the milestones 10 and 100, once each.
  EXPECT_EQ(Q("SELECT count(*) FROM outbox"), 2 * 2 * 3);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE kind = 'opened'"), 4);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE kind = 'milestone'"), 8);
  EXPECT_EQ(Q("SELECT count(*) FROM incidents i JOIN reports r ON r.id = i.first_report_id"), 2);
}

TEST_F(PostgresStoreTest, TwoSendersNeverTakeTheSameNotice) {
  auto a = Receiver();
  auto b = Receiver();
  ASSERT_TRUE(a && b);
  std::vector<ReportRow> rows;
  for (int i = 0; i < 200; ++i)
    rows.push_back(
        Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "t" + std::to_string(i) + ".test", kT0));
  std::string error;
  ASSERT_TRUE(a->WriteBatch(rows, {true, false, 1000}, error)) << error;

  std::mutex mutex;
  std::multiset<int64_t> taken;
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s)
    senders.emplace_back([&, s] {
      Server::IStore& store = s % 2 ? *b : *a;
      const std::string holder = "sender-" + std::to_string(s);
      for (;;) {
        const auto due = store.ClaimNotices(Channel::Email, holder, kT0 + 1, 3);
        if (due.empty()) return;
        for (const auto& notice : due) {
          EXPECT_TRUE(store.MarkSent(notice.Id, holder, kT0 + 2));
          std::lock_guard lock(mutex);
          taken.insert(notice.Id);
        }
      }
    });
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(taken.size(), 200u);
  EXPECT_EQ(std::set<int64_t>(taken.begin(), taken.end()).size(), 200u);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE state = 'sent' AND tries = 1"), 200);
}

TEST_F(PostgresStoreTest, ANoticeWhoseLeaseRanOutGoesToAnotherReceiver) {
  auto a = Receiver();
  auto b = Receiver();
  ASSERT_TRUE(a && b);
  std::string error;
  ASSERT_TRUE(a->WriteBatch({Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0)},
                            {true, false, 20}, error));
  const auto mine = a->ClaimNotices(Channel::Email, "a", kT0, 10);
  ASSERT_EQ(mine.size(), 1u);
  // Receiver a dies mid-send: b waits for the lease, then sends.
  EXPECT_TRUE(b->ClaimNotices(Channel::Email, "b", kT0 + 30, 10).empty());
  EXPECT_EQ(b->NextDue(Channel::Email), kT0 + Server::kNoticeLeaseSeconds);
  const auto theirs = b->ClaimNotices(Channel::Email, "b", kT0 + Server::kNoticeLeaseSeconds, 10);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].Id, mine[0].Id);
  EXPECT_FALSE(a->MarkSent(mine[0].Id, "a", kT0 + 70));  // too late: no longer a's
  EXPECT_TRUE(b->MarkSent(theirs[0].Id, "b", kT0 + 71));
  EXPECT_TRUE(a->IncidentNoticeSent(theirs[0].Content.IncidentId, Channel::Email));
}

TEST_F(PostgresStoreTest, AStoreRecoversWhenTheServerComesBack) {
  auto store = Receiver();
  ASSERT_TRUE(store);
  std::string error;
  const Server::NoticePolicy policy{true, false, 20};
  ASSERT_TRUE(
      store->WriteBatch({Row("5.6.7.8", "5.6.0.0/16", "", "game.test", kT0)}, policy, error));
  ASSERT_TRUE(m_cluster->Stop());
  // Meanwhile every write fails: nothing is reported as stored.
  EXPECT_FALSE(
      store->WriteBatch({Row("5.6.7.9", "5.6.0.0/16", "", "game.test", kT0 + 1)}, policy, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(store->CanWrite());
  EXPECT_TRUE(store->ClaimNotices(Channel::Email, "a", kT0, 10).empty());
  ASSERT_TRUE(m_cluster->Start());
  // The same store object, not reopened, writes again once the server answers.
  bool written = false;
  for (int i = 0; i < 100 && !written; ++i) {
    written =
        store->WriteBatch({Row("5.6.7.10", "5.6.0.0/16", "", "game.test", kT0 + 2)}, policy, error)
            .has_value();
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(written) << error;
  EXPECT_TRUE(store->CanWrite());
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 2);
  EXPECT_EQ(Q("SELECT players FROM incidents"), 2);
}

TEST_F(PostgresStoreTest, ReportsLiveInMonthlyPartitionsThatRetentionDrops) {
  auto store = Receiver();
  ASSERT_TRUE(store);
  std::string error;
  // A report long ago gets its month's partition on demand.
  const std::time_t old = kT0 - 400 * 86400;
  ASSERT_TRUE(store->WriteBatch({Row("5.6.7.8", "5.6.0.0/16", "", "old.test", old)},
                                {false, false, 20}, error))
      << error;
  ASSERT_TRUE(store->Maintain(kT0 - 300 * 86400, 365, error)) << error;
  const std::string partitions =
      "SELECT count(*) FROM pg_inherits WHERE inhparent = 'reports'::regclass";
  const std::string named = "SELECT count(*) FROM pg_class WHERE relname = ";
  EXPECT_EQ(Q(named + "'reports_p202510'"), 1);  // the old report's month
  EXPECT_EQ(Q(named + "'reports_p202602'"), 1);  // the maintenance's month and the next
  EXPECT_EQ(Q(named + "'reports_p202603'"), 1);
  EXPECT_EQ(Q(partitions), 3);
  EXPECT_EQ(Q("SELECT count(*) FROM reports_p202510"), 1);

  // A year on, with a report of today (age counts from the newest report too), the old
  // month lies wholly before the cut and goes as a whole.
  ASSERT_TRUE(store->WriteBatch({Row("5.6.7.8", "5.6.0.0/16", "", "new.test", kT0)},
                                {false, false, 20}, error))
      << error;
  ASSERT_TRUE(store->Maintain(kT0, 365, error)) << error;
  EXPECT_EQ(Q(named + "'reports_p202510'"), 0);
  EXPECT_EQ(Q(named + "'reports_p202611'"), 1);
  EXPECT_EQ(Q(named + "'reports_p202612'"), 1);
  EXPECT_EQ(Q("SELECT count(*) FROM reports WHERE target = 'old.test'"), 0);
  EXPECT_EQ(Q("SELECT count(*) FROM incidents WHERE target = 'old.test'"), 0);
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 1);
  // Another receiver that still thought the month was there writes into a new one.
  ASSERT_TRUE(store->WriteBatch({Row("5.6.7.8", "5.6.0.0/16", "", "old.test", old + 5)},
                                {false, false, 20}, error))
      << error;
  EXPECT_EQ(Q("SELECT count(*) FROM reports_p202510"), 1);
}

TEST_F(PostgresStoreTest, TwoLiveReceiversSendEachNoticeOnceAndBothReplyWithIt) {
  // Two receivers on the database, the Telegram channel of each counting what it sends;
  // players (behind a trusted proxy) post one incident's reports to both at once.
  std::mutex mutex;
  std::vector<std::pair<int64_t, Server::NoticeKind>> delivered;
  auto config = [&] {
    Server::ServerConfig c;
    c.Database = m_url;
    c.Telegram.Token = "123456:test-token";
    c.Telegram.ChatId = "-1001";
    c.TrustedProxies = {"127.0.0.1/32"};
    c.RatePerMinute = 1000000;
    return c;
  };
  Server::ServerHooks hooks;
  hooks.Telegram = [&](const Server::NoticeContent& n, std::chrono::milliseconds) {
    std::lock_guard lock(mutex);
    delivered.emplace_back(n.IncidentId, n.Kind);
    return Server::Delivery{true, ""};
  };
  ServerTest::LiveServer one(config(), hooks);
  ServerTest::LiveServer two(config(), hooks);
  ASSERT_TRUE(one.Started()) << one.StartError();
  ASSERT_TRUE(two.Started()) << two.StartError();
  const std::string text =
      "Публичный IP источника : 5.6.7.8\r\nCIDR источника         : 5.6.0.0/16\r\n"
      "Объект трассировки     : game.test\r\n";
  std::atomic<int> ok{0}, covered{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&, p] {
      const int port = p % 2 ? two.Port() : one.Port();
      for (int i = p; i < 240; i += 4) {
        const int q = i % 120;  // 120 players, two reports each
        const std::string player =
            "10.9." + std::to_string(q / 100) + "." + std::to_string(q % 100 + 1);
        const auto reply =
            ServerTest::Request(port, "POST", "/", ServerTest::FormBody("game.test", text),
                                {{"X-Forwarded-For", player}}, 10);
        if (reply.Status == 200) ++ok;
        if (reply.Body.find("telegram:1") != std::string::npos) ++covered;
      }
    });
  for (std::thread& t : posters) t.join();
  EXPECT_EQ(ok.load(), 240);
  // Every reply, at either receiver, waited for the notice whoever sent it.
  EXPECT_EQ(covered.load(), 240);
  EXPECT_EQ(Q("SELECT count(*) FROM reports"), 240);
  EXPECT_EQ(Q("SELECT players FROM incidents"), 120);
  // The opening and the milestones 10 and 100: three notices, each sent once.
  for (int i = 0; i < 100 && Q("SELECT count(*) FROM outbox WHERE state = 'sent'") < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  one.Stop();
  two.Stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(delivered.size(), 3u);
  EXPECT_EQ(Q("SELECT count(*) FROM outbox WHERE state = 'sent' AND tries = 1"), 3);
}

TEST_F(PostgresStoreTest, ThePasswordStaysOutOfTheAddressAndTheErrors) {
  std::string error;
  for (const char* url : {"postgresql://u:secret@db.test/reports", "postgres://u:secret@db.test",
                          "postgresql://db.test/reports?password=secret",
                          "postgresql://u@db.test/reports?sslmode=require&password=secret"}) {
    EXPECT_TRUE(Server::DatabaseUrlHasPassword(url)) << url;
    EXPECT_FALSE(Server::MakeStore(url, "", error)) << url;
    EXPECT_NE(error.find("database-password-file"), std::string::npos);
  }
  for (const char* url : {"postgresql://u@db.test/reports", "postgresql:///reports?host=/tmp",
                          "postgresql://db.test:5432/reports?sslmode=require"})
    EXPECT_FALSE(Server::DatabaseUrlHasPassword(url)) << url;

  // A wrong password's refusal names no password. The test cluster trusts local users,
  // so a refusal is made by asking for a role that needs one on an address that fails.
  auto store =
      Server::MakeStore("postgresql://nobody@/nowhere?host=/nonexistent-mtrk&connect_timeout=1",
                        "hunter2-secret", "", error);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->Open(error));
  EXPECT_EQ(error.find("hunter2-secret"), std::string::npos) << error;
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
}

}  // namespace
