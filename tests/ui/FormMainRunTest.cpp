// Runs of the main window with the real worker and a fake mtr.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <filesystem>
#include <thread>

#include "FormMainHarness.h"
#include "app/CurrentValues.h"
#include "base/Text.h"
#include "ui/FlashProgressBar.h"
#include "ui/MainThreadSteps.h"
#include "ui/TerminationSignals.h"

namespace {

using UiTest::Harness;
using UiTest::Text;
using UiTest::WaitFor;

// The separator of 53 dashes that the window writes before the closing lines of a run.
const std::string kDashes53(53, '-');

// The window ready for a quick run: few packets, no public-site check, one target.
std::unique_ptr<Ui::TFormMain> QuickWindow(Harness& h, const std::vector<std::string>& args = {}) {
  auto w = h.MakeWindow(args);
  w->seSnt->setValue(5);
  w->cbCheckPubHosts->setChecked(false);
  w->cgTracert->item(1)->setCheckState(Qt::Unchecked);
  return w;
}

// Returns the last n log lines in order; when there are fewer than n lines, all of them.
std::vector<std::string> LastLines(const Console::ConsoleLog& log, size_t n) {
  const auto& lines = log.Lines();
  // min keeps the start iterator inside the vector when n exceeds its size.
  return {lines.end() - static_cast<long>(std::min(n, lines.size())), lines.end()};
}

TEST(FormMainRun, SingleRunEndsWithBannerResultFileAndStatus) {
  Harness h;
  h.FakeMtr("clean.json");
  auto w = QuickWindow(h);

  w->tbtnStartStopClick();
  // Reports are on by default, so the start asks one question, which the recording dialogs answer
  // with yes.
  ASSERT_EQ(h.Dialogs->Questions.size(), 1u);
  EXPECT_EQ(h.Dialogs->Questions[0],
            "Требуется подтверждение|ВНИМАНИЕ!\r\nВключена опция \"Отправлять отчёты о "
            "проблемах\"!\r\nОтправлять отчёты о проблемах?");
  // As soon as the click returns, the run is under way: RunFlag is 1, the button offers stop, the
  // settings and self-update are locked, and the busy-indicator timer runs.
  EXPECT_EQ(w->RunFlag(), 1);
  EXPECT_EQ(w->tbtnStartStop->text().toStdString(), "Стоп");
  EXPECT_FALSE(w->seSnt->isEnabled());
  EXPECT_FALSE(w->tbtnSelfUpdate->isEnabled());
  EXPECT_TRUE(w->TimerWarning.isActive());

  // The fake mtr prints clean.json and exits, so the run ends on its own.
  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
  EXPECT_EQ(
      LastLines(w->Log(), 2),
      (std::vector<std::string>{
          kDashes53, "<span style=\"color:white; background:blue;\"> Проверка завершена </span>"}));
  EXPECT_EQ(Text(w->LabelWarning), "Проверка завершена");
  EXPECT_EQ(Text(w->LabelCurrentHost), "");
  EXPECT_EQ(Text(w->LabelWarning2), "  проблем нет  ");
  EXPECT_TRUE(w->LabelWarning2->isVisibleTo(w.get()));
  EXPECT_EQ(w->tbtnStartStop->text().toStdString(), "Старт");
  EXPECT_TRUE(w->seSnt->isEnabled());
  EXPECT_TRUE(w->cgTracert->isEnabled());
  EXPECT_FALSE(w->TimerWarning.isActive());
  // The first progress bar is reset to 0 when the run ends.
  EXPECT_EQ(w->BGRAFlashProgressBar1->value(), 0);
  EXPECT_FALSE(w->WorkerActive());

  // Exactly one result file: the log turned into plain text, split into lines and joined with
  // CRLF, so it has no markup and ends with CRLF.
  const auto files = h.ResultFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string content = TestSupport::ReadFile(files[0]);
  EXPECT_EQ(content,
            Base::JoinCrLf(Base::SplitLines(Console::MarkupToPlainText(w->Log().LogText()))));
  EXPECT_NE(content.find("\r\n Проверка завершена \r\n"), std::string::npos);
  EXPECT_EQ(content.find("<span"), std::string::npos);
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
  // The file also records the mtr command line, with five packets and the single target.
  EXPECT_NE(content.find("Коммандная строка : mtr -4 -n -r -w -c 5 -j 127.0.0.1"),
            std::string::npos);
}

TEST(FormMainRun, RunWithNoTargetCheckedStillEnds) {
  Harness h;
  h.FakeMtr("clean.json");
  auto w = QuickWindow(h);
  w->miDeSelectAllClick();
  w->tbtnStartStopClick();
  // With no target the progress maximum is still 1, not 0.
  EXPECT_EQ(w->BGRAFlashProgressBar1->maximum(), 1);
  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
  EXPECT_EQ(Text(w->LabelWarning), "Проверка завершена");
  // No mtr is started, yet a result file is still written.
  EXPECT_TRUE(h.MtrPids().empty());
  EXPECT_EQ(h.ResultFiles().size(), 1u);
}

TEST(FormMainRun, AnswerNoSendsNothingForThisRunOnly) {
  Harness h;
  h.FakeMtr("clean.json");
  auto w = QuickWindow(h);
  // The status label shows the default report address before the run.
  const std::string address = App::Services().DefaultReportURL;
  EXPECT_EQ(Text(w->LabelSRTAddress), address);

  h.Dialogs->AnswerYes = false;
  w->tbtnStartStopClick();
  // Answering no turns reporting off in the run options for this run only; the check box keeps its
  // state.
  EXPECT_EQ(Text(w->LabelSRTAddress), "Отчёты не отправляются");
  EXPECT_FALSE(App::RunOptions().SendReport);
  EXPECT_TRUE(w->cbSendReport->isChecked());

  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
  // After the run, the label and SendReport both return to what the check box says.
  EXPECT_EQ(Text(w->LabelSRTAddress), address);
  EXPECT_TRUE(App::RunOptions().SendReport);
}

TEST(FormMainRun, NoQuestionWhenForcedOrWhenReportsAreOff) {
  for (const bool forced : {true, false}) {
    Harness h;
    h.FakeMtr("clean.json");
    auto w =
        QuickWindow(h, forced ? std::vector<std::string>{"--fsr"} : std::vector<std::string>{});
    if (!forced) w->cbSendReport->setChecked(false);
    w->tbtnStartStopClick();
    EXPECT_TRUE(h.Dialogs->Questions.empty()) << forced;
    ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
  }
}

TEST(FormMainRun, StopWritesTheStopLinesAndEndsTheRunsMtr) {
  Harness h;
  h.FakeMtr("");  // an mtr that never answers
  auto w = QuickWindow(h);
  w->tbtnStartStopClick();
  // Waits until the fake mtr has written its pid, so it is running before the stop.
  ASSERT_TRUE(WaitFor([&] { return !h.MtrPids().empty(); }));
  const pid_t mtr = h.MtrPids()[0];

  // The stop takes effect at once: the run flag, the worker state and the closing log lines are
  // all in place when the click returns.
  w->tbtnStartStopClick();
  EXPECT_EQ(w->RunFlag(), 0);
  EXPECT_FALSE(w->WorkerActive());
  EXPECT_EQ(LastLines(w->Log(), 4),
            (std::vector<std::string>{
                kDashes53, "Проверка не завершена",
                "<span style=\"color:#FF0000;\">Досрочно прервано пользователем</span>", ""}));
  EXPECT_EQ(Text(w->LabelWarning), "Проверка не завершена");
  EXPECT_EQ(Text(w->LabelCurrentHost), "");
  EXPECT_TRUE(w->seSnt->isEnabled());
  EXPECT_EQ(w->tbtnStartStop->text().toStdString(), "Старт");

  const auto files = h.ResultFiles();
  ASSERT_EQ(files.size(), 1u);
  // The result file holds the same stop lines as plain text, without markup.
  const std::string content = TestSupport::ReadFile(files[0]);
  EXPECT_NE(content.find("Проверка не завершена\r\nДосрочно прервано пользователем\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(content.find("<span"), std::string::npos);

  // The window ends the stopped run's mtr process.
  ASSERT_TRUE(WaitFor([&] { return UiTest::ProcessGone(mtr); }, 5000));
  // The stopped worker winds down; nothing of it reaches the window any more.
  const size_t lines = w->Log().Lines().size();
  UiTest::Spin(1000);
  EXPECT_EQ(w->Log().Lines().size(), lines);
  EXPECT_EQ(h.ResultFiles().size(), 1u);
  EXPECT_EQ(Text(w->LabelWarning), "Проверка не завершена");
}

TEST(FormMainRun, TogglePressedOnAnotherPageOnlyShowsTheConsole) {
  Harness h;
  h.FakeMtr("");
  auto w = QuickWindow(h);
  w->tbtnStartStopClick();
  ASSERT_TRUE(WaitFor([&] { return !h.MtrPids().empty(); }));

  // Switches to the options page, index 1.
  w->tbnOptionsClick();
  EXPECT_EQ(w->pcMain->currentIndex(), 1);
  // On another page the toggle only brings back the console page, index 0; the run goes on and no
  // result file is written yet.
  w->tbtnStartStopClick();
  EXPECT_EQ(w->pcMain->currentIndex(), 0);
  EXPECT_EQ(w->RunFlag(), 1);
  EXPECT_TRUE(w->WorkerActive());
  EXPECT_TRUE(h.ResultFiles().empty());

  // Pressed on the console page, the toggle stops the run.
  w->tbtnStartStopClick();
  EXPECT_EQ(w->RunFlag(), 0);
  const pid_t mtr = h.MtrPids()[0];
  ASSERT_TRUE(WaitFor([&] { return UiTest::ProcessGone(mtr); }, 5000));
  // Drains pending events before the window is destroyed.
  UiTest::Spin(300);
}

TEST(FormMainRun, ClosingDuringARunNeitherWaitsNorCrashesLater) {
  Harness h;
  h.FakeMtr("");
  auto w = QuickWindow(h);
  w->show();
  w->tbtnStartStopClick();
  ASSERT_TRUE(WaitFor([&] { return !h.MtrPids().empty(); }));
  const pid_t mtr = h.MtrPids()[0];

  const auto before = std::chrono::steady_clock::now();
  // Closing and destroying the window must take under two seconds, so the window does not wait for
  // the blocked mtr.
  w->close();
  w.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  ASSERT_TRUE(WaitFor([&] { return UiTest::ProcessGone(mtr); }, 5000));
  UiTest::Spin(1000);  // the worker's late steps arrive and are dropped
  EXPECT_TRUE(h.ResultFiles().empty());
}

// A worker the window no longer runs can neither add lines nor complete a run.
TEST(FormMainRun, LateStepsOfAForgottenWorkerAreDropped) {
  Harness h;
  h.FakeMtr("");
  auto w = QuickWindow(h);
  // A MainThreadSteps bound to the window but never made its current worker.
  auto stale = std::make_shared<Ui::MainThreadSteps>(w.get());
  // A worker created on it with one pending line and a current object, the data the steps would
  // display.
  auto worker = Trace::TMTRThread::Create(stale, App::CurrentRunValues());
  worker->PendingLines.Add("late line");
  worker->CurrentObject = "late object";

  const size_t lines = w->Log().Lines().size();
  std::atomic<bool> done{false};
  // The steps are called from another thread, as a worker's would be.
  std::thread late([&] {
    stale->ShowCurrentObject(*worker);
    stale->AppendPendingLines(*worker);
    stale->ShowProblemsIndicator(*worker);
    stale->RunFinished(*worker);
    done = true;
  });
  // Waits with the event loop running before joining, so any step that passes work to the main
  // thread can complete.
  EXPECT_TRUE(WaitFor([&] { return done.load(); }, 5000));
  late.join();
  // Nothing changed: no new lines, the idle text in the host label, no problems flag, no result
  // file, and the idle text in the warning label.
  EXPECT_EQ(w->Log().Lines().size(), lines);
  EXPECT_EQ(Text(w->LabelCurrentHost), "ожидание");
  EXPECT_FALSE(App::RunOptions().ProblemsFound);
  EXPECT_TRUE(h.ResultFiles().empty());
  EXPECT_EQ(Text(w->LabelWarning), "Ничего не происходит");
}

TEST(FormMainRun, BusyIndicatorPhasesCarryOverToTheNextRun) {
  Harness h;
  h.FakeMtr("");
  auto w = QuickWindow(h);
  // The test gives the ticks itself.
  w->TimerWarning.setInterval(3600 * 1000);
  w->tbtnStartStopClick();
  // This is the first text of a fresh run; each tick moves to the next phase.
  EXPECT_EQ(Text(w->LabelWarning), "Старт трассировки");
  w->TimerWarningTimer();
  EXPECT_EQ(Text(w->LabelWarning), "Программа не зависла");
  w->TimerWarningTimer();
  EXPECT_EQ(Text(w->LabelWarning), "ЖДИТЕ");
  ASSERT_TRUE(WaitFor([&] { return !h.MtrPids().empty(); }));
  w->tbtnStartStopClick();  // stop after two ticks
  EXPECT_FALSE(w->TimerWarning.isActive());

  // The second run resumes the phases where the first stopped instead of starting over, so its
  // first tick shows the tracing text.
  w->tbtnStartStopClick();
  w->TimerWarningTimer();
  EXPECT_EQ(Text(w->LabelWarning), "Идёт процесс трассировки");
  w->TimerWarningTimer();
  EXPECT_EQ(Text(w->LabelWarning), "Программа не зависла");
  // Both runs' mtr processes are awaited, so none outlives the test.
  ASSERT_TRUE(WaitFor([&] { return h.MtrPids().size() >= 2; }));
  w->tbtnStartStopClick();
  for (pid_t pid : h.MtrPids())
    ASSERT_TRUE(WaitFor([&] { return UiTest::ProcessGone(pid); }, 5000));
  UiTest::Spin(300);
}

TEST(FormMainRun, BusyIndicatorShowsTheCycle) {
  Harness h;
  // A cycle count given on the command line leaves the start and help buttons disabled.
  auto w = h.MakeWindow({"--count", "5"});
  EXPECT_FALSE(w->tbtnStartStop->isEnabled());
  EXPECT_FALSE(w->tbtnHelp->isEnabled());
  // Three ticks go through the phases, and the third names cycle 1 of 5.
  const char* const expected[] = {"Программа не зависла", "ЖДИТЕ",
                                  "Идёт процесс трассировки [ цикл 1 из 5 ]"};
  for (const char* text : expected) {
    w->TimerWarningTimer();
    EXPECT_EQ(Text(w->LabelWarning), text);
  }
}

// Two cycles with the shortest pause: the first finds a problem, the second none.
TEST(FormMainRun, CycleRunOfTwoCountsDownKeepsTheRedIndicatorAndEnds) {
  Harness h;
  // The first call prints problem.json and every later call prints clean.json, chosen by the
  // number of lines in the pid file.
  h.FakeMtrSequence({"problem.json", "clean.json"});
  auto w = h.MakeWindow({"--count", "2", "--pause", "10"});
  w->cgTracert->item(1)->setCheckState(Qt::Unchecked);
  w->cbCheckPubHosts->setChecked(false);
  w->seSnt->setValue(5);
  // --pause 10 gives a restart timer of 10000 ms; the second bar's maximum is 1.
  EXPECT_EQ(w->TimerCountRestart.interval(), 10000);
  EXPECT_EQ(w->BGRAFlashProgressBar2->maximum(), 1);

  w->FormShow();  // the update check (its server refuses), then the first cycle
  // A cycle run asks no question.
  EXPECT_TRUE(h.Dialogs->Questions.empty());
  EXPECT_EQ(w->RunFlag(), 1);
  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
  EXPECT_EQ(Text(w->LabelWarning), "Проверка завершена [ цикл 1 из 2 ]");
  EXPECT_EQ(Text(w->LabelWarning2), "  есть проблемы  ");
  EXPECT_EQ(LastLines(w->Log(), 3),
            (std::vector<std::string>{"Завершён цикл 1 [ всего: 2 ]",
                                      "Пауза до следующего цикла 10 секунд...", ""}));
  // There is no result file after the first cycle; one is written only after the last.
  EXPECT_TRUE(h.ResultFiles().empty());
  EXPECT_FALSE(w->seSnt->isEnabled());  // locked through the pause
  EXPECT_TRUE(w->TimerCountRestart.isActive());

  // During the pause the warning label counts down once a second, first 9 and then 8 seconds left.
  ASSERT_TRUE(
      WaitFor([&] { return Text(w->LabelWarning).find("Следующий") != std::string::npos; }, 3000));
  EXPECT_EQ(Text(w->LabelWarning),
            "Проверка завершена [ цикл 1 из 2 ]. Следующий цикл через 9 сек.");
  ASSERT_TRUE(WaitFor(
      [&] { return Text(w->LabelWarning).find("через 8 сек.") != std::string::npos; }, 3000));

  // The second cycle starts once the 10 s pause is over.
  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 1; }, 12000));
  EXPECT_TRUE(h.Dialogs->Questions.empty());
  // After the last cycle the window asks for a 5000 ms wait and an exit with code 0, both captured
  // by the recording dialogs.
  ASSERT_TRUE(WaitFor([&] { return !h.Dialogs->Exits.empty(); }));
  EXPECT_EQ(h.Dialogs->Exits, std::vector<int>{0});
  EXPECT_EQ(h.Dialogs->Waits, std::vector<int>{5000});
  EXPECT_EQ(Text(w->LabelWarning), "Проверка завершена [ цикл 2 из 2 ]");
  // The problem indicator stays on from cycle 1, although cycle 2 was clean.
  EXPECT_EQ(Text(w->LabelWarning2), "  есть проблемы  ");
  EXPECT_EQ(LastLines(w->Log(), 2),
            (std::vector<std::string>{"Все циклы отработаны [ всего: 2 ]", ""}));
  const auto files = h.ResultFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string content = TestSupport::ReadFile(files[0]);
  EXPECT_NE(content.find("Завершён цикл 1 [ всего: 2 ]"), std::string::npos);
  // The one result file holds both cycles, with the end line followed by an empty line.
  EXPECT_NE(content.find("Все циклы отработаны [ всего: 2 ]\r\n\r\n"), std::string::npos);
  EXPECT_EQ(w->BGRAFlashProgressBar2->value(), 1);
}

