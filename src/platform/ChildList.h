#pragma once
// The children a process runner has started and not yet reaped, so that
// KillProcessesByName can find them from another thread. One list per kind of child.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

template <typename Child>
struct ChildList {
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }

  // Call with Mutex() held.
  static std::vector<std::shared_ptr<Child>>& Children() {
    static std::vector<std::shared_ptr<Child>> children;
    return children;
  }

  static void Remove(const std::shared_ptr<Child>& child) {
    std::lock_guard lock(Mutex());
    auto& children = Children();
    const auto it = std::find(children.begin(), children.end(), child);
    if (it != children.end()) children.erase(it);
  }
};

}  // namespace Platform
