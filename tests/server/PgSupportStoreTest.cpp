// The support team's side of the shared store on a throwaway PostgreSQL cluster: the
// incident list's filters, the reports' search, the outbox list and the accounts.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/PgCluster.h"
#include "server/ServerTestSupport.h"
#include "server/Store.h"

namespace {

using Server::Channel;
using Server::IncidentFilter;
using Server::NoticeState;
using Server::ReportFilter;
using ServerTest::Row;

constexpr std::time_t kT0 = 1796000000;

class PostgresSupportStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerTest::PgCluster::Installed()) GTEST_SKIP() << "SKIP: PostgreSQL 15 is not installed";
    std::string error;
    ServerTest::PgCluster* cluster = ServerTest::PgCluster::Shared(error);
    ASSERT_TRUE(cluster) << error;
    const std::string url = cluster->NewDatabase(error);
    ASSERT_FALSE(url.empty()) << error;
    m_store = Server::MakeStore(url, "", error);
    ASSERT_TRUE(m_store && m_store->Open(error)) << error;
  }
  int64_t Write(const Server::ReportRow& row) {
    std::string error;
    auto results = m_store->WriteBatch({row}, {true, true, 20}, error);
    EXPECT_TRUE(results) << error;
    return results ? (*results)[0].IncidentId : -1;
  }
  std::vector<int64_t> Ids(IncidentFilter filter) {
    if (filter.Limit == 100 && filter.Now == 0) filter.Now = kT0 + 600;
    std::vector<int64_t> ids;
    for (const auto& s : m_store->ListIncidents(filter)) ids.push_back(s.Id);
    return ids;
  }
  std::vector<int64_t> ReportIds(const ReportFilter& filter) {
    std::vector<int64_t> ids;
    for (const auto& r : m_store->ListReports(filter)) ids.push_back(r.Id);
    return ids;
  }
  std::unique_ptr<Server::IStore> m_store;
};

TEST_F(PostgresSupportStoreTest, TheIncidentListFiltersAsThePagesAsk) {
  const int64_t a = Write(Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 - 7200));
  const int64_t b = Write(Row("7.7.7.7", "7.7.7.0/24", "81.1.2.0/24", "game.test", kT0));
  Server::ReportRow v6 = Row("2001:db8::1", "2001:db8::/32", "", "other.test", kT0 + 60);
  v6.IncidentHopAddress.clear();
  const int64_t c = Write(v6);
  Write(Row("5.6.7.9", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 - 7150));

  EXPECT_EQ(Ids({}), (std::vector<int64_t>{c, b, a}));  // newest first
  IncidentFilter f;
  f.Target = "game.test";
  EXPECT_EQ(Ids(f), (std::vector<int64_t>{b, a}));
  f = {};
  f.Network = "5.6.7.0/24";  // inside the players' block of a
  EXPECT_EQ(Ids(f), (std::vector<int64_t>{a}));
  f.Network = "81.1.2.77";  // an address in b's hop block
  EXPECT_EQ(Ids(f), (std::vector<int64_t>{b}));
  f.Network = "0.0.0.0/0";
  EXPECT_EQ(Ids(f), (std::vector<int64_t>{b, a}));
  f.Network = "2001:db8::/32";  // not IPv4: the block's text
  EXPECT_EQ(Ids(f), (std::vector<int64_t>{c}));
  f = {};
  f.Address = "5.6.7.9";
  EXPECT_EQ(Ids(f), (std::vector<int64_t>{a}));
  f = {};
  f.From = kT0 - 100;  // last report at or after
  EXPECT_EQ(Ids(f), (std::vector<int64_t>{c, b}));
  f = {};
  f.To = kT0;  // first report before
  EXPECT_EQ(Ids(f), (std::vector<int64_t>{a}));
  f = {};
  f.OpenOnly = true;
  f.Now = kT0 + 1000;
  EXPECT_EQ(Ids(f), (std::vector<int64_t>{c, b}));
  f = {};
  f.Limit = 1;
  f.BeforeId = c;
  EXPECT_EQ(Ids(f), (std::vector<int64_t>{b}));

  // Notice states per channel, and the incident's own page.
  const auto due = m_store->ClaimNotices(Channel::Email, "s", kT0 + 100, 10);
  ASSERT_EQ(due.size(), 3u);
  for (const auto& n : due) {
    if (n.Content.IncidentId == a) {
      EXPECT_TRUE(m_store->MarkSent(n.Id, "s", kT0 + 101));
    } else if (n.Content.IncidentId == b) {
      EXPECT_TRUE(m_store->MarkFailed(n.Id, "s", "down", kT0 + 200));
    }
  }
  const auto sa = m_store->GetIncident(a);
  ASSERT_TRUE(sa);
  EXPECT_EQ(sa->Email, NoticeState::Sent);
  EXPECT_EQ(sa->Telegram, NoticeState::Pending);
  EXPECT_EQ(sa->Players, 2);
  EXPECT_EQ(sa->Reports, 2);
  EXPECT_EQ(sa->OpenedAt, kT0 - 7200);
  EXPECT_EQ(sa->LastSeen, kT0 - 7150);
  EXPECT_EQ(sa->SourceNetwork, "5.6.0.0/16");
  EXPECT_EQ(sa->HopNetwork, "80.1.2.0/24");
  EXPECT_EQ(m_store->GetIncident(b)->Email, NoticeState::Failed);
  EXPECT_FALSE(m_store->GetIncident(c + 100));
  const auto timeline = m_store->IncidentTimeline(a, 300);
  ASSERT_EQ(timeline.size(), 1u);
  EXPECT_EQ(timeline[0].Start, (kT0 - 7200) / 300 * 300);
  EXPECT_EQ(timeline[0].Reports, 2);
  EXPECT_EQ(timeline[0].Players, 2);

  EXPECT_EQ(m_store->ListOutbox("sent", 10, 0).size(), 1u);
  EXPECT_EQ(m_store->ListOutbox("failed", 10, 0).size(), 1u);
  EXPECT_EQ(m_store->ListOutbox("", 10, 0).size(), 6u);
  const auto failed = m_store->ListOutbox("failed", 10, 0)[0];
  EXPECT_EQ(failed.LastError, "down");
  EXPECT_EQ(failed.Tries, 1);
  EXPECT_EQ(failed.IncidentId, b);
}

