#pragma once
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/ConsoleLog.h"
#include "net/HttpDownloader.h"
#include "net/SelfUpdate.h"
#include "trace/TMTRThread.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QAction;
class QSettings;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QWidget;

namespace History {
class Retention;
}

namespace Ui {

class ConsoleView;
class IDialogs;
class HistoryPage;
class MainThreadSteps;
class TBGRAFlashProgressBar;

// The program's only window: toolbar, console, options and trace objects, the two
// progress bars, the report-server line and the status line. It owns the console
// log, the settings store and the worker of the running run.
//
// The class is split by concern: TFormMainLayout.cpp (the window's frame and the
// operations on its controls), TFormMainPages.cpp (the options and trace-object pages),
// TFormMainRun.cpp (run control and the worker's steps), TFormMainSettings.cpp
// (configuration file, option handlers, bounds, closing), TFormMainStartup.cpp
// (FormCreate, FormShow), TFormMainUpdate.cpp (update check host, download progress),
// TFormMainHistory.cpp (the history page, its option and its start-up).
class TFormMain : public QMainWindow, public Net::IUpdateHost, public Net::IProgress {
  Q_OBJECT

 public:
  // dialogs: modal boxes and the end of the process; the Qt ones when null.
  explicit TFormMain(std::shared_ptr<IDialogs> dialogs = nullptr, QWidget* parent = nullptr);
  ~TFormMain() override;

  // --- start-up ---
  // The start-up sequence. Returns false when the process is to end (help box or
  // conflicting target options), after IDialogs::ExitProcess(0) has been asked.
  bool FormCreate(const std::vector<std::string>& args);
  // First-show actions: the update check, then in cycle mode the first run.
  void FormShow();
  // Shows the window in the state the settings stored (normal, minimised, maximised).
  void ShowInStoredState();
  // Replaces the connectivity check of start-up (tests).
  void SetInternetCheck(std::function<bool()> check) { m_internetCheck = std::move(check); }
  // Replaces the system resolver for the hop names of later runs (tests).
  void SetNameResolver(Trace::NameResolver resolver) { m_nameResolver = std::move(resolver); }

  // --- run control ---
  void tbtnStartStopClick();
  void StartRun();
  void TimerWarningTimer();
  void TimerCountRestartTimer();
  void TimerCountRestartBySecondTimer();
  // The worker's steps (GUI thread, called through MainThreadSteps).
  void ShowCurrentObject(Trace::TMTRThread& worker);
  void AppendPendingLines(Trace::TMTRThread& worker);
  void ShowProblemsIndicator(Trace::TMTRThread& worker);
  void ShowNoProblemsIndicator(Trace::TMTRThread& worker);
  void ShowTraceFailedIndicator(Trace::TMTRThread& worker);
  // A target of the run has been recorded in the history: the "История" page follows.
  void TraceRecorded(Trace::TMTRThread& worker, const std::string& target);
  void RunFinished(Trace::TMTRThread& worker);

  // --- settings and option controls ---
  void seSntChange();
  void seHistoryDaysChange();
  void rgNetworkQualityCriteriaClick();
  void cbSendReportChange();
  void cbCheckPubHostsChange();
  void miSelectAllClick();
  void miDeSelectAllClick();
  void tbnOptionsClick();
  void tbnTargetsClick();
  void tbtnHelpClick();
  void tbtnSelfUpdateClick();
  // Fills the target list from a list file; says in the console when it cannot be used.
  void LoadTargetsList(const std::string& path);
  void ShowCommandLineHelp(bool withFsr);
  void FormWindowStateChange();
  void FormCloseQuery();

  // --- window operations ---
  Console::ConsoleLog& Log() { return m_log; }
  int RunFlag() const { return m_runFlag; }
  bool WorkerActive() const { return m_worker != nullptr; }
  int CriteriaIndex() const;
  std::vector<std::string> CheckedTargets() const;
  std::string SettingsFile() const;

