#pragma once
// The report server as one object: it wires the stages together (the store, the
// writer, the notice senders, the intake listener with reports, the crowd question and
// the health check, and the support team's listener).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/Config.h"
#include "server/intake/IntakeListener.h"
#include "server/notices/NoticeSender.h"
#include "server/store/Store.h"

namespace Server {

class Budget;
class IntakeListener;
class ReportWriter;
class SupportListener;

// What tests replace: the clock of the store and the channels' senders.
struct ServerHooks {
  Clock Now;           // default: std::time
  DeliverFn Email;     // default: SendEmail with the configured settings
  DeliverFn Telegram;  // default: SendTelegram with the configured settings
  // How long a post waits for its channels before answering 0 for them.
  std::chrono::milliseconds ReplyWait{4500};
  // How long a request may take to send its head (from its connection's start) and
  // then its body; a client that trickles either is answered 408 and cut off. Neither
  // holds a worker meanwhile.
  std::chrono::milliseconds HeadReadLimit{10000};
  std::chrono::milliseconds BodyReadLimit{20000};
  // How often ended incidents are looked for, to write their closing notices.
  std::chrono::milliseconds ClosingCheck{10000};
};

class ReportServer {
 public:
  explicit ReportServer(ServerConfig config, ServerHooks hooks = {});
  ~ReportServer();
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;

  // Opens the store, binds the listener and starts the threads; false with a reason.
  bool Start(std::string& error);
  // The bound port (useful with port 0).
  int Port() const;
  // The support listener's bound port.
  int SupportPort() const;
  // Stops listening, lets the writer finish its queue, stops the senders.
  void Stop();

 private:
  // Housekeeping of the store: at start and then hourly until Stop; closing notices of
  // ended incidents every ClosingCheck.
  void MaintainLoop();

  ServerConfig m_config;
  ServerHooks m_hooks;
  NoticePolicy m_policy;
  std::unique_ptr<IStore> m_store;
  NoticeBoard m_board;
  std::unique_ptr<NoticeSender> m_email;
  std::unique_ptr<NoticeSender> m_telegram;
  std::unique_ptr<ReportWriter> m_writer;
  std::unique_ptr<Budget> m_budget;
  std::unique_ptr<IntakeListener> m_intake;
  std::unique_ptr<SupportListener> m_support;
  std::thread m_maintenanceThread;
  std::mutex m_maintenanceMutex;
  std::condition_variable m_maintenanceWake;
  bool m_maintenanceStop = false;
  std::atomic<bool> m_stopped{false};
};

}  // namespace Server