TEST_F(PostgresSupportStoreTest, ReportsAreFoundByAddressOrNetworkAndComeBackWhole) {
  Server::ReportRow first = Row("5.6.7.8", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0);
  first.PublicIP = "9.9.9.9";
  first.Forced = true;
  first.HopsJson = R"([{"host":"80.1.2.5"}])";
  const int64_t incident = Write(first);
  Write(Row("5.6.8.1", "5.6.0.0/16", "80.1.2.0/24", "game.test", kT0 + 10));
  Write(Row("7.7.7.7", "7.7.7.0/24", "80.1.2.0/24", "game.test", kT0 + 20));
  const auto all = ReportIds({});
  ASSERT_EQ(all.size(), 3u);
  ReportFilter f;
  f.AddressOrNetwork = "5.6.7.8";
  EXPECT_EQ(ReportIds(f), (std::vector<int64_t>{all[2]}));
  f.AddressOrNetwork = "9.9.9.9";  // the public address the report names
  EXPECT_EQ(ReportIds(f), (std::vector<int64_t>{all[2]}));
  f.AddressOrNetwork = "5.6.0.0/16";
  EXPECT_EQ(ReportIds(f), (std::vector<int64_t>{all[1], all[2]}));
  f = {};
  f.IncidentId = incident;
  f.From = kT0 + 5;
  EXPECT_EQ(ReportIds(f), (std::vector<int64_t>{all[1]}));
  f = {};
  f.BeforeId = all[0];
  f.Limit = 1;
  EXPECT_EQ(ReportIds(f), (std::vector<int64_t>{all[1]}));

  const auto stored = m_store->GetReport(all[2]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->IncidentId, incident);
  EXPECT_EQ(stored->Row.ReceivedAt, kT0);
  EXPECT_EQ(stored->Row.RemoteAddr, "5.6.7.8");
  EXPECT_EQ(stored->Row.Text, first.Text);
  EXPECT_EQ(stored->Row.PublicIP, "9.9.9.9");
  EXPECT_EQ(stored->Row.Forced, std::optional<bool>(true));
  EXPECT_EQ(stored->Row.HopsJson, first.HopsJson);
  EXPECT_FALSE(m_store->GetReport(all[0] + 100));
}

