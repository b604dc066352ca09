// Start-up: the creation sequence of the window and its first-show actions.
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMetaObject>
#include <QSettings>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/CommandLine.h"
#include "app/CurrentValues.h"
#include "app/RunOptions.h"
#include "app/Services.h"
#include "base/Text.h"
#include "app/TidyDataDir.h"
#include "console/Stamps.h"
#include "history/Retention.h"
#include "net/SelfUpdate.h"
#include "platform/Files.h"
#include "platform/HostInfo.h"
#include "ui/ConsoleView.h"
#include "ui/Dialogs.h"
#include "ui/FlashProgressBar.h"
#include "ui/MainThreadSteps.h"
#include "ui/TFormMain.h"
#include "ui/TerminationSignals.h"
#include "ui/WarmUp.h"

namespace Ui {
namespace {

const char* const kDashes53 = "-----------------------------------------------------";

bool EnsureFolder(const std::string& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(Platform::FsPath(folder), ec)) return true;
  std::filesystem::create_directories(Platform::FsPath(folder), ec);
  return std::filesystem::is_directory(Platform::FsPath(folder), ec);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(Platform::FsPath(path), ec);
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(Platform::FsPath(path), ec);
}

}  // namespace

void TFormMain::LoadTargetsList(const std::string& path) {
  const App::TargetsList list = App::ReadTargetsList(path);
  // A list the user named that cannot be used leaves the list empty: tracing the
  // built-in targets instead (and, in a cycle run, reporting on them) is not what he
  // asked for.
  if (!list.Error.empty()) {
    AppendLine("<span style=\"color:#FF0000;\">Список объектов трассировки не загружен:</span> " +
               path);
    AppendLine("<span style=\"color:#FF0000;\">" + list.Error +
               ". Список объектов пуст.</span>\r\n");
  }
  FillTargets(list.Lines);
}

TFormMain::TFormMain(std::shared_ptr<IDialogs> dialogs, QWidget* parent)
    : QMainWindow(parent),
      m_dialogs(dialogs ? std::move(dialogs) : MakeQtDialogs()),
      m_internetCheck(Platform::IsInternetConnected) {
  BuildLayout();
}

TFormMain::~TFormMain() {
  // A worker still running finds its steps detached and winds down alone.
  ForgetWorker(true);
}

