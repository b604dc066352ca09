#pragma once
// The outbox's sender: one thread per configured channel takes the notices that are
// due, hands them to the channel, marks them sent only once the channel accepted them,
// and otherwise tries again later (1 s, 2 s, 4 s, ... never more than a minute apart;
// an hour after the channel refused the notice itself).
// The board tells the intake which incidents a channel has covered.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "server/notices/Channels.h"
#include "server/store/Store.h"

namespace Server {

class NoticeBoard {
 public:
  void MarkSent(int64_t incidentId, Channel channel);
  // The channel's last try failed: posts stop waiting for it until it accepts again,
  // so that a channel that is down does not hold every post for seconds.
  void MarkFailing(Channel channel);
  // True as soon as a notice of the incident was accepted on the channel (asking the
  // store for earlier ones first); false when the deadline passes first or the channel
  // is failing.
  bool WaitCovered(IReportStore& store, int64_t incidentId, Channel channel,
                   std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<std::pair<int64_t, int>> m_sent;
  bool m_failing[2] = {false, false};
};

// One try to deliver a notice; bounded by the time-out.
using DeliverFn = std::function<Delivery(const NoticeContent&, std::chrono::milliseconds)>;

// What the outbox keeps of a failed try for the support team: the Russian words, then
// the channel's own text; a refusal says that the next try is an hour away.
std::string OutboxErrorText(const Delivery& delivery);

class NoticeSender {
 public:
  NoticeSender(IReportStore& store, Channel channel, DeliverFn deliver, Clock now,
               NoticeBoard& board);
  ~NoticeSender();
  NoticeSender(const NoticeSender&) = delete;
  NoticeSender& operator=(const NoticeSender&) = delete;

  // New notices may be due.
  void Wake();
  void Stop();

  static std::time_t BackOffSeconds(int triesSoFar);
  // How long a notice the channel refused for good waits for its next try: the
  // operator may have mended the settings or the chat by then.
  static constexpr std::time_t kRefusedRetrySeconds = 3600;

 private:
  void Run();
  // A refusal goes to the log once an hour for the channel, with how many more there
  // were, rather than a line per notice and try.
  void LogRefusal(const std::string& what, const Delivery& delivery);

  IReportStore& m_store;
  Channel m_channel;
  DeliverFn m_deliver;
  Clock m_now;
  NoticeBoard& m_board;
  const std::string m_holder;  // the name this sender takes notices' leases under
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_woken = false;
  bool m_stopping = false;
  std::time_t m_refusalLoggedAt = 0;
  int m_refusalsUnlogged = 0;
  std::thread m_thread;
};

}  // namespace Server
