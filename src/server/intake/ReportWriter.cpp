/*
 * Serializes report writes through one thread. Write queues a pointer to a Pending on its own
 * stack and blocks on m_done. Run takes up to 512 queued entries, stores them with one WriteBatch,
 * and records the outcome for CanStore. It then marks each taken entry Done and wakes the posts.
 * CanStore and Run share the health state under m_healthMutex, apart from the queue's mutex.
 */
#include "server/intake/ReportWriter.h"

#include "server/Log.h"

namespace Server {

ReportWriter::ReportWriter(IReportStore& store, NoticePolicy policy,
                           std::function<void()> committed)
    : m_store(store), m_policy(policy), m_committed(std::move(committed)) {
  m_thread = std::thread([this] { Run(); });
}

ReportWriter::~ReportWriter() { Stop(); }

void ReportWriter::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_work.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

size_t ReportWriter::Queued() {
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

std::optional<WriteResult> ReportWriter::Write(ReportRow row) {
  Pending pending;
  pending.Row = std::move(row);
  std::unique_lock lock(m_mutex);
  if (m_stopping) return std::nullopt;
  m_queue.push_back(&pending);
  m_work.notify_one();
  // The queued pointer refers to this stack frame, so Write cannot return before Run sets Done;
  // Run empties the queue even while stopping, and nothing is queued once m_stopping is set.
  m_done.wait(lock, [&pending] { return pending.Done; });
  return pending.Result;
}

bool ReportWriter::CanStore() {
  constexpr auto kRecheck = std::chrono::seconds(2);
  constexpr auto kFailureHold = std::chrono::seconds(5);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(m_healthMutex);
  if (!m_checkedAt || now - *m_checkedAt >= kRecheck) {
    m_storeOk = m_store.CanWrite();
    m_checkedAt = now;
    // A failure is cleared only by a passing check at least 5 s after it. For example, a batch
    // fails at t=0 and checks pass at t=2 and t=4 but it stays failed; the check at t=6 clears it.
    if (m_storeOk && m_failedAt && now - *m_failedAt >= kFailureHold) m_failedAt.reset();
  }
  return m_storeOk && !m_failedAt;
}

void ReportWriter::Run() {
  // At most this many rows in one transaction, so that one batch never holds the
  // posts behind it for long.
  constexpr size_t kMaxBatch = 512;
  std::vector<Pending*> batch;
  std::vector<ReportRow> rows;
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      m_work.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      // Stopping with rows still queued goes on committing them, so Stop's join waits for them.
      if (m_queue.empty()) return;  // stopping with nothing left
      batch.clear();
      while (!m_queue.empty() && batch.size() < kMaxBatch) {
        batch.push_back(m_queue.front());
        m_queue.pop_front();
      }
    }
    rows.clear();
    for (Pending* p : batch) rows.push_back(p->Row);
    std::string error;
    const auto results = m_store.WriteBatch(rows, m_policy, error);
    if (!results) LogLine("store error, " + std::to_string(batch.size()) +
                          " report(s) refused: " + error);
    {
      // A batch that went in is the best check there is; its time stands for one.
      std::lock_guard lock(m_healthMutex);
      const auto now = std::chrono::steady_clock::now();
      if (results) {
        m_failedAt.reset();
        m_storeOk = true;
        m_checkedAt = now;
      } else {
        m_failedAt = now;
      }
    }
    {
      std::lock_guard lock(m_mutex);
      for (size_t i = 0; i < batch.size(); ++i) {
        // results, when present, holds one entry per row in batch order; on failure each Result
        // stays nullopt.
        if (results) batch[i]->Result = (*results)[i];
        batch[i]->Done = true;
      }
    }
    m_done.notify_all();
    if (results && m_committed) m_committed();
  }
}

}  // namespace Server
