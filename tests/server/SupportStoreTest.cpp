// What the support team's pages and accounts read and write, every case on each backend
// from one table (the SQLite file, a throwaway PostgreSQL cluster): the incident list's
// filters and notice states, the timeline, the reports' search, the outbox list and the
// accounts. Ids are taken from what the store returned: a backend may skip numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "server/ServerTestSupport.h"
#include "server/store/Store.h"
#include "server/StoreBackends.h"

namespace {

using Server::Channel;
using Server::IncidentFilter;
using Server::NoticeKind;
using Server::NoticeState;
using Server::ReportFilter;
using ServerTest::Row;

constexpr std::time_t kT0 = 1'800'000'000;  // a round moment, well after 1970

class SupportStoreTest : public ServerTest::BackendTest {
 protected:
  // A default NoticePolicy; the notice-state test expects a write under it to leave both channels
  // at None.
  std::vector<Server::WriteResult> Write(const std::vector<Server::ReportRow>& rows,
                                         Server::NoticePolicy policy = {}) {
    std::string error;
    auto written = m_store->WriteBatch(rows, policy, error);
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(written ? written->size() : 0u, rows.size());
    // On failure it gives default results, one per row, so callers indexing written[i] stay in
    // range.
    return written ? *written : std::vector<Server::WriteResult>(rows.size());
  }

  // Ids in the order ListIncidents returned them, which the cases expect newest first.
  std::vector<int64_t> Ids(const IncidentFilter& filter) {
    std::vector<int64_t> ids;
    for (const auto& s : m_store->ListIncidents(filter)) ids.push_back(s.Id);
    return ids;
  }
  std::vector<int64_t> ReportIds(const ReportFilter& filter) {
    std::vector<int64_t> ids;
    for (const auto& r : m_store->ListReports(filter)) ids.push_back(r.Id);
    return ids;
  }
};

// Incidents 1 and 2 of one provider block towards different hops and targets, 3 of
// another player's block, later; an IPv6 player's incident 4.
TEST_P(SupportStoreTest, IncidentFiltersMatchTargetNetworkAddressAndTime) {
  // Rows 0 and 1 share block, hop and target (incident 1); row 2 changes hop and target (2); row 3
  // is another block two hours later (3); row 4 is the IPv6 player (4).
  const auto written = Write({Row("5.6.7.8", "5.6.0.0/16", "31.0.20.0/24", "game.test", kT0),
                              Row("5.6.9.9", "5.6.0.0/16", "31.0.20.0/24", "game.test", kT0 + 60),
                              Row("5.6.7.8", "5.6.0.0/16", "77.1.2.0/24", "login.test", kT0 + 120),
                              Row("9.9.9.9", "9.9.9.0/24", "", "game.test", kT0 + 7200),
                              Row("2001:db8::5", "2001:db8::/48", "", "game.test", kT0 + 7300)});
  const std::map<int, int64_t> incident = {{1, written[0].IncidentId},
                                           {2, written[2].IncidentId},
                                           {3, written[3].IncidentId},
                                           {4, written[4].IncidentId}};
  ASSERT_EQ(written[1].IncidentId, incident.at(1));
  struct Case {
    const char* name;
    IncidentFilter filter;
    std::vector<int> incidents;
  };
  // Builds a filter by applying a setter to a default one, so each case names only the fields it
  // sets.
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
      {"every IPv4 block", f([](auto& x) { x.Network = "0.0.0.0/0"; }), {3, 2, 1}},
      {"no overlap", f([](auto& x) { x.Network = "10.0.0.0/8"; }), {}},
      {"IPv6 by its text", f([](auto& x) { x.Network = "2001:db8::/48"; }), {4}},
      {"player's address", f([](auto& x) { x.Address = "5.6.7.8"; }), {2, 1}},
      {"other player's address", f([](auto& x) { x.Address = "5.6.9.9"; }), {1}},
      {"address nobody sent from", f([](auto& x) { x.Address = "5.6.7.9"; }), {}},
      {"seen at or after", f([](auto& x) { x.From = kT0 + 120; }), {4, 3, 2}},
      {"opened before", f([](auto& x) { x.To = kT0 + 120; }), {1}},
      {"open at a moment", f([](auto& x) { x.OpenOnly = true; x.Now = kT0 + 7300 + 60; }), {4, 3}},
      {"paged", f([&](auto& x) { x.BeforeId = incident.at(3); x.Limit = 1; }), {2}},
      {"filters together",
       f([](auto& x) { x.Target = "game.test"; x.Network = "5.6.0.0/16"; x.Address = "5.6.9.9"; }),
       {1}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> expected;
    for (int n : c.incidents) expected.push_back(incident.at(n));
    EXPECT_EQ(Ids(c.filter), expected) << c.name;
  }

  // Incident 1 has both its rows: two players and reports, first seen at kT0, last at kT0 + 60.
  const auto one = m_store->GetIncident(incident.at(1));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Target, "game.test");
  EXPECT_EQ(one->SourceNetwork, "5.6.0.0/16");
  EXPECT_EQ(one->HopNetwork, "31.0.20.0/24");
  EXPECT_EQ(one->HopAddress, "31.0.20.5");
  EXPECT_EQ(one->Players, 2);
  EXPECT_EQ(one->Reports, 2);
  EXPECT_EQ(one->OpenedAt, kT0);
  EXPECT_EQ(one->LastSeen, kT0 + 60);
  EXPECT_EQ(one->FirstReportId, written[0].ReportId);
  // An id beyond every written incident finds nothing.
  EXPECT_FALSE(m_store->GetIncident(incident.at(4) + 100));
}

