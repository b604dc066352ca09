// The yardstick of the start-up bench: a bare Qt main window of the program's default
// size, linked with the libraries the program links beside Qt (libcurl, libzip,
// OpenSSL's libcrypto), so that it loads them at start as the program does: the floor
// a program that uses them can reach. It prints "shown" from a call queued by its first
// show event, and quits: the program's first-show actions run the same way (queued by
// the first show event, after the first frame), and the driver (bench/run_startup.py)
// times launch to that line against the program's launch to its first-show actions.
#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QShowEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <zip.h>

namespace {

// One function of each library, referenced so that the linker keeps the library.
void* const volatile kLinkedLibraries[] = {
    reinterpret_cast<void*>(&curl_version),
    reinterpret_cast<void*>(&zip_libzip_version),
    reinterpret_cast<void*>(&OpenSSL_version),
};

class BareWindow : public QMainWindow {
 public:
  explicit BareWindow(std::chrono::steady_clock::time_point start) : m_start(start) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QMainWindow::showEvent(event);
    if (m_shown) return;
    m_shown = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - m_start)
                              .count();
          std::printf("shown %.1f ms after main\n", static_cast<double>(us) / 1000.0);
          std::fflush(stdout);
          QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        },
        Qt::QueuedConnection);
  }

 private:
  std::chrono::steady_clock::time_point m_start;
  bool m_shown = false;
};

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  QApplication app(argc, argv);
  BareWindow window(start);
  window.resize(850, 600);
  window.setWindowTitle(QStringLiteral("bare"));
  window.show();
  return app.exec();
}
