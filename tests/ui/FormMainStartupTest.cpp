// The start-up sequence of the window and its look at rest.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <atomic>

#include "FormMainHarness.h"
#include "app/CommandLine.h"
#include "base/Text.h"
#include "platform/HostInfo.h"
#include "ui/FlashProgressBar.h"
#include "ui/WarmUp.h"

namespace {

using UiTest::Harness;
using UiTest::Text;

// Returns the text of every row of cgTracert in order, checked or not, blank rows included.
std::vector<std::string> Targets(const Ui::TFormMain& w) {
  std::vector<std::string> all;
  for (int i = 0; i < w.cgTracert->count(); ++i)
    all.push_back(w.cgTracert->item(i)->text().toStdString());
  return all;
}

// Pins the title, sizes, tab names, idle texts and timer intervals of a freshly created window. It
// also checks that each named child can be found by its objectName.
TEST(FormMainStartup, WindowAtRest) {
  Harness h;
  auto w = h.MakeWindow();
  EXPECT_EQ(w->windowTitle().toStdString(), "Travenox of KØrvane [ 0.1.0.141 ] for Linux x64");
  EXPECT_EQ(w->minimumSize(), QSize(700, 600));
  EXPECT_EQ(w->pcMain->currentIndex(), 0);
  EXPECT_EQ(w->pcMain->tabText(0).toStdString(), "Консоль");
  EXPECT_EQ(w->pcMain->tabText(1).toStdString(), "Опции");
  EXPECT_EQ(w->pcMain->tabText(2).toStdString(), "Объекты трассировки");
  EXPECT_EQ(Text(w->LabelWarning), "Ничего не происходит");
  EXPECT_EQ(Text(w->LabelCurrentHost), "ожидание");
  EXPECT_FALSE(w->LabelWarning2->isVisibleTo(w.get()));
  EXPECT_EQ(w->tbtnStartStop->text().toStdString(), "Старт");
  EXPECT_EQ(w->tbtnStartStop->toolTip().toStdString(), "Старт трассировки выбранных объектов");
  EXPECT_EQ(w->tbtnStartStop->size(), QSize(76, 76));
  EXPECT_EQ(w->tbtnStartStop->iconSize(), QSize(48, 48));
  EXPECT_EQ(w->tbtnStartStop->toolButtonStyle(), Qt::ToolButtonIconOnly);
  EXPECT_EQ(w->BGRAFlashProgressBar1->height(), 11);
  EXPECT_EQ(w->TimerWarning.interval(), 1000);
  EXPECT_EQ(w->TimerCountRestart.interval(), 60000);
  EXPECT_EQ(w->TimerCountRestartBySecond.interval(), 1000);
  EXPECT_EQ(w->cgTracertBox->title().toStdString(), "Объекты трассировки");
  EXPECT_EQ(Targets(*w), App::Services().DefaultTargets);
  EXPECT_EQ(w->CheckedTargets(), App::Services().DefaultTargets);
  EXPECT_EQ(Text(w->LabelSRTAddress), App::Services().DefaultReportURL);
  for (const char* name :
       {"tbtnStartStop", "pcMain", "cgTracert", "seSnt", "rgNetworkQualityCriteria", "cbSendReport",
        "cbCheckPubHosts", "LabelSRTAddress", "LabelWarning", "LabelCurrentHost", "LabelWarning2",
        "BGRAFlashProgressBar1", "BGRAFlashProgressBar2", "HtmlViewer", "LabelInf1", "LabelInf2"}) {
    // findChild searches by objectName, so renaming a widget fails here even if its member pointer
    // still works.
    EXPECT_NE(w->findChild<QWidget*>(QString::fromUtf8(name)), nullptr) << name;
  }
}

// The console opens with a 53-dash rule, then the host name left-justified to 40, a blank line,
// the heading and another blank. After these come each local IP right-justified to 40, a closing
// rule and a blank.
TEST(FormMainStartup, FirstConsoleLinesNameTheHostAndItsAddresses) {
  // With the look-up main starts ahead of the window, and with none (a second window
  // finds the first one's answer taken and looks up itself).
  for (const bool lookUpStarted : {true, false}) {
    SCOPED_TRACE(lookUpStarted);
    // Both orders of lookup start must produce the same lines.
    if (lookUpStarted) Ui::StartSourceHostLookUp();
    Harness h;
    auto w = h.MakeWindow();
    const auto& lines = w->Log().Lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], std::string(53, '-'));
    EXPECT_EQ(lines[1],
              "Имя источника " + Base::Format("%-40s", Platform::GetSourceHostName().c_str()));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Локальные IP'ы источника");
    EXPECT_EQ(lines[4], "");
    const auto ips = Base::SplitLines(Platform::GetLocalIPs());
    // Checked before indexing, so the loop and the two lines after it stay in range whatever the
    // number of IPs.
    ASSERT_GE(lines.size(), 5 + ips.size() + 2);
    for (size_t i = 0; i < ips.size(); ++i)
      EXPECT_EQ(lines[5 + i], Base::Format("%40s", ips[i].c_str()));
    EXPECT_EQ(lines[5 + ips.size()], std::string(53, '-'));
    EXPECT_EQ(lines[6 + ips.size()], "");
  }
}

