#pragma once
// Numbers printed with a point whatever locale the process was given: while an object of
// this class lives, the C library formats numbers of the calling thread in the C locale.
// On Windows the calling thread gets a C runtime locale of its own for that time.
#include <string>

namespace Platform {

class TCNumbersInThisThread {
 public:
  TCNumbersInThisThread();
  ~TCNumbersInThisThread();
  TCNumbersInThisThread(const TCNumbersInThisThread&) = delete;
  TCNumbersInThisThread& operator=(const TCNumbersInThisThread&) = delete;

 private:
  void* m_previous = nullptr;      // Linux: the thread's locale before
  std::string m_previousNumeric;   // Windows: the numeric locale's name before
  int m_previousMode = 0;          // Windows: whether the thread had a locale of its own
};

}  // namespace Platform
