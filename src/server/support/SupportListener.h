#pragma once
// The support team's listener: a second HTTP server apart from the public intake, with
// its own event loop and small pool, serving the pages, /api/ and CSV to signed-in
// staff only.
#include <memory>
#include <string>
#include <vector>

#include "server/store/Cidr.h"
#include "server/store/Store.h"
#include "server/support/SupportAuth.h"

namespace Server::Http {
class Listener;
struct Request;
struct Response;
}  // namespace Server::Http

namespace Server {

// Where the staff listener listens and whom it believes about a client's address.
struct SupportSettings {
  std::string Listen;  // as the operator wrote it, for messages
  std::string Host;
  int Port = 0;        // 0: any free port
  std::vector<std::string> TrustedProxies;  // CIDR blocks
};

class SupportListener {
 public:
  SupportListener(IStore& store, const SupportSettings& settings, Clock now);
  ~SupportListener();
  SupportListener(const SupportListener&) = delete;
  SupportListener& operator=(const SupportListener&) = delete;

  bool Start(std::string& error);
  int Port() const;
  void Stop();

 private:
  void Get(const Http::Request& req, Http::Response& res);
  void Post(const Http::Request& req, Http::Response& res);
  std::string Sender(const Http::Request& req) const;
  bool ThroughTls(const Http::Request& req) const;

  IStore& m_store;
  SupportSettings m_config;
  Clock m_now;
  SupportAuth m_auth;
  std::vector<Cidr> m_trusted;
  std::unique_ptr<Http::Listener> m_http;
};

}  // namespace Server