bool TFormMain::FormCreate(const std::vector<std::string>& args) {
  auto& o = App::RunOptions();
  // 1, 2: the view's defaults are its own; Qt scales the layout to the screen.
  m_firstShown = false;
  bool adminMode = false;
  bool showHelpRequested = false;
  // 3, 4
  pcMain->setCurrentIndex(0);
  const QString title = QString::fromStdString("Travenox of KØrvane [ " + o.AppVersion + " ] for " +
                                               o.AppPlatform + " " + o.AppArch);
  // Only the main window's own title: Qt would append an application display name
  // to the title of every other window, the boxes included.
  setWindowTitle(title);
  // 5
  for (const std::string& folder : {o.DownloadDir, o.DataDir}) {
    if (!EnsureFolder(folder)) m_dialogs->ShowError(this, "", "Ошибка создания папки " + folder);
    // Ended while the box was open: the start-up goes no further.
    if (TerminationSignals::Requested()) return false;
  }
  // 6, 7
  m_log.Clear();
  for (const std::string& line : App::TidyDataDir(o.DataDir, Console::DateStamp()))
    AppendLine(line);
  // 8
  OpenSettings();
  LoadServices();
  UpdateInfoTexts();
  LoadState();
  StartHistory();
  // 9
  o.QueryPublicIP = true;
  // 10
  AppendLine(kDashes53);
  const SourceHost source = TakeSourceHost();
  AppendLine("Имя источника " + Base::Format("%-40s", source.Name.c_str()));
  AppendLine(Base::Format("%-40s", "\r\nЛокальные IP'ы источника\r\n"));
  for (const std::string& ip : Base::SplitLines(source.LocalIPs))
    AppendLine(Base::Format("%40s", ip.c_str()));
  AppendLine(std::string(kDashes53) + "\r\n");
  // 11
  const std::string targetsFile = o.ExeDir + "targets.txt";
  if (FileExists(targetsFile)) LoadTargetsList(targetsFile);
  miSelectAllClick();
  // 12
  o.ReportURL.clear();
  if (auto url = App::ReadSendReportTo(o.ExeDir + "sendreportto.txt")) o.ReportURL = *url;
  // 13
  BGRAFlashProgressBar1->setValue(0);
  BGRAFlashProgressBar2->setValue(0);
  o.ForceSendReport = false;
  o.PauseSeconds = 60;
  o.ProblemsFound = false;
  o.CycleCount = 0;
  o.CyclesLeft = 0;
  // 14
  // Anything that exists counts as named: a file that cannot serve as a list (a device,
  // a pipe, a huge file) is refused with a word in the console, not dropped silently.
  const App::CommandLineResult cl = App::ParseCommandLine(args, PathExists);
  adminMode = cl.AdminMode;
  showHelpRequested = cl.ShowHelpRequested;
  if (cl.ForceSendReport) {
    o.ForceSendReport = true;
    o.SendReport = true;
  }
  if (cl.CountGiven) {
    tbtnStartStop->setEnabled(false);
    tbtnHelp->setEnabled(false);
    o.SendReport = true;
  }
  if (cl.CycleCount) {
    o.CycleCount = *cl.CycleCount;
    o.CyclesLeft = o.CycleCount;
    // Counts have no lower bound; the smallest one must not wrap round to the largest.
    const int64_t barMaximum = int64_t{o.CycleCount} - 1;
    BGRAFlashProgressBar2->setMaximum(
        static_cast<int>(std::max<int64_t>(barMaximum, std::numeric_limits<int>::min())));
  }
  if (cl.PauseSeconds) {
    o.PauseSeconds = *cl.PauseSeconds;
    const QSignalBlocker block(&TimerCountRestart);
    TimerCountRestart.setInterval(o.PauseSeconds * 1000);
  }
  if (cl.ReportURL) o.ReportURL = *cl.ReportURL;
  // 15
  if (cl.SourceTargetsFile && cl.SingleTarget) {
    m_dialogs->ShowError(this, "СПРАВКА", App::ConflictingTargetsText());
    m_dialogs->ExitProcess(0);
    return false;
  }
  if (cl.SourceTargetsFile) {
    LoadTargetsList(*cl.SourceTargetsFile);
    miSelectAllClick();
  } else if (cl.SingleTarget) {
    FillTargets({*cl.SingleTarget});
    miSelectAllClick();
  }
  // 16
  if (showHelpRequested) {
    ShowCommandLineHelp(adminMode);
    m_dialogs->ExitProcess(0);
    return false;
  }
  // 17
  if (!m_internetCheck()) {
    for (QWidget* control :
         {static_cast<QWidget*>(tbtnSelfUpdate), static_cast<QWidget*>(tbtnStartStop)})
      control->setEnabled(false);
    LockRunSettings(true);
    AppendLine("Обнаружена проблема с доступом в Интернет!\r\n");
    AppendLine(std::string(kDashes53) + "\r\n");
  }
  // 18
  RefreshReportServerLabel();
  return true;
}

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // After the window has painted once; the update check may block for a while.
  if (!m_firstShown) QMetaObject::invokeMethod(this, &TFormMain::FormShow, Qt::QueuedConnection);
}

void TFormMain::FormShow() {
  if (m_firstShown) return;
  m_firstShown = true;
  // A cycle run goes on unattended: its update check must not wait for an answer.
  const bool cycleRun = App::RunOptions().CyclesLeft >= 1;
  Net::RunSelfUpdate(*this, App::CurrentUpdateSettings(),
                     cycleRun ? Net::UpdateCheck::Unattended : Net::UpdateCheck::Interactive);
  if (cycleRun) tbtnStartStopClick();
}

}  // namespace Ui