TEST(FormMainStartup, TargetFilesAndCommandLine) {
  Harness h;
  // Files beside the executable supply the target list and the report address. CRLF endings are
  // removed, a blank line stays an empty target, and spaces around the address are trimmed.
  TestSupport::WriteFile(h.ExeDir() + "targets.txt", "one.test\r\n\r\ntwo.test\r\n");
  TestSupport::WriteFile(h.ExeDir() + "sendreportto.txt", "  https://file.test  \r\n");
  {
    auto w = h.MakeWindow();
    EXPECT_EQ(Targets(*w), (std::vector<std::string>{"one.test", "", "two.test"}));
    EXPECT_EQ(w->CheckedTargets().size(), 3u);
    EXPECT_EQ(Text(w->LabelSRTAddress), "https://file.test");
  }
  {
    // The option is accepted in upper case, and the command-line target and address take the place
    // of the file values.
    auto w = h.MakeWindow({"--TARGET", "single.test", "--send-report-to", "https://option.test"});
    EXPECT_EQ(Targets(*w), std::vector<std::string>{"single.test"});
    EXPECT_EQ(w->CheckedTargets(), std::vector<std::string>{"single.test"});
    EXPECT_EQ(Text(w->LabelSRTAddress), "https://option.test");
  }
  {
    // A pause of 3 ends up as 10 seconds and the restart timer as 10000 ms. The bar maximum is the
    // count minus one, 3 giving 2. In cycle mode Start and Help are disabled, and reports stay on.
    auto w = h.MakeWindow({"--count", "3", "--pause", "3"});
    EXPECT_EQ(App::RunOptions().CycleCount, 3);
    EXPECT_EQ(App::RunOptions().CyclesLeft, 3);
    EXPECT_EQ(App::RunOptions().PauseSeconds, 10);
    EXPECT_EQ(w->TimerCountRestart.interval(), 10000);
    EXPECT_EQ(w->BGRAFlashProgressBar2->maximum(), 2);
    EXPECT_FALSE(w->tbtnStartStop->isEnabled());
    EXPECT_FALSE(w->tbtnHelp->isEnabled());
    EXPECT_TRUE(App::RunOptions().SendReport);
  }
  EXPECT_TRUE(h.Dialogs->Errors.empty());
  EXPECT_TRUE(h.Dialogs->Helps.empty());
  EXPECT_TRUE(h.Dialogs->Exits.empty());
}

