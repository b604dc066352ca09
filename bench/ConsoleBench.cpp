// Cost of the console as a long cycle run fills it: 100,000 typical lines handed to a
// ConsoleLog attached to a ConsoleView the way the worker hands them over (one target's
// block at a time, the window's events processed after each hand-over).
//
// Prints, in one run:
//   - the view's cost per line over all lines, and for the first and the last 1,000;
//   - the floor: a bare QTextBrowser of the same size taking the same lines as plain
//     text, one hand-over at a time (inserted at the end, scrolled to the end, events
//     processed), and the view's cost over the floor's;
//   - the last-1,000 / first-1,000 ratio of the view;
//   - the peak resident memory with the view holding all 100,000 lines.
// Times are CPU time of this process (the machine may be shared with other work), with
// the wall time beside them.
//
//   build/bench/consolebench [lines]
#include <sys/resource.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "console/ConsoleLog.h"
#include "ui/ConsoleView.h"

namespace {

constexpr int kDefaultLines = 100000;
constexpr int kWindow = 1000;

const std::string kRed = "<span style=\"color:white; background:red;\">";
const std::string kDarkRed = "<span style=\"color:#FFFFFF;background:#990000;\">";
const std::string kGreen = "<span style=\"color:#269926;\">";

// One target's hand-over, as the worker prepares it: the header, a reachability line,
// the hop table with a problem hop and the flag, the problem lines and the outcome.
std::vector<std::string> TargetBlock() {
  std::vector<std::string> lines = {
      "----------------------------------------------------",
      "<h3><span style=\"color:#000000;background:#FFCC66;\"> <b>Старт трассировки выбранных "
      "объектов</b> </span></h3>",
      "Источник               : 203.0.113.7",
      "Назначение             : game.example.test",
      "Дата трассировки       : 2024.05.07 09:03:41",
      Base::Format("%40s ", ("<b>" + std::string("ya.example.test") + "</b>").c_str()) + kGreen +
          "Доступен</span>",
      Base::Format("     %-28s %8s %6s ", "Host", "Loss%", "Snt"),
  };
  for (int hop = 1; hop <= 12; ++hop) {
    std::string host = Base::Format("10.%d.%d.1", hop, hop * 3);
    std::string row =
        Base::Format("%4d %-28s %7.1f%% %6d ", hop, host.c_str(), hop == 6 ? 6.0 : 0.0, 30);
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

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Costs {
  double cpuAll = 0, wallAll = 0;      // seconds over all lines
  double cpuFirst = 0, cpuLast = 0;    // seconds over the first and the last kWindow lines
  double wallFirst = 0, wallLast = 0;  //
};

// Feeds `lines` lines in hand-overs of one target block each; feed(block) takes one
// hand-over, then the window's events are processed.
Costs Run(int lines, const std::vector<std::string>& block,
          const std::function<void(const std::vector<std::string>&)>& feed) {
  using Clock = std::chrono::steady_clock;
  Costs c;
  const int perBlock = static_cast<int>(block.size());
  for (int done = 0; done < lines; done += perBlock) {
    const auto w0 = Clock::now();
    const double c0 = CpuSeconds();
    feed(block);
    QApplication::processEvents();
    const double cpu = CpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    c.cpuAll += cpu;
    c.wallAll += wall;
    if (done < kWindow) {
      c.cpuFirst += cpu;
      c.wallFirst += wall;
    }
    if (done >= lines - kWindow) {
      c.cpuLast += cpu;
      c.wallLast += wall;
    }
  }
  return c;
}

// Microseconds per line; the windows are whole hand-overs, counted by their lines.
double Us(double seconds, int lines) { return seconds * 1e6 / lines; }

int WindowLines(int perBlock) { return (kWindow + perBlock - 1) / perBlock * perBlock; }

}  // namespace

int main(int argc, char* argv[]) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int lines = argc > 1 ? std::atoi(argv[1]) : kDefaultLines;
  const std::vector<std::string> block = TargetBlock();
  const int perBlock = static_cast<int>(block.size());
  const int total = (lines + perBlock - 1) / perBlock * perBlock;
  const int window = WindowLines(perBlock);

  // The view, fed through the log as the window feeds it.
  Costs view;
  long peakKiB = 0, beforeKiB = 0;
  {
    Ui::ConsoleView console;
    console.resize(850, 500);
    console.show();
    Console::ConsoleLog log;
    console.Attach(log);
    QApplication::processEvents();
    beforeKiB = PeakRssKiB();
    view = Run(total, block, [&](const std::vector<std::string>& b) { log.AppendEntries(b); });
    peakKiB = PeakRssKiB();
    std::printf("view                     : %d lines in %d blocks\n", console.LineCount(),
                console.document()->blockCount());
  }

  // The floor: a bare QTextBrowser taking the same lines as plain text.
  std::vector<std::string> plainBlock;
  for (const std::string& line : block) plainBlock.push_back(Console::MarkupToPlainText(line));
  Costs floor;
  {
    QTextBrowser browser;
    browser.resize(850, 500);
    browser.show();
    QApplication::processEvents();
    bool first = true;
    floor = Run(total, plainBlock, [&](const std::vector<std::string>& b) {
      QString text;
      for (const std::string& line : b) {
        if (!first) text += QLatin1Char('\n');
        first = false;
        text += QString::fromStdString(line);
      }
      QTextCursor cursor(browser.document());
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(text);
      browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
    });
  }

  std::printf("lines                    : %d, handed over %d at a time\n", total, perBlock);
  std::printf("view, all lines          : %.1f us per line CPU (%.1f wall)\n",
              Us(view.cpuAll, total), Us(view.wallAll, total));
  std::printf("floor, all lines         : %.1f us per line CPU (%.1f wall)\n",
              Us(floor.cpuAll, total), Us(floor.wallAll, total));
  std::printf("view / floor             : %.2f CPU, %.2f wall (goal <= 2)\n",
              view.cpuAll / floor.cpuAll, view.wallAll / floor.wallAll);
  std::printf("view, first %d lines   : %.1f us per line CPU (%.1f wall)\n", window,
              Us(view.cpuFirst, window), Us(view.wallFirst, window));
  std::printf("view, last %d lines    : %.1f us per line CPU (%.1f wall)\n", window,
              Us(view.cpuLast, window), Us(view.wallLast, window));
  std::printf("view, last / first      : %.2f CPU, %.2f wall (goal <= 1.5)\n",
              view.cpuLast / view.cpuFirst, view.wallLast / view.wallFirst);
  std::printf(
      "peak RSS with the view   : %.1f MiB at %d lines, %.1f MiB before them (goal <= 100)\n",
      peakKiB / 1024.0, total, beforeKiB / 1024.0);
  return 0;
}