  // Net::IUpdateHost
  void SetUpdateButtonEnabled(bool enabled) override;
  void ShowConsolePage() override;
  void AppendLine(const std::string& entry) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  void SetStepProgressPosition(int position) override;
  Net::IProgress* Progress() override { return this; }
  void ExitProcess(int code) override;
  // Net::IProgress
  void ReportProgress(const std::string& text, int32_t current, int32_t total) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // layout
  void BuildLayout();
  QWidget* BuildToolbar();
  QWidget* BuildOptionsPage();
  QWidget* BuildSourcesPage();
  // The "История" page and its option (TFormMainHistory.cpp).
  QWidget* BuildHistoryPage();
  void BuildHistoryOptions(QWidget* optionsPage);
  // Start-up: the page pointed at the history; old traces deleted a day at a time
  // between the window's events, the first step (opening the file) at once.
  void StartHistory();
  void RetentionStep();
  QWidget* BuildBottomPanel();
  void UpdateInfoTexts();
  void SetStatusText(const QString& text);
  void SetCurrentObjectText(const QString& text);
  void ShowProblemsLabel(bool problems);
  void SetStartStopFace(bool running);
  void LockRunSettings(bool locked);
  void RefreshReportServerLabel();
  void ProcessPendingEvents();
  void FillTargets(const std::vector<std::string>& targets);

  // run control
  QString CycleSuffix() const;
  void StopPath(const QString& cycleSuffix);
  void ForgetWorker(bool stopIt);
  void WriteResultFile();
  bool FromCurrentRun(const Trace::TMTRThread& worker) const;

  // settings
  void OpenSettings();
  void LoadServices();
  void LoadState();
  int ReadInt(const char* key, int defaultValue) const;
  bool ReadFlag(const char* key, bool defaultValue) const;
  void WriteInt(const char* key, int value);
  QString ReadText(const char* key) const;
  void WriteText(const char* key, const QString& value);
  void SaveStore();
  void WriteBounds();

  std::shared_ptr<IDialogs> m_dialogs;
  std::function<bool()> m_internetCheck;
  Trace::NameResolver m_nameResolver;
  Console::ConsoleLog m_log;
  std::unique_ptr<QSettings> m_settings;
  std::unique_ptr<History::Retention> m_retention;
  bool m_settingsFailureShown = false;
  bool m_firstShown = false;
  int m_storedWindowState = 0;

  int m_runFlag = 0;
  std::shared_ptr<Trace::TMTRThread> m_worker;
  std::shared_ptr<MainThreadSteps> m_steps;

 public:
  // Controls, named as the program knows them (also their objectName()).
  QWidget* PanelBG = nullptr;
  QWidget* PanelToolbarMainBackGround = nullptr;
  QWidget* ToolBarMenu = nullptr;
  QWidget* ToolBarHelp = nullptr;
  QToolButton* tbtnStartStop = nullptr;
  QToolButton* tbnOptions = nullptr;
  QToolButton* tbnTargets = nullptr;
  QToolButton* tbtnSelfUpdate = nullptr;
  QToolButton* tbtnHelp = nullptr;
  QTabWidget* pcMain = nullptr;
  QWidget* TabSheetHTMLDebug = nullptr;
  QWidget* TabSheetOptions = nullptr;
  QWidget* TabSheetSources = nullptr;
  ConsoleView* HtmlViewer = nullptr;
  QGroupBox* rgNetworkQualityCriteria = nullptr;
  QButtonGroup* rgNetworkQualityCriteriaItems = nullptr;
  QLabel* LabelSESnt = nullptr;
  QSpinBox* seSnt = nullptr;
  QCheckBox* cbSendReport = nullptr;
  QCheckBox* cbCheckPubHosts = nullptr;
  QLabel* LabelInf2 = nullptr;
  QGroupBox* cgTracertBox = nullptr;
  QListWidget* cgTracert = nullptr;
  QMenu* pmTracert = nullptr;
  QAction* miSelectAll = nullptr;
  QAction* miDeSelectAll = nullptr;
  QLabel* LabelInf1 = nullptr;
  HistoryPage* TabSheetHistory = nullptr;
  QLabel* LabelHistoryDays = nullptr;
  QSpinBox* seHistoryDays = nullptr;
  TBGRAFlashProgressBar* BGRAFlashProgressBar2 = nullptr;
  TBGRAFlashProgressBar* BGRAFlashProgressBar1 = nullptr;
  QWidget* PanelBottom = nullptr;
  QFrame* PanelSRTInfo = nullptr;
  QLabel* LabelSRTTitle = nullptr;
  QLabel* LabelSRTAddress = nullptr;
  QFrame* PanelWarning = nullptr;
  QLabel* LabelWarning = nullptr;
  QLabel* LabelCurrentHost = nullptr;
  QLabel* LabelWarning2 = nullptr;
  QTimer TimerWarning;
  QTimer TimerCountRestart;
  QTimer TimerCountRestartBySecond;
  // The busy indicator's phase; 0 at start and never reset.
  int TimerWarningTag = 0;
};

}  // namespace Ui
