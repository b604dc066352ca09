/*
 * Tests the public-address helpers against one loopback server that serves canned answers per
 * path. FetchPublicIPInfo clears the record and asks three information services in order. It reads
 * only the first 200 reply that has no "error" member, filling fields in a fixed order until a key
 * is missing, null or of the wrong kind. LookupPublicCIDRInfo trims and checks the address and
 * gives placeholders for a non-public one. Otherwise it reads a per-address JSON cache file in
 * DataDir, or POSTs to the network database with an API key and caches a JSON reply but not an
 * unusable one. Size and nesting limits on replies and cache files, and the IsPublicIPv4 table,
 * are checked last.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/RunOptions.h"
#include "app/Services.h"
#include "net/NetTestEnv.h"
#include "net/PublicIPInfo.h"
#include "support/HttpServers.h"
#include "support/TempDir.h"

namespace {

using TestSupport::FixtureText;
using TestSupport::HttpServer;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;

const std::string kApiKey = "0b7c5e1d-2a4f-4c8e-9d3a-6f1e2b7c8d90";

// The three IP-information services and the network database on one loopback server.
// A path without a set answer replies 404.
class ServicesTest : public ::testing::Test {
 protected:
  // Runs after m_server is built, so its URLs can be written into the process-wide settings that
  // m_guard restores later.
  ServicesTest() {
    App::Services().IPInfoService1URL = m_server.Url("/s1/json");
    App::Services().IPInfoService2URL = m_server.Url("/s2/json");
    App::Services().IPInfoService3URL = m_server.Url("/s3/");
    App::Services().NetworkDbURL = m_server.Url("/api/ip-info");
    App::Services().NetworkDbApiKey = kApiKey;
    App::RunOptions().DataDir = m_data.Dir();
  }

  // Takes the lock because the server's handler reads m_answers while serving. A later call for
  // the same path replaces the earlier answer.
  void Answer(const std::string& path, int status, std::string body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[path] = {status, std::move(body)};
  }

  // Counts recorded requests whose path matches exactly; each match adds 1 through the
  // bool-to-size conversion.
  size_t RequestsTo(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : m_server.Requests()) n += r.path == path;
    return n;
  }

  // Lists the cache directory, so tests can check which address files were written.
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_data.Path()))
      names.push_back(e.path().filename().string());
    return names;
  }

  // Declaration order sets the lifetimes. The guard is built first and destroyed last, and the
  // data directory, lock and answers exist before the server handles requests and remain until it
  // is gone.
  NetTest::SettingsGuard m_guard;
  TempDir m_data;
  std::mutex m_mutex;
  std::map<std::string, std::pair<int, std::string>> m_answers;
  HttpServer m_server{[this](httplib::Server& s) {
    auto reply = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_answers.find(req.path);
      // A path without an answer gets a 404 with an HTML body, so an unanswered service fails like
      // a missing page.
      if (it == m_answers.end()) {
        res.status = 404;
        res.set_content("<h1>404 Not Found</h1>", "text/html");
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    };
    // ".*" matches every path, so one handler serves all three services and the database for GET,
    // POST and the HEAD routed through GET.
    s.Get(".*", reply);
    s.Post(".*", reply);
  }};
};

// ---------------------------------------------------------------- FetchPublicIPInfo

TEST_F(ServicesTest, Service1IsReadCompletelyAndTheOthersAreNotAsked) {
  Answer("/s1/json", 200, FixtureText("net/ipinfo-service1.json"));
  // Service 2 is answered too, so a fallback would show in the request counts checked below.
  Answer("/s2/json", 200, FixtureText("net/ipinfo-service2.json"));
  Net::PublicIPInfo info;
  Net::FetchPublicIPInfo(info, App::Services());
  EXPECT_EQ(info.ip, "95.165.10.20");
  EXPECT_EQ(info.country, "Russia");
  EXPECT_EQ(info.country_iso, "RU");
  EXPECT_FALSE(info.country_eu);
  EXPECT_EQ(info.region_name, "Moscow");
  EXPECT_EQ(info.region_code, "MOW");
  EXPECT_EQ(info.zip_code, "101000");
  EXPECT_EQ(info.city, "Moscow");
  EXPECT_FLOAT_EQ(info.latitude, 55.7522f);
  EXPECT_FLOAT_EQ(info.longitude, 37.6156f);
  EXPECT_EQ(info.time_zone, "Europe/Moscow");
  EXPECT_EQ(info.asn, "AS12389");
  EXPECT_EQ(info.asn_org, "PJSC Rostelecom");
  EXPECT_EQ(info.hostname, "host-95-165-10-20.moscow.example.net");
  EXPECT_EQ(RequestsTo("/s2/json") + RequestsTo("/s3/"), 0u);
  EXPECT_EQ(m_server.LastRequest().method, "GET");
}

TEST_F(ServicesTest, ReadingStopsAtTheFirstMissingKey) {
  // Fields are read in the order ip, country, country_iso, country_eu, region_name, region_code,
  // zip_code, city, then the later ones. This fixture lacks region_code.
  Answer("/s1/json", 200, FixtureText("net/ipinfo-service1-no-region-code.json"));
  Net::PublicIPInfo info;
  Net::FetchPublicIPInfo(info, App::Services());
  EXPECT_EQ(info.ip, "178.64.1.2");
  EXPECT_EQ(info.country, "Germany");
  EXPECT_EQ(info.country_iso, "DE");
  EXPECT_TRUE(info.country_eu);
  EXPECT_EQ(info.region_name, "Hesse");
  EXPECT_EQ(info.region_code, "");
  EXPECT_EQ(info.zip_code, "") << "fields after the missing key stay clear";
  EXPECT_EQ(info.city, "");
  EXPECT_EQ(info.latitude, 0.0f);
  EXPECT_EQ(info.hostname, "");
}

TEST_F(ServicesTest, ReadingStopsAtNullOrWrongKind) {
  struct Case {
    std::string reply;
    std::string ip, country, countryIso;
    bool eu;
  };
  // Traced: a null country ends reading after ip, so country_iso stays empty despite "XX". A
  // string country_eu ends it before region_name. An array ip ends it at once. A numeric ip is
  // kept as its decimal text and reading goes on. Text that is not JSON, or an array, fills
  // nothing.
  const std::vector<Case> cases = {
      {R"({"ip":"1.2.3.4","country":null,"country_iso":"XX"})", "1.2.3.4", "", "", false},
      {R"({"ip":"1.2.3.4","country":"A","country_iso":"AA","country_eu":"no","region_name":"R"})",
       "1.2.3.4", "A", "AA", false},
      {R"({"ip":["1.2.3.4"],"country":"A"})", "", "", "", false},
      {R"({"ip":16909060,"country":"A","country_iso":"AA","country_eu":true})", "16909060", "A",
       "AA", true},
      {"not json at all", "", "", "", false},
      {"[]", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Answer("/s1/json", 200, c.reply);
    // Service 2 holds a good answer each time, so reading it instead would change both the fields
    // and the request count.
    Answer("/s2/json", 200, FixtureText("net/ipinfo-service2.json"));
    Net::PublicIPInfo info;
    // A stale value set before the call must be gone afterwards.
    info.city = "left over";
    Net::FetchPublicIPInfo(info, App::Services());
    EXPECT_EQ(info.ip, c.ip);
    EXPECT_EQ(info.country, c.country);
    EXPECT_EQ(info.country_iso, c.countryIso);
    EXPECT_EQ(info.country_eu, c.eu);
    EXPECT_EQ(info.region_name, "");
    EXPECT_EQ(info.city, "") << "the record is cleared first";
  }
  EXPECT_EQ(RequestsTo("/s2/json"), 0u) << "a fetched reply is the only one read";
}

TEST_F(ServicesTest, Service2IsAskedWhenService1Fails) {
  // Service 1 has no answer and gets the 404, so service 2's format is read.
  Answer("/s2/json", 200, FixtureText("net/ipinfo-service2.json"));
  Net::PublicIPInfo info;
  Net::FetchPublicIPInfo(info, App::Services());
  EXPECT_EQ(info.ip, "95.165.10.20");
  // Service 2's single country code fills both country and country_iso, and it supplies no region
  // code. Its whole org text goes to asn_org, while asn gets the first word.
  EXPECT_EQ(info.country, "RU");
  EXPECT_EQ(info.country_iso, "RU");
  EXPECT_FALSE(info.country_eu);
  EXPECT_EQ(info.region_name, "Moscow");
  EXPECT_EQ(info.region_code, "");
  EXPECT_EQ(info.zip_code, "101000");
  EXPECT_EQ(info.city, "Moscow");
  EXPECT_FLOAT_EQ(info.latitude, 55.7522f);
  EXPECT_FLOAT_EQ(info.longitude, 37.6156f);
  EXPECT_EQ(info.time_zone, "Europe/Moscow");
  EXPECT_EQ(info.asn, "AS12389");
  EXPECT_EQ(info.asn_org, "AS12389 PJSC Rostelecom");
  EXPECT_EQ(info.hostname, "host-95-165-10-20.moscow.example.net");
  EXPECT_EQ(RequestsTo("/s1/json"), 1u);
  EXPECT_EQ(RequestsTo("/s3/"), 0u);
}

TEST_F(ServicesTest, Service2LocationAndOrganisationRules) {
  struct Case {
    std::string loc, org;
    float lat, lon;
    std::string asn, timeZone;
  };
  // loc is split at its comma with spaces trimmed. An org of a single word gives it to both asn
  // and asn_org. Traced: "55,7522;37,6156" gives latitude 55 and no valid longitude, so reading
  // stops and time_zone, asn and asn_org stay empty. "55.75" has no second number and stops the
  // same way.
  const std::vector<Case> cases = {
      {" 59.9386 , 30.3141 ", "AS8359 MTS PJSC", 59.9386f, 30.3141f, "AS8359", "Europe/Moscow"},
      {"-33.8688,151.2093", "AS1221", -33.8688f, 151.2093f, "AS1221", "Europe/Moscow"},
      // A location that is not two numbers ends the reading there.
      {"55,7522;37,6156", "AS1 X", 55.0f, 0.0f, "", ""},
      {"55.75", "AS1 X", 55.75f, 0.0f, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loc);
    Answer("/s2/json", 200,
           R"({"ip":"5.6.7.8","hostname":"h","city":"C","region":"R","country":"RU","loc":")" +
               c.loc + R"(","org":")" + c.org + R"(","postal":"1","timezone":"Europe/Moscow"})");
    Net::PublicIPInfo info;
    Net::FetchPublicIPInfo(info, App::Services());
    EXPECT_FLOAT_EQ(info.latitude, c.lat);
    EXPECT_FLOAT_EQ(info.longitude, c.lon);
    EXPECT_EQ(info.time_zone, c.timeZone);
    EXPECT_EQ(info.asn, c.asn);
    EXPECT_EQ(info.asn_org, c.asn.empty() ? "" : c.org);
  }
}

TEST_F(ServicesTest, Service3IsTheLastResort) {
  // Service 2 replies 500 with a valid body, which is not read. Service 1 is unanswered, so all
  // three services are asked.
  Answer("/s2/json", 500, FixtureText("net/ipinfo-service2.json"));
  Answer("/s3/", 200, FixtureText("net/ipinfo-service3.json"));
  Net::PublicIPInfo info;
  Net::FetchPublicIPInfo(info, App::Services());
  EXPECT_EQ(info.ip, "95.165.10.20");
  EXPECT_EQ(info.country, "Russian Federation");
  EXPECT_EQ(info.country_iso, "RU");
  // This fixture's answer leaves city empty.
  EXPECT_EQ(info.city, "");
  EXPECT_EQ(m_server.RequestCount(), 3u);
}

TEST_F(ServicesTest, NoServiceAnsweringLeavesTheRecordClear) {
  // A 200 reply with an "error" member counts as no answer, so services 2 and 3 are asked. Both
  // are unanswered, and the record ends cleared of the stale values set below.
  Answer("/s1/json", 200, R"({"ip":"1.2.3.4","error":"404 Not Found"})");
  Net::PublicIPInfo info;
  info.ip = "stale";
  info.country_eu = true;
  info.latitude = 1;
  Net::FetchPublicIPInfo(info, App::Services());
  EXPECT_EQ(info.ip, "");
  EXPECT_FALSE(info.country_eu);
  EXPECT_EQ(info.latitude, 0.0f);
  EXPECT_EQ(m_server.RequestCount(), 3u);
}

// ---------------------------------------------------------------- LookupPublicCIDRInfo

TEST_F(ServicesTest, LookupAsksOnceAndThenReadsTheCache) {
  Answer("/api/ip-info", 200, FixtureText("net/networkdb-reply.json"));
  Net::PublicCIDRInfo info;
  info.ip = "95.165.10.20";
  // The address is trimmed before use, as the request body and the cache file name show.
  Net::LookupPublicCIDRInfo(info, " 95.165.10.20 ", App::Services(), App::RunOptions().DataDir);
  EXPECT_EQ(info.ip, "95.165.10.20");
  EXPECT_EQ(info.cidr, "95.165.0.0/16");
  EXPECT_EQ(info.first_ip, "95.165.0.0");
  EXPECT_EQ(info.last_ip, "95.165.255.255");
  EXPECT_EQ(info.organisation_id, "ORG-PR1-RIPE");
  EXPECT_EQ(info.organisation_name, "PJSC Rostelecom");

  ASSERT_EQ(m_server.RequestCount(), 1u);
  const auto request = m_server.LastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "ip=95.165.10.20");
  EXPECT_EQ(request.Header("X-Api-Key"), kApiKey);
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  // The cache file is named after the address. It holds a stored form of the reply that differs
  // from the raw reply and never contains the API key.
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"95.165.10.20.json"});
  EXPECT_EQ(ReadFile(m_data.Path() / "95.165.10.20.json"),
            FixtureText("net/networkdb-reply.cached.json"));
  EXPECT_EQ(ReadFile(m_data.Path() / "95.165.10.20.json").find(kApiKey), std::string::npos);

  // The service now answers differently; the cache still answers for the address.
  Answer("/api/ip-info", 200, R"({"network":{"cidr":"changed"}})");
  Net::PublicCIDRInfo again;
  Net::LookupPublicCIDRInfo(again, "95.165.10.20", App::Services(), App::RunOptions().DataDir);
  EXPECT_EQ(again.cidr, "95.165.0.0/16");
  EXPECT_EQ(again.organisation_name, "PJSC Rostelecom");
  EXPECT_EQ(m_server.RequestCount(), 1u);
}

TEST_F(ServicesTest, ErrorObjectIsCachedAndReadAgain) {
  // A JSON error object sent with status 429 is cached like a good reply, so the address is not
  // asked again. The record keeps only the ip the caller set.
  Answer("/api/ip-info", 429, FixtureText("net/networkdb-error.json"));
  Net::PublicCIDRInfo info;
  info.ip = "5.6.7.8";
  Net::LookupPublicCIDRInfo(info, "5.6.7.8", App::Services(), App::RunOptions().DataDir);
  EXPECT_EQ(info.ip, "5.6.7.8");
  EXPECT_EQ(info.cidr, "");
  EXPECT_EQ(info.organisation_name, "");
  EXPECT_TRUE(std::filesystem::exists(m_data.Path() / "5.6.7.8.json"));

  Net::PublicCIDRInfo again;
  again.ip = "5.6.7.8";
  Net::LookupPublicCIDRInfo(again, "5.6.7.8", App::Services(), App::RunOptions().DataDir);
  EXPECT_EQ(again.cidr, "");
  EXPECT_EQ(m_server.RequestCount(), 1u);
}

TEST_F(ServicesTest, ReadingOfTheNetworkReplyStopsAtAMissingMember) {
  // last_ip is missing, so reading stops there. ip and the organisation come later in the order
  // and stay empty although both are present.
  Answer(
      "/api/ip-info", 200,
      R"({"ip":"5.6.7.8","network":{"cidr":"5.6.0.0/15","first_ip":"5.6.0.0"},"organisation":{"id":"O","name":"N"}})");
  Net::PublicCIDRInfo info;
  Net::LookupPublicCIDRInfo(info, "5.6.7.8", App::Services(), App::RunOptions().DataDir);
  EXPECT_EQ(info.cidr, "5.6.0.0/15");
  EXPECT_EQ(info.first_ip, "5.6.0.0");
  EXPECT_EQ(info.last_ip, "");
  EXPECT_EQ(info.ip, "") << "members after the missing one are not read";
  EXPECT_EQ(info.organisation_name, "");
}

TEST_F(ServicesTest, NonPublicOrMalformedAddressesNeverCauseARequest) {
  Answer("/api/ip-info", 200, FixtureText("net/networkdb-reply.json"));
  Net::PublicCIDRInfo info;
  // For a private address no request is made. ip is set to the trimmed text and every other field
  // to a fixed placeholder.
  Net::LookupPublicCIDRInfo(info, " 192.168.1.1", App::Services(), App::RunOptions().DataDir);
  EXPECT_EQ(info.ip, "192.168.1.1");
  EXPECT_EQ(info.cidr, "???");
  EXPECT_EQ(info.first_ip, "???");
  EXPECT_EQ(info.last_ip, "???");
  EXPECT_EQ(info.organisation_name, "Not Public");
  EXPECT_EQ(info.organisation_id, "Not Public");

  // Empty, partial, out-of-range, non-numeric, CIDR and path-like inputs are refused before any
  // request or file name is formed, leaving the record as it was.
  for (const std::string bad :
       {"", "   ", "1.2.3", "1.2.3.256", "a.b.c.d", "5.6.7.8/24", "../../etc/x"}) {
    SCOPED_TRACE(bad);
    Net::PublicCIDRInfo untouched;
    untouched.ip = "kept";
    Net::LookupPublicCIDRInfo(untouched, bad, App::Services(), App::RunOptions().DataDir);
    EXPECT_EQ(untouched.ip, "kept");
    EXPECT_EQ(untouched.cidr, "");
  }
  EXPECT_EQ(m_server.RequestCount(), 0u);
  // Neither kind of address leaves a cache file behind.
  EXPECT_TRUE(DataFiles().empty());
}

TEST_F(ServicesTest, UnusableRepliesAreNotCached) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // Neither body is JSON, so nothing is stored and the next lookup must ask again.
  const std::vector<Case> cases = {
      {"not JSON", 200, "<html>busy</html>"},
      {"empty body", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer("/api/ip-info", c.status, c.body);
    Net::PublicCIDRInfo info;
    info.ip = "5.6.7.8";
    Net::LookupPublicCIDRInfo(info, "5.6.7.8", App::Services(), App::RunOptions().DataDir);
    EXPECT_EQ(info.ip, "5.6.7.8");
    EXPECT_EQ(info.cidr, "");
  }
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_EQ(m_server.RequestCount(), 2u) << "without a cache file every lookup asks";

  // A refused connection leaves no file either.
  TestSupport::RefusedPort refused;
  App::Services().NetworkDbURL = refused.Url("/api/ip-info");
  Net::PublicCIDRInfo info;
  Net::LookupPublicCIDRInfo(info, "5.6.7.8", App::Services(), App::RunOptions().DataDir);
  EXPECT_TRUE(DataFiles().empty());
}

TEST_F(ServicesTest, CacheFileDecidesWithoutAskingEvenWhenUnreadable) {
  struct Case {
    const char* name;
    std::string content;
    std::string cidr;
  };
  // An existing file decides even when empty or not JSON, giving an empty cidr. A file with LF
  // endings and only network.cidr yields that cidr, because reading stops at the missing first_ip.
  const std::vector<Case> cases = {
      {"empty file", "", ""},
      {"not JSON", "garbage", ""},
      {"plain LF and other members", "{\n\"network\": {\"cidr\": \"5.6.0.0/16\"}\n}\n",
       "5.6.0.0/16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_data.Path() / "5.6.7.8.json", c.content);
    Net::PublicCIDRInfo info;
    info.ip = "5.6.7.8";
    Net::LookupPublicCIDRInfo(info, "5.6.7.8", App::Services(), App::RunOptions().DataDir);
    EXPECT_EQ(info.cidr, c.cidr);
    EXPECT_EQ(info.ip, "5.6.7.8");
    // The cache file is only read, never rewritten.
    EXPECT_EQ(ReadFile(m_data.Path() / "5.6.7.8.json"), c.content);
  }
  EXPECT_EQ(m_server.RequestCount(), 0u);
}

// ---------------------------------------------------------------- hostile documents

// A JSON array nested depth levels deep around inner.
std::string Nested(size_t depth, const std::string& inner = "0") {
  // E.g. Nested(3) is "[[[0]]]".
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Objects nested depth levels deep, each the one member of its parent.
std::string NestedObjects(size_t depth) {
  // E.g. NestedObjects(2) is {"a":{"a":0}}.
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "0" + std::string(depth, '}');
}

// A network-database reply with every member the record needs, plus one more member.
std::string NetworkReplyWith(const std::string& extraValue) {
  // The needed members come first and are complete, so only the extra member can make the reply
  // unreadable.
  return R"({"ip":"5.6.7.8","network":{"cidr":"5.6.0.0/16","first_ip":"5.6.0.0","last_ip":"5.6.255.255"},)"
         R"("organisation":{"id":"ORG-X","name":"X Net"},"extra":)" +
         extraValue + "}";
}

// Replies nested deeper than any real one, larger than any real one, or whose indented
// form would be: refused like a reply that is not JSON, so nothing is cached and the
// record keeps only what the caller put there.
TEST_F(ServicesTest, HostileNetworkRepliesAreNeitherReadNorCached) {
  struct Case {
    const char* name;
    std::string body;
  };
  // The compact array is 400003 bytes: 2 for "[0", 400000 for 200000 ",0" pairs and 1 for "]".
  std::string manyZeros = "[0";
  for (int i = 0; i < 200000; ++i) manyZeros += ",0";
  manyZeros += "]";
  // Nested(40) sits one level deeper inside the reply object and is refused, while Nested(8) below
  // is read, so the nesting bound lies between those depths. The last case is under a megabyte in
  // compact form but is refused for the size its indented form would reach.
  const std::vector<Case> cases = {
      {"40 levels", NetworkReplyWith(Nested(40))},
      {"2000 levels", NetworkReplyWith(Nested(2000))},
      {"100000 levels", NetworkReplyWith(Nested(100000))},
      {"100000 objects", NetworkReplyWith(NestedObjects(100000))},
      {"larger than a megabyte", NetworkReplyWith('"' + std::string(1200000, 'a') + '"')},
      {"indented form past a megabyte", NetworkReplyWith(Nested(30, manyZeros))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer("/api/ip-info", 200, c.body);
    Net::PublicCIDRInfo info;
    info.ip = "5.6.7.8";
    Net::LookupPublicCIDRInfo(info, "5.6.7.8", App::Services(), App::RunOptions().DataDir);
    EXPECT_EQ(info.ip, "5.6.7.8");
    EXPECT_EQ(info.cidr, "");
    EXPECT_EQ(info.organisation_name, "");
    // Checked inside the loop, so each refused reply is shown to leave no file before the next
    // case runs.
    EXPECT_TRUE(DataFiles().empty());
  }

  // Ordinary nesting is read and cached as before.
  Answer("/api/ip-info", 200, NetworkReplyWith(Nested(8)));
  Net::PublicCIDRInfo info;
  Net::LookupPublicCIDRInfo(info, "5.6.7.8", App::Services(), App::RunOptions().DataDir);
  EXPECT_EQ(info.cidr, "5.6.0.0/16");
  EXPECT_EQ(info.organisation_name, "X Net");
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"5.6.7.8.json"});
}

TEST_F(ServicesTest, HostileCacheFileGivesNoNetworkData) {
  // Cache files past the nesting or size bounds yield no network data and cause no request, and
  // they are neither deleted nor rewritten.
  for (const std::string& content : {NetworkReplyWith(Nested(40)), NetworkReplyWith(Nested(100000)),
                                     NetworkReplyWith('"' + std::string(1200000, 'a') + '"')}) {
    WriteFile(m_data.Path() / "5.6.7.8.json", content);
    Net::PublicCIDRInfo info;
    info.ip = "5.6.7.8";
    Net::LookupPublicCIDRInfo(info, "5.6.7.8", App::Services(), App::RunOptions().DataDir);
    EXPECT_EQ(info.cidr, "");
    EXPECT_EQ(info.ip, "5.6.7.8");
    EXPECT_EQ(ReadFile(m_data.Path() / "5.6.7.8.json"), content) << "the file is left as it is";
  }
  EXPECT_EQ(m_server.RequestCount(), 0u);
}

TEST_F(ServicesTest, HostileAddressRepliesAreUnreadable) {
  const std::string service1 = FixtureText("net/ipinfo-service1.json");
  const std::vector<std::string> replies = {
      R"({"ip":"1.2.3.4","country":"A","deep":)" + Nested(40) + "}",
      R"({"ip":"1.2.3.4","country":"A","deep":)" + Nested(100000) + "}",
      R"({"ip":"1.2.3.4","country":"A","big":")" + std::string(1200000, 'a') + "\"}",
  };
  for (const std::string& reply : replies) {
    for (const char* path : {"/s1/json", "/s2/json", "/s3/"}) {
      SCOPED_TRACE(path);
      {
        // Answers and the request log are reset, so each path's counts start from zero.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.clear();
      }
      m_server.ClearRequests();
      // The services before the one under test fail; the one after would answer well.
      if (std::string(path) != "/s1/json") Answer("/s1/json", 500, service1);
      Answer(path, 200, reply);
      if (std::string(path) == "/s1/json") Answer("/s2/json", 200, service1);
      Net::PublicIPInfo info;
      Net::FetchPublicIPInfo(info, App::Services());
      EXPECT_EQ(info.ip, "");
      EXPECT_EQ(info.country, "");
      // Requests stop at the unreadable reply. That makes one request when service 1 holds it, two
      // when service 1 fails first, and three when service 3 is the one under test.
      EXPECT_EQ(RequestsTo("/s3/") + RequestsTo("/s2/json") + RequestsTo("/s1/json"),
                std::string(path) == "/s1/json"   ? 1u
                : std::string(path) == "/s2/json" ? 2u
                                                  : 3u)
          << "an unreadable reply is the only one read";
    }
  }
}

// ---------------------------------------------------------------- IsPublicIPv4

TEST(IsPublicIPv4, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"5.6.7.8", true},         {"11.0.0.1", true},         {"10.1.2.3", false},
      {"127.0.0.1", false},      {"0.1.2.3", false},         {"240.0.0.1", false},
      {"239.255.255.255", true}, {"1.0.0.0", true},          {"169.254.1.1", false},
      {"192.168.0.1", false},    {"198.18.0.1", false},      {"198.19.255.1", false},
      {"198.20.0.1", true},      {"203.0.113.9", false},     {"203.0.114.9", true},
      {"100.64.0.1", false},     {"100.127.255.254", false}, {"100.63.0.1", true},
      {"100.128.0.1", true},     {"172.16.0.1", false},      {"172.31.255.1", false},
      {"172.15.0.1", true},      {"172.32.0.1", true},       {"192.0.2.7", false},
      {"192.0.20.7", true},      {"192.0.0.8", false},       {"192.31.196.1", false},
      {"192.52.193.1", false},   {"192.88.99.1", false},     {"192.175.48.1", false},
      {"198.51.100.1", false},   {"198.51.10.1", true},      {"", false},
      {"garbage", false},
  };
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(Net::IsPublicIPv4(address), expected) << address;
}

}  // namespace