TEST_P(SupportStoreTest, NoticeStatePerChannelPrefersSentThenFailedThenPending) {
  const Server::NoticePolicy both{true, true, 20};
  // Two incidents; the first gets a second notice at its tenth player.
  std::vector<Server::ReportRow> rows;
  // Ten players of one block in ten seconds; the tenth brings incident one's milestone notice.
  for (int p = 0; p < 10; ++p)
    rows.push_back(Row("5.6.7." + std::to_string(p + 1), "5.6.0.0/16", "31.0.20.0/24",
                       "game.test", kT0 + p));
  // Another block and target: a second incident with its own opening.
  rows.push_back(Row("8.8.8.8", "8.8.8.0/24", "", "other.test", kT0));
  const auto written = Write(rows, both);
  const int64_t first = written[0].IncidentId;
  auto state = [this](int64_t id) {
    const auto s = m_store->GetIncident(id);
    EXPECT_TRUE(s) << id;
    return s ? std::make_pair(s->Email, s->Telegram)
             : std::make_pair(NoticeState::None, NoticeState::None);
  };
  EXPECT_EQ(state(first), std::make_pair(NoticeState::Pending, NoticeState::Pending));
  // Empty state means every state, 100 rows, before id 0 meaning from the newest.
  const auto outbox = m_store->ListOutbox("", 100, 0);
  // The opening and the milestone of the first, the opening of the second, on both
  // channels.
  ASSERT_EQ(outbox.size(), 6u);
  // Looks up the outbox id of one incident's notice of one kind on one channel; a missing one
  // fails the test and gives 0.
  auto id = [&](int64_t incident, Channel channel, NoticeKind kind) {
    for (const auto& e : outbox)
      if (e.IncidentId == incident && e.Via == channel && e.Kind == kind) return e.Id;
    ADD_FAILURE() << "no notice";
    return int64_t{0};
  };
  // E-mail of the first: one failed, one still pending -> failed; then one sent -> sent.
  ASSERT_EQ(m_store->ClaimNotices(Channel::Email, "sender", kT0 + 20, 100).size(), 3u);
  ASSERT_TRUE(m_store->MarkFailed(id(first, Channel::Email, NoticeKind::Opened), "sender",
                                  "refused", kT0 + 600));
  // One failed and one still pending on e-mail: failed outranks pending.
  EXPECT_EQ(state(first), std::make_pair(NoticeState::Failed, NoticeState::Pending));
  ASSERT_TRUE(
      m_store->MarkSent(id(first, Channel::Email, NoticeKind::Milestone), "sender", kT0 + 30));
  // A sent notice outranks the failed one.
  EXPECT_EQ(state(first), std::make_pair(NoticeState::Sent, NoticeState::Pending));
  // An incident written while no channel is configured shows None on both.
  const int64_t quiet = Write({Row("1.1.1.1", "1.1.1.0/24", "", "third.test", kT0)})[0].IncidentId;
  EXPECT_EQ(state(quiet), std::make_pair(NoticeState::None, NoticeState::None));

  EXPECT_EQ(m_store->ListOutbox("failed", 100, 0).size(), 1u);
  EXPECT_EQ(m_store->ListOutbox("sent", 100, 0).size(), 1u);
  // Four pending remain (three telegram, one e-mail); with a limit of 2 the newest come first.
  const auto pending = m_store->ListOutbox("pending", 2, 0);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_GT(pending[0].Id, pending[1].Id);
  // Paging before the second row returns the two older pending rows.
  EXPECT_EQ(m_store->ListOutbox("pending", 100, pending[1].Id).size(), 2u);
  const auto failed = m_store->ListOutbox("failed", 1, 0)[0];
  EXPECT_EQ(failed.IncidentId, first);
  EXPECT_EQ(failed.Via, Channel::Email);
  EXPECT_EQ(failed.Kind, NoticeKind::Opened);
  // The failed row keeps the error, the one try and the retry moment given to MarkFailed.
  EXPECT_EQ(failed.State, "failed");
  EXPECT_EQ(failed.LastError, "refused");
  EXPECT_EQ(failed.Tries, 1);
  EXPECT_EQ(failed.NextTryAt, kT0 + 600);
}

