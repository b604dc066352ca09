#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/RunOptions.h"
#include "app/Services.h"
#include "support/HttpServers.h"

namespace TraceTest {

// An mtr JSON report from tests/fixtures/trace.
std::string Report(const std::string& name);

// Restores the run options and service settings a test changed.
class OptionsGuard {
 public:
  OptionsGuard();
  ~OptionsGuard();

 private:
  App::RunOptionsT m_options;
  App::ServiceSettings m_services;
};

// The high criterion, sending on without the site probe, and the given data folder,
// report server and network database.
void UseAnalysisServices(const std::string& dataDir, const std::string& reportUrl,
                         const std::string& networkDbUrl);

// Hop names as a resolver would give them, without asking any resolver: a few hops
// have names, "???" resolves to 0.0.0.0 which has none, the rest have no name.
std::string FakeName(const std::string& host);

// The network database on loopback: answers "ip=<address>" posts from a table and
// counts them. An address outside the table gets an error object.
class NetworkDb {
 public:
  struct Entry {
    std::string Cidr;
    std::string OrganisationId;
  };
  explicit NetworkDb(std::map<std::string, Entry> table);
  std::string Url() const { return m_server->Url("/api/ip-info"); }
  size_t Requests() const { return m_server->RequestCount(); }

  // Runs on the server's thread with the asked address before each answer; set it
  // before any request arrives.
  std::function<void(const std::string& ip)> BeforeAnswer;

 private:
  std::map<std::string, Entry> m_table;
  std::unique_ptr<TestSupport::HttpServer> m_server;
};

// The default table: the user's block 5.6.0.0/16 of ORG-USER and a few hops.
std::map<std::string, NetworkDb::Entry> DefaultNetworks();

// A report server that takes every post and answers that both channels delivered.
class ReportServer {
 public:
  ReportServer();
  std::string Url() const { return m_server->Url("/report"); }
  // The posts received, decoded.
  struct Post {
    std::string Host;
    std::string Text;
  };
  std::vector<Post> Posts() const;

 private:
  std::unique_ptr<TestSupport::HttpServer> m_server;
};

std::string FormDecode(const std::string& value);
// The value of one field of a form body, decoded.
std::string FormField(const std::string& body, const std::string& name);

}  // namespace TraceTest
