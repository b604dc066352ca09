// What the support team's pages and accounts read and write, over a real store. The
// store comes from one function, so that the same cases can run over another backend.
#include <gtest/gtest.h>

#include "server/ServerTestSupport.h"
#include "server/Store.h"

namespace {

using Server::IncidentFilter;
using Server::NoticeState;
using ServerTest::Row;

constexpr std::time_t kT0 = 1'800'000'000;  // a round moment, well after 1970

class SupportStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_store = MakeSupportStore();
    std::string error;
    ASSERT_TRUE(m_store->Open(error)) << error;
  }

  std::unique_ptr<Server::IStore> MakeSupportStore() {
    return Server::MakeSqliteStore((m_tmp.Path() / "data").string());
  }

  std::vector<Server::WriteResult> Write(const std::vector<Server::ReportRow>& rows,
                                         Server::NoticePolicy policy = {}) {
    std::string error;
    auto written = m_store->WriteBatch(rows, policy, error);
    EXPECT_TRUE(written) << error;
    return written ? *written : std::vector<Server::WriteResult>{};
  }

  std::vector<int64_t> Ids(const IncidentFilter& filter) {
    std::vector<int64_t> ids;
    for (const auto& s : m_store->ListIncidents(filter)) ids.push_back(s.Id);
    return ids;
  }

  TestSupport::TempDir m_tmp;
  std::unique_ptr<Server::IStore> m_store;
};

// Three incidents: 1 and 2 of one provider block towards different hops and targets, 3
// of another player's block, later; an IPv6 player's incident 4.
TEST_F(SupportStoreTest, IncidentFiltersMatchTargetNetworkAddressAndTime) {
  Write({Row("5.6.7.8", "5.6.0.0/16", "31.0.20.0/24", "game.test", kT0),
         Row("5.6.9.9", "5.6.0.0/16", "31.0.20.0/24", "game.test", kT0 + 60),
         Row("5.6.7.8", "5.6.0.0/16", "77.1.2.0/24", "login.test", kT0 + 120),
         Row("9.9.9.9", "9.9.9.0/24", "", "game.test", kT0 + 7200),
         Row("2001:db8::5", "2001:db8::/48", "", "game.test", kT0 + 7300)});
  struct Case {
    const char* name;
    IncidentFilter filter;
    std::vector<int64_t> ids;
  };
  auto f = [](auto set) {
    IncidentFilter filter;
    set(filter);
    return filter;
  };
  const std::vector<Case> cases = {
      {"all, newest first", {}, {4, 3, 2, 1}},
      {"target", f([](auto& x) { x.Target = "game.test"; }), {4, 3, 1}},
      {"source block inside the filter", f([](auto& x) { x.Network = "5.0.0.0/8"; }), {2, 1}},
      {"filter inside the source block", f([](auto& x) { x.Network = "5.6.200.0/24"; }), {2, 1}},
      {"an address of the source block", f([](auto& x) { x.Network = "5.6.7.8"; }), {2, 1}},
      {"the hop's block", f([](auto& x) { x.Network = "77.1.2.9"; }), {2}},
      {"no overlap", f([](auto& x) { x.Network = "10.0.0.0/8"; }), {}},
      {"IPv6 by its text", f([](auto& x) { x.Network = "2001:db8::/48"; }), {4}},
      {"player's address", f([](auto& x) { x.Address = "5.6.7.8"; }), {2, 1}},
      {"other player's address", f([](auto& x) { x.Address = "5.6.9.9"; }), {1}},
      {"address nobody sent from", f([](auto& x) { x.Address = "5.6.7.9"; }), {}},
      {"seen at or after", f([](auto& x) { x.From = kT0 + 120; }), {4, 3, 2}},
      {"opened before", f([](auto& x) { x.To = kT0 + 120; }), {1}},
      {"open at a moment", f([](auto& x) { x.OpenOnly = true; x.Now = kT0 + 7300 + 60; }), {4, 3}},
      {"paged", f([](auto& x) { x.BeforeId = 3; x.Limit = 1; }), {2}},
      {"filters together",
       f([](auto& x) { x.Target = "game.test"; x.Network = "5.6.0.0/16"; x.Address = "5.6.9.9"; }),
       {1}},
  };
  for (const Case& c : cases) EXPECT_EQ(Ids(c.filter), c.ids) << c.name;

  const auto one = m_store->GetIncident(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Target, "game.test");
  EXPECT_EQ(one->SourceNetwork, "5.6.0.0/16");
  EXPECT_EQ(one->HopNetwork, "31.0.20.0/24");
  EXPECT_EQ(one->Players, 2);
  EXPECT_EQ(one->Reports, 2);
  EXPECT_EQ(one->OpenedAt, kT0);
  EXPECT_EQ(one->LastSeen, kT0 + 60);
  EXPECT_EQ(one->FirstReportId, 1);
  EXPECT_FALSE(m_store->GetIncident(99));
}