TEST_P(SupportStoreTest, TimelineCountsReportsAndDistinctPlayersPerBucket) {
  const auto written = Write({Row("5.6.7.1", "5.6.0.0/16", "", "game.test", kT0 + 10),
                              Row("5.6.7.1", "5.6.0.0/16", "", "game.test", kT0 + 20),
                              Row("5.6.7.2", "5.6.0.0/16", "", "game.test", kT0 + 299),
                              Row("5.6.7.2", "5.6.0.0/16", "", "game.test", kT0 + 900),
                              Row("9.9.9.9", "9.9.9.0/24", "", "game.test", kT0 + 10)});
  const int64_t incident = written[0].IncidentId;
  // 300-second buckets: kT0 is a multiple of 300, so the first bucket starts at kT0; reports at
  // +10, +20 and +299 fall in it, two players between them.
  const auto buckets = m_store->IncidentTimeline(incident, 300);
  ASSERT_EQ(buckets.size(), 2u);  // the empty bucket between is not stored
  const std::time_t start = kT0 / 300 * 300;
  EXPECT_EQ(buckets[0].Start, start);
  EXPECT_EQ(buckets[0].Reports, 3);
  EXPECT_EQ(buckets[0].Players, 2);
  EXPECT_EQ(buckets[1].Start, start + 900);
  EXPECT_EQ(buckets[1].Reports, 1);
  EXPECT_EQ(buckets[1].Players, 1);
  // An unknown incident has no buckets.
  EXPECT_TRUE(m_store->IncidentTimeline(written[4].IncidentId + 100, 300).empty());
}

TEST_P(SupportStoreTest, ReportsAreFoundBySenderOrPublicAddressOrBlockAndComeBackWhole) {
  auto row = [](const std::string& sender, const std::string& publicIP, std::time_t at,
                const std::string& block = "5.6.0.0/16") {
    Server::ReportRow r = Row(sender, block, "", "game.test", at);
    r.PublicIP = publicIP;
    r.Text = "Публичный IP источника : " + publicIP + "\r\n";
    return r;
  };
  Server::ReportRow natted = row("10.0.0.1", "5.6.7.8", kT0);  // found by its public address
  natted.Forced = true;
  natted.HopsJson = R"([{"host":"80.1.2.5"}])";
  Server::ReportRow odd = row("9.9.9.9", "9.9.9.9", kT0 + 4, "9.9.9.0/24");
  odd.Text = std::string("caf\xC3\xA9 \xFF\xFE broken \xE2\x82 <b>&amp;</b>\r\n");
  const auto written = Write({natted,
                              row("5.6.7.8", "", kT0 + 1),             // the sender itself
                              row("5.6.200.1", "5.6.200.1", kT0 + 2),  // same block, other player
                              row("2001:db8::5", "2001:db8::5", kT0 + 3, "2001:db8::/48"), odd});
  std::vector<int64_t> r;
  for (const auto& w : written) r.push_back(w.ReportId);
  auto f = [](auto set) {
    ReportFilter filter;
    set(filter);
    return filter;
  };
  struct Case {
    const char* name;
    ReportFilter filter;
    std::vector<int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"all, newest first", {}, {r[4], r[3], r[2], r[1], r[0]}},
      {"sender or public address", f([](auto& x) { x.AddressOrNetwork = "5.6.7.8"; }),
       {r[1], r[0]}},
      {"block", f([](auto& x) { x.AddressOrNetwork = "5.6.0.0/16"; }), {r[2], r[1], r[0]}},
      {"sender's private block", f([](auto& x) { x.AddressOrNetwork = "10.0.0.0/8"; }), {r[0]}},
      {"IPv6 address", f([](auto& x) { x.AddressOrNetwork = "2001:db8::5"; }), {r[3]}},
      {"address nobody sent from", f([](auto& x) { x.AddressOrNetwork = "7.7.7.7"; }), {}},
      {"incident", f([&](auto& x) { x.IncidentId = written[0].IncidentId; }), {r[2], r[1], r[0]}},
      {"incident, received at or after",
       f([&](auto& x) { x.IncidentId = written[0].IncidentId; x.From = kT0 + 1; }),
       {r[2], r[1]}},
      {"received before", f([](auto& x) { x.To = kT0 + 2; }), {r[1], r[0]}},
      {"paged", f([&](auto& x) { x.BeforeId = r[3]; x.Limit = 1; }), {r[2]}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportIds(c.filter), c.ids) << c.name;

  const auto report = m_store->GetReport(r[0]);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->Row.RemoteAddr, "10.0.0.1");
  EXPECT_EQ(report->Row.PublicIP, "5.6.7.8");
  EXPECT_EQ(report->Row.Text, "Публичный IP источника : 5.6.7.8\r\n");
  EXPECT_EQ(report->Row.ReceivedAt, kT0);
  // Forced comes back as it was set; a row that set nothing comes back without a value.
  EXPECT_EQ(report->Row.Forced, std::optional<bool>(true));
  EXPECT_EQ(report->Row.HopsJson, natted.HopsJson);
  EXPECT_EQ(report->IncidentId, written[0].IncidentId);
  EXPECT_EQ(m_store->GetReport(r[1])->Row.Forced, std::nullopt);  // not said
  // A player may send any bytes; the text comes back as sent.
  EXPECT_EQ(m_store->GetReport(r[4])->Row.Text, odd.Text);
  // An id beyond every written report finds nothing.
  EXPECT_FALSE(m_store->GetReport(r[4] + 100));
}

