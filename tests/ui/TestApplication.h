#pragma once
#include <QApplication>
#include <clocale>

namespace UiTest {

// The one QApplication of the widget tests, made on first use.
inline void EnsureApp() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  // As the program does: Qt took the locale from the environment.
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace UiTest
