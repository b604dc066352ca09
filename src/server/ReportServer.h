#pragma once
// The report server as one object: the store, the writer, the notice senders and the
// intake listener (reports, the crowd question, the health check), and the support
// team's listener.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/Config.h"
#include "server/notices/NoticeSender.h"
#include "server/store/Store.h"

namespace httplib {
class Server;
}

namespace Server {

class Budget;
class ReportWriter;
class SupportListener;

// What tests replace: the clock of the store and the channels' senders.
struct ServerHooks {
  Clock Now;           // default: std::time
  DeliverFn Email;     // default: SendEmail with the configured settings
  DeliverFn Telegram;  // default: SendTelegram with the configured settings
  // How long a post waits for its channels before answering 0 for them.
  std::chrono::milliseconds ReplyWait{4500};
  // How long a post may take to send its body: a client that trickles it holds a worker
  // no longer than this.
  std::chrono::milliseconds BodyReadLimit{20000};
};

constexpr size_t kMaxBodyBytes = 256 * 1024;

class ReportServer {
 public:
  explicit ReportServer(ServerConfig config, ServerHooks hooks = {});
  ~ReportServer();
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;

  // Opens the store, binds the listener and starts the threads; false with a reason.
  bool Start(std::string& error);
  // The bound port (useful with port 0).
  int Port() const { return m_port; }
  // The support listener's bound port.
  int SupportPort() const;
  // Stops listening, lets the writer finish its queue, stops the senders.
  void Stop();

 private:
  void Routes();
  // Housekeeping of the store: at start and then hourly until Stop.
  void MaintainLoop();

  ServerConfig m_config;
  ServerHooks m_hooks;
  std::unique_ptr<IStore> m_store;
  NoticeBoard m_board;
  std::unique_ptr<NoticeSender> m_email;
  std::unique_ptr<NoticeSender> m_telegram;
  std::unique_ptr<ReportWriter> m_writer;
  std::unique_ptr<Budget> m_budget;
  std::unique_ptr<httplib::Server> m_http;
  std::unique_ptr<SupportListener> m_support;
  std::thread m_listenThread;
  std::thread m_maintenanceThread;
  std::mutex m_maintenanceMutex;
  std::condition_variable m_maintenanceWake;
  bool m_maintenanceStop = false;
  int m_port = 0;
  std::atomic<bool> m_stopped{false};
};

// The reply's text for the two channel flags.
std::string ReplyText(bool email, bool telegram);

}  // namespace Server
