// Cost of one console line as the log grows: 100,000 typical lines appended to a
// ConsoleLog attached to a ConsoleView, the window's events processed after every
// batch as the run's hand-over does. Prints microseconds per line for the first and
// the last 1,000 lines, their ratio, and the peak resident memory.
#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/Text.h"
#include "console/ConsoleLog.h"
#include "ui/ConsoleView.h"

namespace {

constexpr int kLines = 100000;
constexpr int kWindow = 1000;
constexpr int kBatch = 25;  // about one target's block

const std::string kRed = "<span style=\"color:white; background:red;\">";
const std::string kDarkRed = "<span style=\"color:#FFFFFF;background:#990000;\">";
const std::string kGreen = "<span style=\"color:#269926;\">";

// One target's worth of console lines, cycled.
std::vector<std::string> TypicalLines() {
  std::vector<std::string> lines = {
      "----------------------------------------------------",
      "<h3><span style=\"color:#000000;background:#FFCC66;\"> <b>Старт трассировки выбранных "
      "объектов</b> </span></h3>",
      "Источник               : 203.0.113.7",
      "Назначение             : game.example.test",
      "Дата трассировки       : 2024.05.07 09:03:41",
      App::Format("%40s ", ("<b>" + std::string("ya.example.test") + "</b>").c_str()) + kGreen +
          "Доступен</span>",
      App::Format("     %-28s %8s %6s ", "Host", "Loss%", "Snt"),
  };
  for (int hop = 1; hop <= 12; ++hop) {
    std::string host = App::Format("10.%d.%d.1", hop, hop * 3);
    std::string row =
        App::Format("%4d %-28s %7.1f%% %6d ", hop, host.c_str(), hop == 6 ? 6.0 : 0.0, 30);
    if (hop == 6) row = kRed + row + "</span>";
    if (hop == 12) row += " &#127937;";
    lines.push_back(row);
  }
  lines.push_back("");
  lines.push_back(kRed + "#   6 Loss: 6.0% 10.6.18.1 <small>(r6.isp.example.test)</small></span>");
  lines.push_back(kDarkRed + "#  12 Loss: 5.0% 10.12.36.1</span> &#8617;&#65039; &#127937;");
  lines.push_back(kDarkRed + " Проблема в оборудовании провайдера. </span>");
  lines.push_back("<span style=\"color:#FF0000;\">Отчёт не отправлен</span> a < b & c");
  lines.push_back("");
  return lines;
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  Ui::ConsoleView view;
  view.resize(850, 500);
  view.show();
  Console::ConsoleLog log;
  view.Attach(log);
  QApplication::processEvents();

  const std::vector<std::string> typical = TypicalLines();
  const long rssBefore = PeakRssKiB();
  using Clock = std::chrono::steady_clock;
  // Wall time and the process's CPU time: the machine may be shared with other work.
  double firstSeconds = 0, lastSeconds = 0, firstCpu = 0, lastCpu = 0;
  const auto started = Clock::now();

  int next = 0;
  for (int done = 0; done < kLines; done += kBatch) {
    const auto t0 = Clock::now();
    const std::clock_t c0 = std::clock();
    for (int i = 0; i < kBatch; ++i)
      log.AppendLine(typical[static_cast<size_t>(next++) % typical.size()]);
    QApplication::processEvents();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    if (done < kWindow) {
      firstSeconds += seconds;
      firstCpu += cpu;
    }
    if (done >= kLines - kWindow) {
      lastSeconds += seconds;
      lastCpu += cpu;
    }
  }
  const double totalSeconds = std::chrono::duration<double>(Clock::now() - started).count();

  const double firstUs = firstSeconds * 1e6 / kWindow;
  const double lastUs = lastSeconds * 1e6 / kWindow;
  std::printf("lines appended           : %d (batches of %d, events processed after each)\n",
              kLines, kBatch);
  std::printf("first %d lines         : %.1f us per line (CPU %.1f us)\n", kWindow, firstUs,
              firstCpu * 1e6 / kWindow);
  std::printf("last %d lines          : %.1f us per line (CPU %.1f us)\n", kWindow, lastUs,
              lastCpu * 1e6 / kWindow);
  std::printf("ratio last / first       : %.2f wall, %.2f CPU (goal <= 1.5)\n", lastUs / firstUs,
              lastCpu / firstCpu);
  std::printf("whole run                : %.1f s, %.1f us per line\n", totalSeconds,
              totalSeconds * 1e6 / kLines);
  std::printf("blocks in the view       : %d\n", view.document()->blockCount());
  std::printf("peak RSS                 : %.1f MiB (%.1f MiB before the lines)\n",
              PeakRssKiB() / 1024.0, rssBefore / 1024.0);
  return 0;
}