// A list named on the command line that cannot be used is said so in the console and
// leaves the list empty; the built-in targets are not traced in its place, in single
// mode or in cycle mode.
TEST(FormMainStartup, SourceTargetsThatCannotBeAListLeaveTheListEmpty) {
  // Run once in single mode and once with a cycle count of 2.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--count", "2"}}) {
    Harness h;
    // /dev/zero exists but is not a regular file, so loading it fails with the not-a-regular-file
    // message.
    std::vector<std::string> args = {"--source-targets", "/dev/zero"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto w = h.MakeWindow(args);
    EXPECT_TRUE(Targets(*w).empty());
    EXPECT_TRUE(w->CheckedTargets().empty());
    const std::string log = w->Log().LogText();
    EXPECT_NE(log.find("Список объектов трассировки не загружен:</span> /dev/zero"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("это не обычный файл. Список объектов пуст."), std::string::npos) << log;
  }
}

// A count below one is cycle mode that never starts a cycle, down to the smallest
// 32-bit count, whose bar maximum must not wrap round to the largest.
TEST(FormMainStartup, CountsBelowOneStartNoCycle) {
  // The bar maximum is the count minus one: -1 gives -2, 0 gives -1, and -2147483647 gives
  // INT32_MIN. At INT32_MIN itself the subtraction would overflow, so the maximum stays INT32_MIN;
  // a non-number reads as 0.
  struct Case {
    const char* value;
    int32_t cycles;
    int barMaximum;
  };
  const Case cases[] = {
      {"-2147483648", INT32_MIN, INT32_MIN},
      {"-2147483647", -2147483647, INT32_MIN},
      {"-1", -1, -2},
      {"0", 0, -1},
      {"abc", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Harness h;
    auto w = h.MakeWindow({"--count", c.value});
    EXPECT_EQ(App::RunOptions().CycleCount, c.cycles);
    EXPECT_EQ(App::RunOptions().CyclesLeft, c.cycles);
    EXPECT_EQ(w->BGRAFlashProgressBar2->maximum(), c.barMaximum);
    EXPECT_FALSE(w->tbtnStartStop->isEnabled());
    EXPECT_FALSE(w->tbtnHelp->isEnabled());
    EXPECT_TRUE(App::RunOptions().SendReport);
    // With a count below one, showing the window starts no cycle: RunFlag stays 0, no worker runs
    // and nothing calls exit.
    w->FormShow();  // the update check (its server refuses), and no cycle
    EXPECT_EQ(w->RunFlag(), 0);
    EXPECT_FALSE(w->WorkerActive());
    EXPECT_TRUE(h.Dialogs->Exits.empty());
  }
}

// Every help spelling (--help, /h, -h) and a clash between --target and --source-targets make
// FormCreate return false and exit with code 0; withFsr is true only for the row that also has -f
// and -a.
TEST(FormMainStartup, HelpAndConflictBoxesEndTheProcess) {
  struct Case {
    std::vector<std::string> args;
    bool help;
    bool withFsr;
  };
  const Case cases[] = {
      {{"--help"}, true, false},
      {{"/h", "--fsr"}, true, false},
      {{"-f", "-h", "-a"}, true, true},
      {{"--count", "3", "--help"}, true, false},
      {{"--target", "x.test", "--source-targets", "@TARGETS@"}, false, false},
  };
  for (const Case& c : cases) {
    Harness h;
    TestSupport::WriteFile(h.ExeDir() + "list.txt", "a.test\n");
    std::vector<std::string> args = c.args;
    // The placeholder is swapped for the list path, which is only known once the Harness exists.
    for (auto& a : args)
      if (a == "@TARGETS@") a = h.ExeDir() + "list.txt";
    // The window is made with false as second argument, then FormCreate is called directly so its
    // return value can be checked.
    auto w = h.MakeWindow({}, false);
    EXPECT_FALSE(w->FormCreate(args));
    EXPECT_EQ(h.Dialogs->Exits, std::vector<int>{0});
    if (c.help) {
      ASSERT_EQ(h.Dialogs->Helps.size(), 1u);
      EXPECT_EQ(h.Dialogs->Helps[0],
                App::CommandLineHelpText(c.withFsr, App::Services().DefaultReportURL));
      EXPECT_TRUE(h.Dialogs->Errors.empty());
    } else {
      ASSERT_EQ(h.Dialogs->Errors.size(), 1u);
      // A conflict appears as an error box whose caption, before the separator, is the help
      // heading.
      EXPECT_EQ(h.Dialogs->Errors[0], "СПРАВКА|" + App::ConflictingTargetsText());
      EXPECT_TRUE(h.Dialogs->Helps.empty());
    }
  }
}

// Even with --admin, the Help button asks for help text without the fsr paragraph, and pressing it
// does not exit.
TEST(FormMainStartup, HelpButtonNeverShowsTheFsrParagraph) {
  Harness h;
  auto w = h.MakeWindow({"--admin"});
  w->tbtnHelpClick();
  ASSERT_EQ(h.Dialogs->Helps.size(), 1u);
  EXPECT_EQ(h.Dialogs->Helps[0], App::CommandLineHelpText(false, App::Services().DefaultReportURL));
  EXPECT_TRUE(h.Dialogs->Exits.empty());
}

TEST(FormMainStartup, NoInternetGivesTheReducedWindow) {
  Harness h;
  // The window is built directly so a connectivity check that always fails can be set before
  // FormCreate. Every working control ends up disabled, Help stays enabled, and the console ends
  // with the problem line, a blank, the rule and a blank.
  auto w = std::make_unique<Ui::TFormMain>(h.Dialogs);
  w->SetInternetCheck([] { return false; });
  ASSERT_TRUE(w->FormCreate({}));
  for (QWidget* control :
       {static_cast<QWidget*>(w->tbtnSelfUpdate), static_cast<QWidget*>(w->tbtnStartStop),
        static_cast<QWidget*>(w->cgTracert), static_cast<QWidget*>(w->cbCheckPubHosts),
        static_cast<QWidget*>(w->rgNetworkQualityCriteria), static_cast<QWidget*>(w->seSnt),
        static_cast<QWidget*>(w->cbSendReport)}) {
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  }
  EXPECT_TRUE(w->tbtnHelp->isEnabled());
  const auto& lines = w->Log().Lines();
  ASSERT_GE(lines.size(), 4u);
  // Compares only the last four console lines.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"Обнаружена проблема с доступом в Интернет!", "",
                                      std::string(53, '-'), ""}));
}

