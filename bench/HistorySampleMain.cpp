// Writes a sample history for looking at the "История" page: days of one-minute
// cycles for two game servers up to now, with a spell of loss on the latest evening
// (19:30 to 21:30 local time) that ended before now, for the first server. With
// --report it then makes the support report of the first server's last 24 hours the
// way the page does (offscreen), into the HTML file named and its text beside it;
// --hide ticks "Скрыть адреса моей сети" first.
//
//   build-*/bench/historysample <data folder> [days] [--report <file.html> [--hide]]
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "HistorySample.h"
#include "history/Database.h"
#include "history/Export.h"
#include "history/RunRecorder.h"
#include "ui/Dialogs.h"
#include "ui/HistoryPage.h"

namespace {

// Answers the page's save question with the file named on the command line.
class AnswerDialogs : public Ui::IDialogs {
 public:
  explicit AnswerDialogs(std::string path) : m_path(std::move(path)) {}
  bool AskYesNo(QWidget*, const std::string&, const std::string&) override { return false; }
  void ShowError(QWidget*, const std::string&, const std::string&) override {}
  void ShowHelp(QWidget*, const std::string&) override {}
  void WaitBeforeExit(int) override {}
  void ExitProcess(int) override {}
  std::string AskSaveFileName(QWidget*, const std::string&, const std::string&,
                              const std::string&) override {
    return m_path;
  }

 private:
  std::string m_path;
};

int MakeReport(int argc, char** argv, const std::string& history, const std::string& html,
               bool hide, int64_t now) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  Ui::HistoryPage page(std::make_shared<AnswerDialogs>(html));
  int failures = 0;
  page.SetConsoleLine([&failures](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    ++failures;
  });
  page.SetHistoryFile(history);
  page.SetClock([now] { return now; });
  page.resize(1000, 560);
  page.Reload();
  page.cbHideMyNetwork->setChecked(hide);
  page.btnSupportReportClick();
  if (failures) return 1;
  std::printf("%s\n", page.LabelHistoryStatus->text().toStdString().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <data folder> [days] [--report <file.html> [--hide]]\n",
                 argv[0]);
    return 2;
  }
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  int days = 1;
  std::string report;
  bool hide = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--report" && i + 1 < argc)
      report = argv[++i];
    else if (arg == "--hide")
      hide = true;
    else
      days = std::max(1, std::atoi(argv[i]));
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) / 60 * 60;

  // The local midnight of the latest day whose bad spell has ended.
  std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  int64_t evening = static_cast<int64_t>(std::mktime(&local));
  if (now < evening + 21 * 3600 + 30 * 60) evening -= 86400;

  const std::string path = History::HistoryFilePath(folder);
  for (int64_t cycle = now - days * 86400; cycle <= now; cycle += 60) {
    History::RunRecorder recorder(path);
    for (int target = 0; target < 2; ++target) {
      const double bad = HistorySample::EveningBadness(cycle, evening, target == 0);
      const auto lines = recorder.Record(
          HistorySample::Run(cycle), HistorySample::Trace(cycle + 20 * target, target, 12, bad));
      if (!lines.empty()) {
        std::fprintf(stderr, "%s\n", lines[0].c_str());
        return 1;
      }
    }
  }
  std::printf("%s: %d day(s) up to %s\n", path.c_str(), days, History::LocalStamp(now).c_str());
  return report.empty() ? 0 : MakeReport(argc, argv, path, report, hide, now);
}