TEST_P(SupportStoreTest, ABlockOfAnySizeFindsItsReportsNewestFirstAndOnce) {
  // Reports in order of their ids: senders spread over 10.0.0.0/8 and 10.16.0.0/12, one
  // sender outside whose public address lies inside, one whose sender and public
  // address both lie inside the same block (found once), one in another block.
  struct Report {
    const char* Sender;
    const char* PublicIP;
    std::time_t At;
  };
  const std::vector<Report> reports = {
      {"10.1.2.3", "", kT0},               // 0
      {"10.1.2.200", "", kT0 + 10},        // 1
      {"10.1.3.1", "", kT0 + 20},          // 2
      {"10.17.0.1", "", kT0 + 30},         // 3
      {"10.31.255.255", "", kT0 + 40},     // 4
      {"7.7.7.7", "10.1.2.9", kT0 + 50},   // 5
      {"10.1.2.4", "10.1.2.5", kT0 + 60},  // 6
      {"10.200.0.1", "", kT0 + 70},        // 7
      {"11.0.0.1", "", kT0 + 80},          // 8
  };
  std::vector<int64_t> ids;
  for (const Report& r : reports) {
    Server::ReportRow row = Row(r.Sender, "10.0.0.0/8", "80.1.2.0/24", "game.test", r.At);
    row.PublicIP = r.PublicIP;
    ids.push_back(Write({row})[0].ReportId);
  }
  // Maps report indices to their ids, sorted highest first to match the newest-first order.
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
      {"10.0.0.0/8", 0, 3, of({5, 6, 7})},    // the newest page across /16s
      {"10.0.0.0/8", ids[5], 2, of({3, 4})},  // and the page before it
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
  // Between kT0 + 20 and kT0 + 60, To exclusive, so report 6 at kT0 + 60 drops out.
  f.AddressOrNetwork = "10.0.0.0/8";
  f.From = kT0 + 20;
  f.To = kT0 + 60;
  EXPECT_EQ(ReportIds(f), of({2, 3, 4, 5}));
  // Zero clears both time bounds.
  f.From = f.To = 0;
  // A new report inside the block but of another hop and target opens its own incident; with that
  // incident as filter only it remains.
  f.IncidentId =
      Write({Row("10.1.2.77", "10.1.2.0/24", "80.9.9.0/24", "other.test", kT0 + 90)})[0].IncidentId;
  EXPECT_EQ(ReportIds(f).size(), 1u);
}