TEST_F(SupportStoreTest, NoticeStatePerChannelPrefersSentThenFailedThenPending) {
  const Server::NoticePolicy both{true, true, 20};
  // Two incidents; incident 1 gets a second notice at its tenth player.
  std::vector<Server::ReportRow> rows;
  for (int p = 0; p < 10; ++p)
    rows.push_back(Row("5.6.7." + std::to_string(p + 1), "5.6.0.0/16", "31.0.20.0/24",
                       "game.test", kT0 + p));
  rows.push_back(Row("8.8.8.8", "8.8.8.0/24", "", "other.test", kT0));
  Write(rows, both);
  auto state = [this](int64_t id) {
    const auto s = m_store->GetIncident(id);
    return std::make_pair(s->Email, s->Telegram);
  };
  EXPECT_EQ(state(1), std::make_pair(NoticeState::Pending, NoticeState::Pending));
  const auto outbox = m_store->ListOutbox("", 100, 0);
  ASSERT_EQ(outbox.size(), 6u);  // opened and milestone of 1, opened of 2, both channels
  auto id = [&](int64_t incident, Server::Channel channel, Server::NoticeKind kind) {
    for (const auto& e : outbox)
      if (e.IncidentId == incident && e.Via == channel && e.Kind == kind) return e.Id;
    ADD_FAILURE() << "no notice";
    return int64_t{0};
  };
  using Server::Channel;
  using Server::NoticeKind;
  // E-mail of 1: one failed, one still pending -> failed; then one sent -> sent.
  ASSERT_EQ(m_store->ClaimNotices(Channel::Email, "sender", kT0 + 20, 100).size(), 3u);
  ASSERT_TRUE(
      m_store->MarkFailed(id(1, Channel::Email, NoticeKind::Opened), "sender", "refused", kT0 + 600));
  EXPECT_EQ(state(1), std::make_pair(NoticeState::Failed, NoticeState::Pending));
  ASSERT_TRUE(m_store->MarkSent(id(1, Channel::Email, NoticeKind::Milestone), "sender", kT0 + 30));
  EXPECT_EQ(state(1), std::make_pair(NoticeState::Sent, NoticeState::Pending));
  // Incident 2 without any e-mail channel at all shows None.
  Write({Row("1.1.1.1", "1.1.1.0/24", "", "third.test", kT0)});
  EXPECT_EQ(state(3), std::make_pair(NoticeState::None, NoticeState::None));

  EXPECT_EQ(m_store->ListOutbox("failed", 100, 0).size(), 1u);
  EXPECT_EQ(m_store->ListOutbox("sent", 100, 0).size(), 1u);
  const auto pending = m_store->ListOutbox("pending", 2, 0);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_GT(pending[0].Id, pending[1].Id);
  EXPECT_EQ(m_store->ListOutbox("pending", 100, pending[1].Id).size(), 2u);
  const auto failed = m_store->ListOutbox("failed", 1, 0)[0];
  EXPECT_EQ(failed.LastError, "refused");
  EXPECT_EQ(failed.Tries, 1);
  EXPECT_EQ(failed.NextTryAt, kT0 + 600);
}

TEST_F(SupportStoreTest, TimelineCountsReportsAndDistinctPlayersPerBucket) {
  Write({Row("5.6.7.1", "5.6.0.0/16", "", "game.test", kT0 + 10),
         Row("5.6.7.1", "5.6.0.0/16", "", "game.test", kT0 + 20),
         Row("5.6.7.2", "5.6.0.0/16", "", "game.test", kT0 + 299),
         Row("5.6.7.2", "5.6.0.0/16", "", "game.test", kT0 + 900),
         Row("9.9.9.9", "9.9.9.0/24", "", "game.test", kT0 + 10)});
  const auto buckets = m_store->IncidentTimeline(1, 300);
  ASSERT_EQ(buckets.size(), 2u);  // the empty bucket between is not stored
  const std::time_t start = kT0 / 300 * 300;
  EXPECT_EQ(buckets[0].Start, start);
  EXPECT_EQ(buckets[0].Reports, 3);
  EXPECT_EQ(buckets[0].Players, 2);
  EXPECT_EQ(buckets[1].Start, start + 900);
  EXPECT_EQ(buckets[1].Reports, 1);
  EXPECT_EQ(buckets[1].Players, 1);
  EXPECT_TRUE(m_store->IncidentTimeline(42, 300).empty());
}