TEST_F(PostgresSupportStoreTest, ABlockOfAnySizeFindsItsReportsNewestFirstAndOnce) {
  // Reports in order of their ids: senders spread over 10.0.0.0/8 and 10.16.0.0/12, one
  // sender outside whose public address lies inside, one whose sender and public
  // address both lie inside the same block (found once), one in another incident.
  struct Report {
    const char* Sender;
    const char* PublicIP;
    std::time_t At;
  };
  const std::vector<Report> reports = {
      {"10.1.2.3", "", kT0},             // 0
      {"10.1.2.200", "", kT0 + 10},      // 1
      {"10.1.3.1", "", kT0 + 20},        // 2
      {"10.17.0.1", "", kT0 + 30},       // 3
      {"10.31.255.255", "", kT0 + 40},   // 4
      {"7.7.7.7", "10.1.2.9", kT0 + 50},  // 5
      {"10.1.2.4", "10.1.2.5", kT0 + 60},  // 6
      {"10.200.0.1", "", kT0 + 70},      // 7
      {"11.0.0.1", "", kT0 + 80},        // 8
  };
  std::vector<int64_t> ids;
  for (const Report& r : reports) {
    Server::ReportRow row = Row(r.Sender, "10.0.0.0/8", "80.1.2.0/24", "game.test", r.At);
    row.PublicIP = r.PublicIP;
    Write(row);
  }
  ids = ReportIds({});
  ASSERT_EQ(ids.size(), reports.size());
  std::reverse(ids.begin(), ids.end());  // ids[i] is reports[i]'s id
  const auto of = [&](std::initializer_list<int> which) {
    std::vector<int64_t> out;
    for (int i : which) out.push_back(ids[i]);
    std::sort(out.rbegin(), out.rend());
    return out;
  };
  struct Case {
    const char* Block;
    int64_t BeforeId;
    int Limit;
    std::vector<int64_t> Expected;
  };
  const std::vector<Case> cases = {
      {"10.1.2.0/24", 0, 0, of({0, 1, 5, 6})},
      {"10.1.2.0/25", 0, 0, of({0, 5, 6})},
      {"10.1.2.4/31", 0, 0, of({6})},
      {"10.1.2.5", 0, 0, of({6})},  // a public address alone
      {"10.1.0.0/22", 0, 0, of({0, 1, 2, 5, 6})},
      {"10.1.0.0/16", 0, 0, of({0, 1, 2, 5, 6})},
      {"10.16.0.0/12", 0, 0, of({3, 4})},
      {"10.0.0.0/8", 0, 0, of({0, 1, 2, 3, 4, 5, 6, 7})},
      {"10.0.0.0/8", 0, 3, of({5, 6, 7})},      // the newest page across /16s
      {"10.0.0.0/8", ids[5], 2, of({3, 4})},    // and the page before it
      {"10.1.2.0/24", ids[6], 2, of({1, 5})},
      {"8.0.0.0/6", 0, 0, of({0, 1, 2, 3, 4, 5, 6, 7, 8})},  // wider than a /8
      {"0.0.0.0/0", 0, 0, of({0, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"12.0.0.0/8", 0, 0, {}},
  };
  for (const Case& c : cases) {
    ReportFilter f;
    f.AddressOrNetwork = c.Block;
    f.BeforeId = c.BeforeId;
    f.Limit = c.Limit;
    EXPECT_EQ(ReportIds(f), c.Expected) << c.Block << " before " << c.BeforeId;
  }
  // The other filters apply to a block's reports as to all.
  ReportFilter f;
  f.AddressOrNetwork = "10.0.0.0/8";
  f.From = kT0 + 20;
  f.To = kT0 + 60;
  EXPECT_EQ(ReportIds(f), of({2, 3, 4, 5}));
  f.From = f.To = 0;
  f.IncidentId = Write(Row("10.1.2.77", "10.1.2.0/24", "80.9.9.0/24", "other.test", kT0 + 90));
  EXPECT_EQ(ReportIds(f).size(), 1u);
}

TEST_F(PostgresSupportStoreTest, AccountsSessionsAndLoginFailures) {
  EXPECT_FALSE(m_store->UserPasswordHash("anna"));
  EXPECT_TRUE(m_store->PutUser("anna", "$argon2id$one"));
  EXPECT_TRUE(m_store->PutUser("anna", "$argon2id$two"));
  EXPECT_EQ(m_store->UserPasswordHash("anna"), std::optional<std::string>("$argon2id$two"));

  EXPECT_TRUE(m_store->CreateSession("hash1", {"anna", "csrf1", kT0 + 3600}));
  const auto session = m_store->FindSession("hash1", kT0);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->User, "anna");
  EXPECT_EQ(session->CsrfToken, "csrf1");
  EXPECT_FALSE(m_store->FindSession("hash1", kT0 + 3600));  // expired
  EXPECT_FALSE(m_store->FindSession("other", kT0));
  EXPECT_TRUE(m_store->DeleteSession("hash1"));
  EXPECT_FALSE(m_store->FindSession("hash1", kT0));

  EXPECT_EQ(m_store->NoteLoginFailure("10.0.0.1", kT0, 600), 1);
  EXPECT_EQ(m_store->NoteLoginFailure("10.0.0.1", kT0 + 10, 600), 2);
  EXPECT_EQ(m_store->LoginFailures("10.0.0.1", kT0 + 20, 600), 2);
  EXPECT_EQ(m_store->LoginFailures("10.0.0.1", kT0 + 605, 600), 1);  // the first has aged out
  EXPECT_EQ(m_store->LoginFailures("anna", kT0 + 20, 600), 0);
  m_store->ClearLoginFailures("10.0.0.1");
  EXPECT_EQ(m_store->LoginFailures("10.0.0.1", kT0 + 20, 600), 0);
}

}  // namespace