TEST(FormMainStartup, PageButtonsAndTheUpdateButton) {
  Harness h;
  auto w = h.MakeWindow();
  // The page buttons select tab 2 and tab 1.
  w->tbnTargetsClick();
  EXPECT_EQ(w->pcMain->currentIndex(), 2);
  w->tbnOptionsClick();
  EXPECT_EQ(w->pcMain->currentIndex(), 1);
  // The update server refuses: the check shows the console and leaves its button off.
  w->tbtnSelfUpdateClick();
  EXPECT_EQ(w->pcMain->currentIndex(), 0);
  EXPECT_FALSE(w->tbtnSelfUpdate->isEnabled());
  EXPECT_EQ(w->Log().Lines().back(), "Сервер недоступен. Обновление невозможно");
}

// The lines the update check wrote, from its first line on.
std::vector<std::string> UpdateCheckLines(Ui::TFormMain& w) {
  // Takes lines from the first one equal to the check's start line through the next empty line.
  // Without a later empty line it runs to the end, and without a start line the result is empty.
  const auto& lines = w.Log().Lines();
  auto first = std::find(lines.begin(), lines.end(), "Запуск проверки наличия новой версии");
  auto last = std::find(first, lines.end(), "");
  return {first, last == lines.end() ? last : last + 1};
}