TEST_F(SupportStoreTest, ReportsAreFoundBySenderOrPublicAddressOrBlock) {
  auto row = [](const std::string& sender, const std::string& publicIP, std::time_t at,
                const std::string& block = "5.6.0.0/16") {
    Server::ReportRow r = Row(sender, block, "", "game.test", at);
    r.PublicIP = publicIP;
    r.Text = "Публичный IP источника : " + publicIP + "\r\n";
    return r;
  };
  Write({row("10.0.0.1", "5.6.7.8", kT0),          // behind NAT: found by its public address
         row("5.6.7.8", "", kT0 + 1),               // sender itself
         row("5.6.200.1", "5.6.200.1", kT0 + 2),    // same block, other player
         row("2001:db8::5", "2001:db8::5", kT0 + 3, "2001:db8::/48"),
         row("9.9.9.9", "9.9.9.9", kT0 + 4, "9.9.9.0/24")});
  auto ids = [this](const std::string& who, int64_t incident = 0) {
    Server::ReportFilter f;
    f.AddressOrNetwork = who;
    f.IncidentId = incident;
    std::vector<int64_t> out;
    for (const auto& r : m_store->ListReports(f)) out.push_back(r.Id);
    return out;
  };
  EXPECT_EQ(ids("5.6.7.8"), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(ids("5.6.0.0/16"), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(ids("10.0.0.0/8"), (std::vector<int64_t>{1}));
  EXPECT_EQ(ids("2001:db8::5"), (std::vector<int64_t>{4}));
  EXPECT_EQ(ids("7.7.7.7"), (std::vector<int64_t>{}));
  EXPECT_EQ(ids("", 1), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(ids("").size(), 5u);

  const auto report = m_store->GetReport(1);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->Row.RemoteAddr, "10.0.0.1");
  EXPECT_EQ(report->Row.PublicIP, "5.6.7.8");
  EXPECT_EQ(report->Row.Text, "Публичный IP источника : 5.6.7.8\r\n");
  EXPECT_EQ(report->Row.ReceivedAt, kT0);
  EXPECT_EQ(report->IncidentId, 1);
  EXPECT_FALSE(m_store->GetReport(77));
}

TEST_F(SupportStoreTest, AccountsSessionsAndLoginFailures) {
  EXPECT_FALSE(m_store->UserPasswordHash("anna"));
  ASSERT_TRUE(m_store->PutUser("anna", "$argon2id$first"));
  ASSERT_TRUE(m_store->PutUser("anna", "$argon2id$second"));  // a new password replaces
  EXPECT_EQ(m_store->UserPasswordHash("anna"), "$argon2id$second");

  const std::time_t now = std::time(nullptr);
  ASSERT_TRUE(m_store->CreateSession("hash-1", {"anna", "csrf-1", now + 3600}));
  const auto found = m_store->FindSession("hash-1", now);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->User, "anna");
  EXPECT_EQ(found->CsrfToken, "csrf-1");
  EXPECT_FALSE(m_store->FindSession("hash-1", now + 3600));  // expired
  EXPECT_FALSE(m_store->FindSession("hash-2", now));
  ASSERT_TRUE(m_store->DeleteSession("hash-1"));
  EXPECT_FALSE(m_store->FindSession("hash-1", now));

  // Failures count within the window only, per key.
  EXPECT_EQ(m_store->NoteLoginFailure("name:anna", kT0, 600), 1);
  EXPECT_EQ(m_store->NoteLoginFailure("name:anna", kT0 + 100, 600), 2);
  EXPECT_EQ(m_store->NoteLoginFailure("addr:1.2.3.4", kT0 + 100, 600), 1);
  EXPECT_EQ(m_store->LoginFailures("name:anna", kT0 + 599, 600), 2);
  EXPECT_EQ(m_store->LoginFailures("name:anna", kT0 + 650, 600), 1);
  m_store->ClearLoginFailures("name:anna");
  EXPECT_EQ(m_store->LoginFailures("name:anna", kT0 + 101, 600), 0);
  EXPECT_EQ(m_store->LoginFailures("addr:1.2.3.4", kT0 + 101, 600), 1);
}

}  // namespace