TEST_P(SupportStoreTest, AccountsSessionsAndLoginFailures) {
  // No hash before any PutUser.
  EXPECT_FALSE(m_store->UserPasswordHash("anna"));
  ASSERT_TRUE(m_store->PutUser("anna", "$argon2id$first"));
  ASSERT_TRUE(m_store->PutUser("anna", "$argon2id$second"));  // a new password replaces
  EXPECT_EQ(m_store->UserPasswordHash("anna"), "$argon2id$second");

  // Sessions on the real clock: beginning one clears those that ended a day before it.
  const std::time_t now = std::time(nullptr);
  // A session holds the user, its CSRF token and its expiry.
  ASSERT_TRUE(m_store->CreateSession("hash-1", {"anna", "csrf-1", now + 3600}));
  const auto found = m_store->FindSession("hash-1", now);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->User, "anna");
  EXPECT_EQ(found->CsrfToken, "csrf-1");
  EXPECT_EQ(found->ExpiresAt, now + 3600);
  // A lookup at exactly the expiry finds nothing: expiry is exclusive.
  EXPECT_FALSE(m_store->FindSession("hash-1", now + 3600));  // expired
  EXPECT_FALSE(m_store->FindSession("hash-2", now));
  ASSERT_TRUE(m_store->DeleteSession("hash-1"));
  EXPECT_FALSE(m_store->FindSession("hash-1", now));

  // Failures count within the window only, per key.
  EXPECT_EQ(m_store->NoteLoginFailure("name:anna", kT0, 600), 1);
  EXPECT_EQ(m_store->NoteLoginFailure("name:anna", kT0 + 100, 600), 2);
  EXPECT_EQ(m_store->NoteLoginFailure("addr:1.2.3.4", kT0 + 100, 600), 1);
  // Window of 600: at kT0 + 599 both failures (kT0, kT0 + 100) count; at kT0 + 650 only the
  // second.
  EXPECT_EQ(m_store->LoginFailures("name:anna", kT0 + 599, 600), 2);
  EXPECT_EQ(m_store->LoginFailures("name:anna", kT0 + 650, 600), 1);  // the first aged out
  EXPECT_EQ(m_store->LoginFailures("name:other", kT0 + 100, 600), 0);
  // Clearing one key leaves the address key's failure in place.
  m_store->ClearLoginFailures("name:anna");
  EXPECT_EQ(m_store->LoginFailures("name:anna", kT0 + 101, 600), 0);
  EXPECT_EQ(m_store->LoginFailures("addr:1.2.3.4", kT0 + 101, 600), 1);
}

// The accounts' commands: a list by name, and a removal that ends the member's sessions
// at once, also one begun a moment after (a login that raced the removal).
TEST_P(SupportStoreTest, UsersAreListedAndARemovedUsersSessionsEndAtOnce) {
  // Names in the order ListUsers returns them; a failed listing fails the test and gives an empty
  // list.
  const auto names = [this] {
    std::vector<std::string> out;
    const auto users = m_store->ListUsers();
    EXPECT_TRUE(users);
    for (const Server::SupportUser& user : users.value_or(std::vector<Server::SupportUser>{}))
      out.push_back(user.Name);
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{});
  const std::time_t before = std::time(nullptr);
  for (const char* name : {"boris", "anna", "вера"})
    ASSERT_TRUE(m_store->PutUser(name, "$argon2id$x"));
  // Listed in name order, not insertion order, the Cyrillic name after the Latin ones.
  EXPECT_EQ(names(), (std::vector<std::string>{"anna", "boris", "вера"}));
  // CreatedAt comes from the clock at PutUser, so it is no earlier than before.
  EXPECT_GE(m_store->ListUsers()->front().CreatedAt, before);

  const std::time_t now = std::time(nullptr);
  ASSERT_TRUE(m_store->CreateSession("anna-1", {"anna", "c1", now + 3600}));
  ASSERT_TRUE(m_store->CreateSession("anna-2", {"anna", "c2", now + 3600}));
  ASSERT_TRUE(m_store->CreateSession("boris-1", {"boris", "c3", now + 3600}));
  // True when a user was removed; the repeat and an unknown name give false.
  EXPECT_EQ(m_store->RemoveUser("anna"), std::optional<bool>(true));
  EXPECT_FALSE(m_store->FindSession("anna-1", now));
  EXPECT_FALSE(m_store->FindSession("anna-2", now));
  EXPECT_TRUE(m_store->FindSession("boris-1", now));  // the others stay signed in
  EXPECT_FALSE(m_store->UserPasswordHash("anna"));
  EXPECT_EQ(names(), (std::vector<std::string>{"boris", "вера"}));
  EXPECT_EQ(m_store->RemoveUser("anna"), std::optional<bool>(false));
  EXPECT_EQ(m_store->RemoveUser("nobody"), std::optional<bool>(false));

  // A session created after the removal still names anna, yet it is not found.
  ASSERT_TRUE(m_store->CreateSession("anna-late", {"anna", "c4", now + 3600}));
  EXPECT_FALSE(m_store->FindSession("anna-late", now));
}

// Runs every SupportStoreTest case once per backend, the instance named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, SupportStoreTest, ServerTest::AllBackends(),
                         ServerTest::BackendName);

}  // namespace
