#pragma once
// The one writer of reports: posts queue their rows, the writer thread commits all
// that wait in one transaction (one disk sync for the lot) and then wakes each post
// with its outcome.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "server/store/Store.h"

namespace Server {

class ReportWriter {
 public:
  // `committed` runs on the writer thread after each successful batch.
  ReportWriter(IReportStore& store, NoticePolicy policy, std::function<void()> committed);
  ~ReportWriter();
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Blocks until the row is committed (its ids) or the batch failed (nullopt).
  std::optional<WriteResult> Write(ReportRow row);
  // Commits what is queued, then ends the thread; later writes fail.
  void Stop();
  // Rows waiting for the next batch.
  size_t Queued();
  // Whether a report could be stored now (the health check): not while the last batch
  // failed and none has succeeded since, nor while the store's own check fails. The
  // store is asked at most once every few seconds, however often this is called, so
  // that a flood of health checks costs the posts nothing. A failure is forgiven
  // without a new report only when the store's check passes well after it, so that a
  // receiver a balancer has taken out of service can come back.
  bool CanStore();

 private:
  struct Pending {
    ReportRow Row;
    bool Done = false;
    std::optional<WriteResult> Result;
  };
  void Run();

  IReportStore& m_store;
  NoticePolicy m_policy;
  std::function<void()> m_committed;
  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_done;
  std::deque<Pending*> m_queue;
  bool m_stopping = false;

  std::mutex m_healthMutex;
  std::optional<std::chrono::steady_clock::time_point> m_failedAt;  // set while failing
  std::optional<std::chrono::steady_clock::time_point> m_checkedAt;
  bool m_storeOk = false;

  std::thread m_thread;
};

}  // namespace Server