// The update server has a newer installer. A person pressing Start may be asked
// whether to download it; an unattended cycle run must not wait for an answer: the
// check says what it found and how to install it, downloads nothing, and the cycles go on.
TEST(FormMainStartup, FirstShowChecksForUpdatesAndAsksOnlyWhenSomeoneIsThere) {
  // Counts installer downloads; it is atomic because the HTTP server runs handlers on its own
  // threads.
  std::atomic<int> installerRequests = 0;
  TestSupport::HttpServer server([&](httplib::Server& s) {
    s.Get("/soft/mtrkorvane/ver.txt", [&](const httplib::Request& req, httplib::Response& res) {
      // Links are built from the Host header so they point back at this server on whatever port it
      // took.
      const std::string base = "http://" + req.get_header_value("Host") + "/soft/mtrkorvane/";
      res.set_content("version: 0.1.0.142\r\nurl-install: " + base +
                          "mtrkorvane-setup.run\r\nurl-portable: " + base +
                          "mtrkorvane-portable.zip\r\n",
                      "text/plain");
    });
    s.Get("/soft/mtrkorvane/mtrkorvane-setup.run",
          [&](const httplib::Request&, httplib::Response& res) {
            ++installerRequests;
            res.set_content("installer", "application/octet-stream");
          });
  });
  const std::string found[] = {
      "На сервере обнаружена новая версия Install  : 0.1.0.142",
      "На сервере обнаружена новая версия Portable : " +
          server.Url("/soft/mtrkorvane/mtrkorvane-portable.zip"),
  };
  {
    SCOPED_TRACE("cycle mode");
    Harness h;
    // Any question would be answered no, so in single mode the download is declined.
    h.Dialogs->AnswerYes = false;
    // The update address points at the local server and is set before the window is made.
    App::Services().UpdateInfoURL = server.Url("/soft/mtrkorvane/ver.txt");
    auto w = h.MakeWindow({"--count", "1"});
    w->FormShow();
    EXPECT_TRUE(h.Dialogs->Questions.empty());
    EXPECT_EQ(UpdateCheckLines(*w),
              (std::vector<std::string>{
                  "Запуск проверки наличия новой версии", found[0], found[1],
                  "Новую версию можно установить кнопкой \"Проверить обновление\"", ""}));
    // The first cycle starts at once; no site answers, so it ends and so does the program.
    EXPECT_EQ(w->RunFlag(), 1);
    // Waits for the cycle run to end the program on its own, with exit code 0.
    ASSERT_TRUE(UiTest::WaitFor([&] { return !h.Dialogs->Exits.empty(); }));
    EXPECT_EQ(h.Dialogs->Exits, std::vector<int>{0});
    EXPECT_TRUE(h.Dialogs->Questions.empty());
    EXPECT_EQ(installerRequests, 0);
    // The download folder stays empty: nothing was fetched.
    EXPECT_TRUE(std::filesystem::is_empty(App::RunOptions().DownloadDir));
  }
  {
    SCOPED_TRACE("single mode");
    Harness h;
    h.Dialogs->AnswerYes = false;
    App::Services().UpdateInfoURL = server.Url("/soft/mtrkorvane/ver.txt");
    auto w = h.MakeWindow();
    w->FormShow();
    // Single mode asks once, as caption and text joined by a separator.
    ASSERT_EQ(h.Dialogs->Questions.size(), 1u);
    EXPECT_EQ(h.Dialogs->Questions[0],
              "Требуется подтверждение|ВНИМАНИЕ!\r\nНа сервере обнаружена новая версия Install  "
              ": 0.1.0.142\r\nЗагрузить новую версию?");
    EXPECT_EQ(UpdateCheckLines(*w),
              (std::vector<std::string>{"Запуск проверки наличия новой версии", found[0], found[1],
                                        "Отмена загрузки новой версии", ""}));
    EXPECT_EQ(w->RunFlag(), 0);
    // After declining, the update button stays enabled so the download can still be started.
    EXPECT_TRUE(w->tbtnSelfUpdate->isEnabled());
  }
  EXPECT_EQ(installerRequests, 0);
}

}  // namespace

namespace {

TEST(FormMainStartup, DownloadProgressMovesTheStepBar) {
  UiTest::Harness h;
  auto w = h.MakeWindow();
  // The window serves as the progress sink for downloads and drives the step bar.
  Net::IProgress* progress = w->Progress();
  progress->ReportProgress("read 1", 50, 200);
  EXPECT_EQ(w->BGRAFlashProgressBar1->maximum(), 200);
  EXPECT_EQ(w->BGRAFlashProgressBar1->value(), 50);
  progress->ReportProgress("read 2", 70, -1);  // no length known: the maximum stays
  EXPECT_EQ(w->BGRAFlashProgressBar1->maximum(), 200);
  EXPECT_EQ(w->BGRAFlashProgressBar1->value(), 70);
  // Setting the step position directly resets the bar value without touching its maximum.
  w->SetStepProgressPosition(0);
  EXPECT_EQ(w->BGRAFlashProgressBar1->value(), 0);
}

}  // namespace
