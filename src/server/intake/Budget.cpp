#include "server/intake/Budget.h"

#include <algorithm>

#include "server/store/Cidr.h"

namespace Server {

bool Budget::Take(const std::string& address, std::chrono::steady_clock::time_point now) {
  const double capacity = m_perMinute;
  const double perSecond = m_perMinute / 60.0;
  std::lock_guard lock(m_mutex);
  // Forget the buckets that have filled up again, so that the map stays bounded by the
  // addresses of the last minute.
  if (m_buckets.size() > 100000) {
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
      const double age = std::chrono::duration<double>(now - it->second.Updated).count();
      if (it->second.Tokens + age * perSecond >= capacity) it = m_buckets.erase(it);
      else ++it;
    }
  }
  auto [it, fresh] = m_buckets.try_emplace(BudgetKey(address), Bucket{capacity, now});
  Bucket& bucket = it->second;
  if (!fresh) {
    const double age = std::chrono::duration<double>(now - bucket.Updated).count();
    bucket.Tokens = std::min(capacity, bucket.Tokens + std::max(0.0, age) * perSecond);
    bucket.Updated = now;
  }
  if (bucket.Tokens < 1.0) return false;
  bucket.Tokens -= 1.0;
  return true;
}

}  // namespace Server