// The files a run leaves in the data folder besides result files: markers and caches.
std::vector<std::string> LeftBehind(const Harness& h) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(h.DataDir())) {
    const std::string name = entry.path().filename().string();
    // Everything except result files and the config file is counted.
    if (name.rfind("MTR-Result-", 0) != 0 && name != "mtrkorvane.conf") names.push_back(name);
  }
  return names;
}

// Stop pressed while the problem hop's network is being looked up (mtr has ended): the
// stopped worker posts nothing and writes neither a marker nor a cache file, whether the
// user allowed reports for this run or answered "No" (the stop path reloads SendReport
// from the check box meanwhile).
TEST(FormMainRun, StopDuringTheProblemHopsLookupPostsNothing) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "answered Yes" : "answered No");
    Harness h;
    h.FakeMtr("public-middle.json");
    std::atomic<bool> asked{false};
    std::atomic<bool> release{false};
    // The network lookup holds each request for up to about 10 s (1000 waits of 10 ms) until
    // release is set, which keeps the worker inside the lookup.
    TestSupport::HttpServer slowNetworkDb([&](httplib::Server& s) {
      s.Post("/api/ip-info", [&](const httplib::Request&, httplib::Response& res) {
        asked = true;
        for (int i = 0; i < 1000 && !release; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(R"({"ip":"11.0.0.1","network":{"cidr":"11.0.0.0/8","first_ip":"11.0.0.0",)"
                        R"("last_ip":"11.255.255.255"},"organisation":{"id":"ORG-OTHER",)"
                        R"("name":"Other"}})",
                        "application/json");
      });
    });
    // A report server that would accept a report; its request count shows whether the stopped
    // worker sent one.
    TestSupport::HttpServer reportServer([](httplib::Server& s) {
      s.Post("/report", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("email:1\r\ntelegram:1\r\n", "text/plain");
      });
    });
    auto w = QuickWindow(h);
    // Names resolve to themselves, so no real name lookup runs.
    w->SetNameResolver([](const std::string& host) { return host; });
    App::Services().NetworkDbURL = slowNetworkDb.Url("/api/ip-info");
    App::RunOptions().ReportURL = reportServer.Url("/report");
    h.Dialogs->AnswerYes = allowed;

    w->tbtnStartStopClick();
    // Once asked is set, mtr has ended and the worker is waiting on the lookup.
    ASSERT_TRUE(WaitFor([&] { return asked.load(); }));
    w->tbtnStartStopClick();
    EXPECT_EQ(w->RunFlag(), 0);
    EXPECT_TRUE(App::RunOptions().SendReport);  // reloaded from the check box
    // Releasing the lookup lets the stopped worker continue, and that must lead to nothing.
    release = true;

    // Give the stopped worker every chance to go on; nothing of it may appear.
    UiTest::Spin(2500);
    EXPECT_EQ(reportServer.RequestCount(), 0u);
    EXPECT_EQ(LeftBehind(h), std::vector<std::string>{});
  }
}

