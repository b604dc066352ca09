#pragma once
// The public listener: reports posted on any path, the crowd question and the health
// check, on the shared event-loop layer (a connection still sending holds no worker).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/http/HttpListener.h"
#include "server/store/Cidr.h"
#include "server/store/Store.h"

namespace Server {

class Budget;
class ReportWriter;

constexpr size_t kMaxBodyBytes = 256 * 1024;

struct IntakeSettings {
  std::string Listen;  // as the operator wrote it, for messages
  std::string Host;
  int Port = 0;  // 0: any free port
  std::vector<Cidr> Trusted;
  // How long a post waits for its channels before answering 0 for them.
  std::chrono::milliseconds ReplyWait{4500};
  // From the connection's start to the end of the request head, and from there to the
  // end of the body.
  std::chrono::milliseconds HeadReadLimit{10000};
  std::chrono::milliseconds BodyReadLimit{20000};
};

// Whether each channel has covered the incident, waiting until the deadline at most:
// {e-mail, Telegram}.
using CoveredFn = std::function<std::pair<bool, bool>(
    int64_t incidentId, std::chrono::steady_clock::time_point deadline)>;

class IntakeListener {
 public:
  IntakeListener(IntakeSettings settings, IReportStore& store, ReportWriter& writer,
                 Budget& budget, Clock now, CoveredFn covered);
  ~IntakeListener();
  IntakeListener(const IntakeListener&) = delete;
  IntakeListener& operator=(const IntakeListener&) = delete;

  bool Start(std::string& error);
  int Port() const;
  void Stop();

 private:
  // Before the body is read: the sender's budget.
  bool Head(const Http::Request& req, Http::Response& res);
  void Post(const Http::Request& req, Http::Response& res);
  void Get(const Http::Request& req, Http::Response& res);
  std::string Sender(const Http::Request& req) const;

  IntakeSettings m_config;
  IReportStore& m_store;
  ReportWriter& m_writer;
  Budget& m_budget;
  Clock m_now;
  CoveredFn m_covered;
  std::unique_ptr<Http::Listener> m_http;
};

// The reply's text for the two channel flags.
std::string ReplyText(bool email, bool telegram);

}  // namespace Server
