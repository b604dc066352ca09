/*
 * Test helpers for trace tests: fixture reports, a guard over the global App::RunOptions and
 * App::Services, and a setup that points those globals at loopback servers. It also provides a
 * fixed resolver table and two loopback HTTP servers, a network database answering from a map and
 * a report server. Bodies posted to these servers are read back with FormField, which splits on
 * '&' and decodes through FormDecode.
 */
#include "trace/TraceTestSupport.h"

#include "support/HttpServers.h"

namespace TraceTest {

std::string Report(const std::string& name) {
  return TestSupport::FixtureText("trace/" + name + ".json");
}

// Copies both globals at construction, so the guard must exist before a test changes them; the
// destructor writes the copies back.
OptionsGuard::OptionsGuard() : m_options(App::RunOptions()), m_services(App::Services()) {}

OptionsGuard::~OptionsGuard() {
  App::RunOptions() = m_options;
  App::Services() = m_services;
}

// Overwrites global options in place; without an earlier OptionsGuard the changes outlive the
// test.
void UseAnalysisServices(const std::string& dataDir, const std::string& reportUrl,
                         const std::string& networkDbUrl) {
  auto& options = App::RunOptions();
  options.DataDir = dataDir;
  options.LossLow = 1.0f;
  options.LossHigh = 4.0f;
  options.SendReport = true;
  options.ForceSendReport = false;
  options.CheckPubHosts = false;
  options.ReportURL = reportUrl;
  App::Services().NetworkDbURL = networkDbUrl;
}

// An unlisted host comes back unchanged, as if it had no name.
std::string FakeName(const std::string& host) {
  static const std::map<std::string, std::string> names = {
      {"192.168.1.1", "gw.home.test"},
      {"11.0.0.1", "core.isp-b.test"},
      {"???", "0.0.0.0"},
  };
  auto it = names.find(host);
  return it == names.end() ? host : it->second;
}

std::map<std::string, NetworkDb::Entry> DefaultNetworks() {
  return {
      {"5.6.7.8", {"5.6.0.0/16", "ORG-USER"}},   {"5.6.9.9", {"5.6.0.0/16", "ORG-SOMEONE"}},
      {"11.0.0.1", {"11.0.0.0/8", "ORG-OTHER"}}, {"12.0.0.1", {"12.0.0.0/8", "ORG-DEST"}},
      {"13.0.0.1", {"13.0.0.0/8", "ORG-USER"}},
  };
}

// The handler captures this and reads m_table, so it depends on the NetworkDb object that owns the
// server. BeforeAnswer runs before the lookup, including for addresses that end up not found.
NetworkDb::NetworkDb(std::map<std::string, Entry> table) : m_table(std::move(table)) {
  m_server = std::make_unique<TestSupport::HttpServer>([this](httplib::Server& s) {
    s.Post("/api/ip-info", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string ip = FormField(req.body, "ip");
      if (BeforeAnswer) BeforeAnswer(ip);
      auto it = m_table.find(ip);
      if (it == m_table.end()) {
        res.set_content(R"({"error":"not found"})", "application/json");
        return;
      }
      const std::string& cidr = it->second.Cidr;
      const std::string first = cidr.substr(0, cidr.find('/'));
      res.set_content(R"({"ip":")" + ip + R"(","network":{"cidr":")" + cidr + R"(","first_ip":")" +
                          first + R"(","last_ip":"last-of-)" + cidr +
                          R"("},"organisation":{"id":")" + it->second.OrganisationId +
                          R"(","name":"Name of )" + it->second.OrganisationId + R"("}})",
                      "application/json");
    });
  });
}

ReportServer::ReportServer() {
  m_server = std::make_unique<TestSupport::HttpServer>([](httplib::Server& s) {
    s.Post("/report", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("email:1\r\ntelegram:1\r\n", "text/plain");
    });
  });
}

// Only POST requests count, each reduced to its decoded host and text fields.
std::vector<ReportServer::Post> ReportServer::Posts() const {
  std::vector<Post> posts;
  for (const auto& request : m_server->Requests())
    if (request.method == "POST")
      posts.push_back({FormField(request.body, "host"), FormField(request.body, "text")});
  return posts;
}

// Turns each %XX into one byte. A '%' without two characters after it is copied as is.
std::string FormDecode(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Returns the decoded value of the first field whose key matches exactly, or an empty string when
// none does. After the last field, start passes the body's size and ends the loop.
std::string FormField(const std::string& body, const std::string& name) {
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string field = body.substr(start, end - start);
    if (field.rfind(name + "=", 0) == 0) return FormDecode(field.substr(name.size() + 1));
    start = end + 1;
  }
  return {};
}

}  // namespace TraceTest
