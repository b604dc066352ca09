#include "server/notices/NoticeSender.h"

#include <unistd.h>

#include <random>

#include "server/Log.h"
#include "server/store/NoticeRules.h"

namespace Server {

void NoticeBoard::MarkSent(int64_t incidentId, Channel channel) {
  {
    std::lock_guard lock(m_mutex);
    m_sent.emplace(incidentId, static_cast<int>(channel));
    m_failing[static_cast<int>(channel)] = false;
  }
  m_changed.notify_all();
}

void NoticeBoard::MarkFailing(Channel channel) {
  {
    std::lock_guard lock(m_mutex);
    m_failing[static_cast<int>(channel)] = true;
  }
  m_changed.notify_all();
}

bool NoticeBoard::WaitCovered(IReportStore& store, int64_t incidentId, Channel channel,
                              std::chrono::steady_clock::time_point deadline) {
  // Another receiver on the same database may be the one that sends the notice: the
  // store is asked again now and then, the board wakes the wait at once for our own.
  constexpr auto kStoreLook = std::chrono::milliseconds(200);
  const std::pair<int64_t, int> key(incidentId, static_cast<int>(channel));
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_sent.count(key)) return true;
    }
    if (store.IncidentNoticeSent(incidentId, channel)) return true;
    std::unique_lock lock(m_mutex);
    const bool& failing = m_failing[static_cast<int>(channel)];
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + kStoreLook);
    if (m_changed.wait_until(lock, until, [&] { return m_sent.count(key) > 0 || failing; }))
      return m_sent.count(key) > 0;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

namespace {
// Who holds a notice's lease: this process's host and id, the channel and a random
// part, unique among the receivers on one database.
std::string SenderName(Channel channel) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::random_device random;
  return std::string(host) + ":" + std::to_string(getpid()) + ":" + ChannelName(channel) + ":" +
         std::to_string(random());
}
}  // namespace

NoticeSender::NoticeSender(IReportStore& store, Channel channel, DeliverFn deliver, Clock now,
                           NoticeBoard& board)
    : m_store(store),
      m_channel(channel),
      m_deliver(std::move(deliver)),
      m_now(std::move(now)),
      m_board(board),
      m_holder(SenderName(channel)) {
  m_thread = std::thread([this] { Run(); });
}

NoticeSender::~NoticeSender() { Stop(); }

void NoticeSender::Wake() {
  {
    std::lock_guard lock(m_mutex);
    m_woken = true;
  }
  m_wake.notify_all();
}

void NoticeSender::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

std::time_t NoticeSender::BackOffSeconds(int triesSoFar) {
  if (triesSoFar >= 6) return 60;
  return std::min<std::time_t>(60, std::time_t{1} << triesSoFar);
}

std::string OutboxErrorText(const Delivery& delivery) {
  std::string text;
  if (delivery.Permanent) text = "Канал отказал, следующая попытка через час: ";
  text += delivery.Words.empty() ? "внутренняя ошибка отправки" : delivery.Words;
  if (!delivery.Error.empty()) text += " — " + delivery.Error;
  return text;
}

void NoticeSender::LogRefusal(const std::string& what, const Delivery& delivery) {
  const std::time_t now = m_now();
  if (m_refusalLoggedAt != 0 && now - m_refusalLoggedAt < kRefusedRetrySeconds) {
    ++m_refusalsUnlogged;
    return;
  }
  std::string line = what + " refused by the channel, tried again hourly: " + delivery.Error;
  if (m_refusalsUnlogged > 0)
    line += " (and " + std::to_string(m_refusalsUnlogged) + " more refusal(s) in the last hour)";
  LogLine(line);
  m_refusalLoggedAt = now;
  m_refusalsUnlogged = 0;
}

void NoticeSender::Run() {
  const std::string name = ChannelName(m_channel);
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      m_woken = false;
    }
    // A few at a time: each try may take its whole time-out, and all of them must end
    // well within the lease, or another receiver would take the rest and send them too.
    constexpr int kClaimed = 4;
    constexpr std::chrono::seconds kTryLimit{10};
    static_assert(kClaimed * kTryLimit.count() < kNoticeLeaseSeconds);
    const std::vector<DueNotice> due = m_store.ClaimNotices(m_channel, m_holder, m_now(), kClaimed);
    for (const DueNotice& notice : due) {
      {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
      }
      const Delivery delivery = m_deliver(notice.Content, kTryLimit);
      const std::string what = name + " notice " + std::to_string(notice.Id) + " of incident " +
                               std::to_string(notice.Content.IncidentId);
      if (delivery.Accepted) {
        if (!m_store.MarkSent(notice.Id, m_holder, m_now()))
          LogLine(what + " sent, but the store did not record it; it may be sent again");
        m_board.MarkSent(notice.Content.IncidentId, m_channel);
        LogLine(what + " sent");
      } else {
        const std::time_t next =
            m_now() + (delivery.Permanent ? kRefusedRetrySeconds : BackOffSeconds(notice.Tries));
        m_store.MarkFailed(notice.Id, m_holder, OutboxErrorText(delivery), next);
        m_board.MarkFailing(m_channel);
        if (delivery.Permanent)
          LogRefusal(what, delivery);
        else
          LogLine(what + " failed (try " + std::to_string(notice.Tries + 1) +
                  "): " + delivery.Error);
      }
    }
    if (!due.empty()) continue;
    // Sleep until woken, the next notice falls due, or a second passes (the clock of
    // the outbox counts whole seconds).
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_woken || m_stopping; });
  }
}

}  // namespace Server
