#pragma once
// Numbers printed with a point whatever locale the process was given: while an object of
// this class lives, the C library formats numbers of the calling thread in the C locale.
// (Windows: the C runtime's locale of this thread alone, for as long as the object lives.)
#include <string>

namespace Platform {

class TCNumbersInThisThread {
 public:
  TCNumbersInThisThread();
  ~TCNumbersInThisThread();
  TCNumbersInThisThread(const TCNumbersInThisThread&) = delete;
  TCNumbersInThisThread& operator=(const TCNumbersInThisThread&) = delete;

 private:
  void* m_previous = nullptr;
  std::string m_savedName;
  int m_savedMode = 0;
};

}  // namespace Platform
