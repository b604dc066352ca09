#pragma once
// A budget per sender (an IPv4 address, an IPv6 /64): a token bucket that holds a
// minute's worth of requests and refills continuously.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Server {

class Budget {
 public:
  explicit Budget(int perMinute) : m_perMinute(perMinute) {}
  // Takes one token; false when the address has spent its budget.
  bool Take(const std::string& address,
            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  struct Bucket {
    double Tokens = 0;
    std::chrono::steady_clock::time_point Updated;
  };
  int m_perMinute;
  std::mutex m_mutex;
  std::unordered_map<std::string, Bucket> m_buckets;
};

}  // namespace Server
