#pragma once
// A main window in a temporary program folder: a fake `mtr` at <exe>/mtr/mtr that
// prints a fixture report, every outside service pointed at a refused loopback port,
// and modal boxes answered by the test.
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QThread>
#include <chrono>
#include <clocale>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/RunOptions.h"
#include "app/Services.h"
#include "support/HttpServers.h"
#include "support/TempDir.h"
#include "ui/Dialogs.h"
#include "ui/TFormMain.h"
#include "ui/TestApplication.h"

namespace UiTest {

// Answers the questions and records every box and the end of the process.
class RecordingDialogs : public Ui::IDialogs {
 public:
  bool AskYesNo(QWidget*, const std::string& caption, const std::string& text) override {
    Questions.push_back(caption + "|" + text);
    return AnswerYes;
  }
  void ShowError(QWidget*, const std::string& caption, const std::string& text) override {
    Errors.push_back(caption + "|" + text);
  }
  void ShowHelp(QWidget*, const std::string& text) override { Helps.push_back(text); }
  void WaitBeforeExit(int ms) override { Waits.push_back(ms); }
  void ExitProcess(int code) override { Exits.push_back(code); }

  bool AnswerYes = true;
  std::vector<std::string> Questions;
  std::vector<std::string> Errors;
  std::vector<std::string> Helps;
  std::vector<int> Waits;
  std::vector<int> Exits;
};

inline std::string Fixture(const std::string& name) {
  return std::string(MTRK_TEST_FIXTURES) + "/ui/" + name;
}

// Polls the event loop until done() or the time runs out.
template <typename Pred>
bool WaitFor(Pred done, int timeoutMs = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline void Spin(int ms) {
  WaitFor([] { return false; }, ms);
}

inline bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0; }

class Harness {
 public:
  Harness() {
    EnsureApp();
    App::RunOptions() = App::RunOptionsT{};
    App::SetExeDir(m_exe.Dir());
    auto& s = App::Services();
    s = App::BuiltInServices();
    const std::string nowhere = m_refused.Url("/");
    s.DefaultReportURL = "https://127.0.0.1:" + std::to_string(m_refused.Port());
    s.UpdateInfoURL = nowhere;
    s.IPInfoService1URL = nowhere;
    s.IPInfoService2URL = nowhere;
    s.IPInfoService3URL = nowhere;
    s.NetworkDbURL = nowhere;
    s.PublicSites = {nowhere};
    s.DefaultTargets = {"127.0.0.1", "localhost"};
    Dialogs = std::make_shared<RecordingDialogs>();
  }

  std::string ExeDir() const { return m_exe.Dir(); }
  std::string DataDir() const { return App::RunOptions().DataDir; }
  std::string PidFile() const { return m_exe.Dir() + "mtr-pids"; }

  // The fake mtr: records its process id, then prints the fixture (or, with an empty
  // fixture, waits for a long time without printing anything).
  void FakeMtr(const std::string& fixture) {
    FakeMtrScript(fixture.empty() ? "exec sleep 60" : "exec cat '" + Fixture(fixture) + "'");
  }

  // The fake mtr prints the fixtures in turn, one per call, the last one for ever.
  void FakeMtrSequence(const std::vector<std::string>& fixtures) {
    std::string body = "n=$(wc -l < '" + PidFile() + "')\ncase $n in\n";
    for (size_t i = 0; i < fixtures.size(); ++i)
      body += "  " + std::to_string(i + 1) + ") exec cat '" + Fixture(fixtures[i]) + "' ;;\n";
    body += "  *) exec cat '" + Fixture(fixtures.back()) + "' ;;\nesac";
    FakeMtrScript(body);
  }

  std::vector<pid_t> MtrPids() const {
    std::vector<pid_t> pids;
    std::ifstream in(PidFile());
    long pid = 0;
    while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }

  std::unique_ptr<Ui::TFormMain> MakeWindow(const std::vector<std::string>& args = {},
                                            bool created = true) {
    auto window = std::make_unique<Ui::TFormMain>(Dialogs);
    window->SetInternetCheck([] { return true; });
    if (created) window->FormCreate(args);
    return window;
  }

  std::vector<std::filesystem::path> ResultFiles() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(DataDir(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("MTR-Result-", 0) == 0) files.push_back(entry.path());
    }
    return files;
  }

  std::shared_ptr<RecordingDialogs> Dialogs;

 private:
  void FakeMtrScript(const std::string& body) {
    std::filesystem::create_directories(m_exe.Path() / "mtr");
    const auto path = m_exe.Path() / "mtr" / "mtr";
    TestSupport::WriteFile(path, "#!/bin/sh\necho $$ >> '" + PidFile() + "'\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }

  TestSupport::TempDir m_exe;
  TestSupport::RefusedPort m_refused;
};

inline std::string Text(const QLabel* label) { return label->text().toStdString(); }

}  // namespace UiTest
