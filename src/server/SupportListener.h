#pragma once
// The support team's listener: a second HTTP server apart from the public intake, with
// its own small pool, serving the pages, /api/ and CSV to signed-in staff only.
#include <memory>
#include <string>
#include <thread>

#include "server/Cidr.h"
#include "server/Config.h"
#include "server/NoticeSender.h"
#include "server/Store.h"
#include "server/SupportAuth.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace Server {

class SupportListener {
 public:
  SupportListener(IStore& store, const ServerConfig& config, Clock now);
  ~SupportListener();
  SupportListener(const SupportListener&) = delete;
  SupportListener& operator=(const SupportListener&) = delete;

  bool Start(std::string& error);
  int Port() const { return m_port; }
  void Stop();

 private:
  void Routes();
  void Get(const httplib::Request& req, httplib::Response& res);
  void Post(const httplib::Request& req, httplib::Response& res);
  std::string Sender(const httplib::Request& req) const;
  bool ThroughTls(const httplib::Request& req) const;

  IStore& m_store;
  ServerConfig m_config;
  Clock m_now;
  SupportAuth m_auth;
  std::vector<Cidr> m_trusted;
  std::unique_ptr<httplib::Server> m_http;
  std::thread m_thread;
  int m_port = 0;
};

}  // namespace Server
