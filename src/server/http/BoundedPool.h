#pragma once
// The listeners' worker pool for cpp-httplib.
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Server {

// A fixed number of workers with a bounded queue: when both are full, the listener
// stops accepting until a worker is free (the kernel's backlog holds the rest).
class BoundedPool final : public httplib::TaskQueue {
 public:
  BoundedPool(size_t threads, size_t queueMax) : m_queueMax(queueMax) {
    for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(m_mutex);
    m_notFull.wait(lock, [this] { return m_queue.size() < m_queueMax || m_shutdown; });
    m_queue.push_back(std::move(fn));
    m_notEmpty.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard lock(m_mutex);
      m_shutdown = true;
    }
    m_notEmpty.notify_all();
    m_notFull.notify_all();
    for (std::thread& t : m_threads) t.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return !m_queue.empty() || m_shutdown; });
        if (m_queue.empty()) return;  // shut down and drained
        fn = std::move(m_queue.front());
        m_queue.pop_front();
      }
      m_notFull.notify_one();
      fn();
    }
  }
  size_t m_queueMax;
  std::mutex m_mutex;
  std::condition_variable m_notEmpty, m_notFull;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::thread> m_threads;
  bool m_shutdown = false;
};

}  // namespace Server