// Stop pressed while a target is being opened (its opening lines are being handed
// over): mtr is not started for it at all.
TEST(FormMainRun, StopWhileATargetIsOpenedStartsNoMtr) {
  Harness h;
  h.FakeMtr("clean.json");
  auto w = QuickWindow(h);
  // Fires inside the worker's hand-over, which lets the window process its events.
  QTimer watch;
  // A zero-interval timer fires on every pass of the event loop, including the passes made inside
  // the worker's hand-over.
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const auto& lines = w->Log().Lines();
    // Stops as soon as the last line is the opened target's command-line line, before mtr would be
    // launched.
    if (w->RunFlag() == 1 && !lines.empty() &&
        lines.back().find("Коммандная строка") != std::string::npos) {
      watch.stop();
      w->tbtnStartStopClick();
    }
  });
  watch.start();
  w->tbtnStartStopClick();
  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
  // The second of the last four lines is the not-completed line, the same closing layout as a stop
  // from the button.
  EXPECT_EQ(LastLines(w->Log(), 4)[1], "Проверка не завершена");
  // Waiting 1.5 s rules out an mtr that starts late.
  UiTest::Spin(1500);
  EXPECT_TRUE(h.MtrPids().empty());
}

// A run that traced nothing never ends with "no problems": when mtr cannot be started,
// and when its report cannot be read.
TEST(FormMainRun, RunThatTracedNothingDoesNotSayNoProblems) {
  for (const bool startable : {false, true}) {
    SCOPED_TRACE(startable ? "unreadable report" : "mtr cannot be started");
    Harness h;
    // The named fixture file does not exist, so cat puts nothing on its output.
    h.FakeMtr("no-such-report.json");  // prints nothing
    // Removing the execute permission makes the fake mtr fail to start.
    if (!startable) ::chmod((h.ExeDir() + "mtr/mtr").c_str(), 0644);
    auto w = QuickWindow(h);
    w->tbtnStartStopClick();
    ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
    EXPECT_EQ(Text(w->LabelWarning), "Проверка завершена");
    EXPECT_EQ(Text(w->LabelWarning2), "  трассировка не удалась  ");
    EXPECT_TRUE(w->LabelWarning2->isVisibleTo(w.get()));
    // The problem label is shown with a pure red background.
    EXPECT_EQ(w->LabelWarning2->palette().color(QPalette::Window), QColor(255, 0, 0));
    const auto& lines = w->Log().Lines();
    const bool toldInRed =
        std::find(lines.begin(), lines.end(),
                  "<span style=\"color:#FF0000;\">Отчёт mtr не прочитан: нет данных об "
                  "узлах</span>") != lines.end();
    // The red unreadable-report line appears only when mtr did start.
    EXPECT_EQ(toldInRed, startable);
  }
}

// A termination signal (the session ending, a plain kill) closes the window as the
// user would, and so ends the run's mtr instead of leaving it behind.
TEST(FormMainRun, TerminationSignalClosesTheWindowAndEndsItsMtr) {
  Harness h;
  h.FakeMtr("");  // an mtr that never answers
  auto w = QuickWindow(h);
  w->show();
  // Installs the signal handling that closes this window; it lasts to the end of the test.
  Ui::TerminationSignals closeOnSignal(w.get());
  w->tbtnStartStopClick();
  ASSERT_TRUE(WaitFor([&] { return !h.MtrPids().empty(); }));
  const pid_t mtr = h.MtrPids()[0];

  // raise sends SIGTERM to this process; the window must then hide within 5 s, its worker stop,
  // and the mtr process end.
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return !w->isVisible(); }, 5000));
  EXPECT_FALSE(w->WorkerActive());
  EXPECT_TRUE(WaitFor([&] { return UiTest::ProcessGone(mtr); }, 5000));
  UiTest::Spin(500);  // the stopped worker's late steps are dropped
  EXPECT_TRUE(h.ResultFiles().empty());
}

}  // namespace
