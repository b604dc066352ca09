#pragma once
// Numbers printed with a point whatever locale the process was given: while an object of
// this class lives, the C library formats numbers of the calling thread in the C locale.
// On Windows the program's printf (mingw's own) prints a point whatever the locale, so
// there is nothing to switch.
namespace Platform {

class TCNumbersInThisThread {
 public:
  TCNumbersInThisThread();
  ~TCNumbersInThisThread();
  TCNumbersInThisThread(const TCNumbersInThisThread&) = delete;
  TCNumbersInThisThread& operator=(const TCNumbersInThisThread&) = delete;

 private:
  void* m_previous = nullptr;
};

}  // namespace Platform
