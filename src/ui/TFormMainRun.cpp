// Run control: the Start/Stop toggle, the start and stop of a run, the worker's steps,
// the completion of a run, cycles and their pauses.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include "app/CurrentValues.h"
#include "app/RunOptions.h"
#include "base/Text.h"
#include "console/Stamps.h"
#include "platform/Process.h"
#include "ui/Dialogs.h"
#include "ui/FlashProgressBar.h"
#include "ui/MainThreadSteps.h"
#include "ui/ResultFile.h"
#include "ui/TFormMain.h"
#include "ui/TerminationSignals.h"

namespace Ui {
namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

const char* const kDashes53 = "-----------------------------------------------------";
// The file name of the mtr program this program runs; only its own processes of
// that name are ended.
const char* const kMtrName = "mtr";

}  // namespace

QString TFormMain::CycleSuffix() const {
  const auto& o = App::RunOptions();
  if (o.CycleCount <= 0) return {};
  return Q(Base::Format(" [ цикл %d из %d ]", o.CycleCount - o.CyclesLeft + 1, o.CycleCount));
}

bool TFormMain::FromCurrentRun(const Trace::TMTRThread& worker) const {
  return m_worker && m_worker.get() == &worker;
}

void TFormMain::tbtnStartStopClick() {
  auto& o = App::RunOptions();
  QString suffix;
  if (o.CycleCount == 0) o.ProblemsFound = false;
  if (o.CycleCount > 0) {
    BGRAFlashProgressBar2->setValue(o.CycleCount - o.CyclesLeft);
    suffix = CycleSuffix();
  } else {
    BGRAFlashProgressBar2->setValue(0);
  }

  if (m_runFlag == 0) {
    m_runFlag = 1;
    if (o.CycleCount == 0 && !o.ForceSendReport && o.SendReport) {
      const bool yes = m_dialogs->AskYesNo(
          this, "Требуется подтверждение",
          "ВНИМАНИЕ!\r\nВключена опция \"Отправлять отчёты о проблемах\"!\r\nОтправлять отчёты о "
          "проблемах?");
      if (!yes) o.SendReport = false;
      // The program is ending: the closed question starts no run.
      if (TerminationSignals::Requested()) {
        m_runFlag = 0;
        o.SendReport = cbSendReport->isChecked();
        return;
      }
    }
    RefreshReportServerLabel();
    SetStartStopFace(true);
    pcMain->setCurrentIndex(0);
    StartRun();
    return;
  }
  if (pcMain->currentIndex() != 0) {
    pcMain->setCurrentIndex(0);
    return;
  }
  StopPath(suffix);
}

void TFormMain::StartRun() {
  if (m_steps) m_steps->Detach();
  m_steps = std::make_shared<MainThreadSteps>(this);
  // The worker copies the run values now (Trace::RunValues): whatever the window changes
  // from here on, a stop reloading SendReport included, does not reach this run.
  m_worker = Trace::TMTRThread::Create(m_steps, App::CurrentRunValues());
  if (m_nameResolver) m_worker->SetNameResolver(m_nameResolver);
  m_worker->MaxSnt = seSnt->value();
  QAbstractButton* criterion = rgNetworkQualityCriteriaItems->checkedButton();
  m_worker->Criteria = criterion ? criterion->text().toStdString() : std::string();
  // The history page follows the run through a step of its own.
  m_worker->OnTargetResult = [steps = m_steps,
                              self = m_worker.get()](const Trace::TargetResult& result) {
    steps->TraceRecorded(*self, result.Target);
  };
  LockRunSettings(true);

  SetStatusText(Q("Старт трассировки"));
  SetCurrentObjectText(Q("Здесь будет отображаться текущий объект"));
  LabelWarning2->hide();
  TimerWarning.start();
  // Keep the worker alive across the event processing: a Stop pressed here forgets it.
  const std::shared_ptr<Trace::TMTRThread> worker = m_worker;
  ProcessPendingEvents();
  if (m_worker != worker) return;  // stopped or closed meanwhile; nothing to start

  worker->PendingLines.Clear();
  worker->Targets = CheckedTargets();
  BGRAFlashProgressBar1->setMinimum(0);
  BGRAFlashProgressBar1->setMaximum(static_cast<int>(worker->Targets.size()) + 1);
  BGRAFlashProgressBar1->setValue(0);
  worker->Start();
}

// Tells the run's worker to stop (when asked) and forgets it: its later steps are
// dropped, so it can neither add lines nor complete the run.
void TFormMain::ForgetWorker(bool stopIt) {
  if (m_steps) m_steps->Detach();
  m_steps.reset();
  if (!m_worker) return;
  if (stopIt) {
    m_worker->RequestStop();
    Platform::KillProcessesByName(kMtrName);
  }
  m_worker.reset();
}

void TFormMain::StopPath(const QString& cycleSuffix) {
  ForgetWorker(true);
  BGRAFlashProgressBar1->setValue(0);
  AppendLine(kDashes53);
  AppendLine("Проверка не завершена");
  AppendLine("<span style=\"color:#FF0000;\">Досрочно прервано пользователем</span>");
  AppendLine("");
  WriteResultFile();
  TimerWarning.stop();
  SetStatusText(Q("Проверка не завершена") + cycleSuffix);
  SetCurrentObjectText({});
  LockRunSettings(false);
  m_runFlag = 0;
  SetStartStopFace(false);
  App::RunOptions().SendReport = cbSendReport->isChecked();
  RefreshReportServerLabel();
}

void TFormMain::WriteResultFile() {
  const ResultFileOutcome outcome =
      Ui::WriteResultFile(App::RunOptions().DataDir, Console::DateTimeStamp("."), m_log.LogText());
  if (!outcome.Written) {
    AppendLine("<span style=\"color:#FF0000;\">Не удалось записать файл результатов</span> " +
               outcome.Path);
  }
}

void TFormMain::ShowCurrentObject(Trace::TMTRThread& worker) {
  if (!FromCurrentRun(worker)) return;
  SetCurrentObjectText(Q(worker.CurrentObject));
  BGRAFlashProgressBar1->setValue(BGRAFlashProgressBar1->value() + 1);
  ProcessPendingEvents();
}

void TFormMain::AppendPendingLines(Trace::TMTRThread& worker) {
  if (!FromCurrentRun(worker)) return;
  m_log.AppendEntries(worker.PendingLines.Entries());
  ProcessPendingEvents();
}

void TFormMain::ShowProblemsIndicator(Trace::TMTRThread& worker) {
  if (!FromCurrentRun(worker)) return;
  App::RunOptions().ProblemsFound = true;
  ShowProblemsLabel(true);
  ProcessPendingEvents();
}

void TFormMain::ShowNoProblemsIndicator(Trace::TMTRThread& worker) {
  if (!FromCurrentRun(worker)) return;
  ShowProblemsLabel(false);
  ProcessPendingEvents();
}

// A run that could not trace a target must not say "no problems": the red indicator
// with a caption of its own. It is not a problem found, so ProblemsFound stays as it is.
void TFormMain::ShowTraceFailedIndicator(Trace::TMTRThread& worker) {
  if (!FromCurrentRun(worker)) return;
  ShowProblemsLabel(true);
  LabelWarning2->setText(Q("  трассировка не удалась  "));
  ProcessPendingEvents();
}

void TFormMain::RunFinished(Trace::TMTRThread& worker) {
  if (!FromCurrentRun(worker)) return;
  // This run ends here: nothing more of this worker may reach the window.
  if (m_steps) m_steps->Detach();
  auto& o = App::RunOptions();
  const QString suffix = CycleSuffix();

  for (const std::string& entry : worker.PendingLines.Entries()) AppendLine(entry);
  AppendLine(kDashes53);
  AppendLine("<span style=\"color:white; background:blue;\"> Проверка завершена </span>");
  if (o.CycleCount == 0) WriteResultFile();
  worker.PendingLines.Clear();
  worker.Targets.clear();

  if (o.CycleCount > 0) {
    const int finished = o.CycleCount - o.CyclesLeft + 1;
    BGRAFlashProgressBar2->setValue(o.CycleCount - o.CyclesLeft);
    --o.CyclesLeft;
    if (o.CyclesLeft > 0) {
      AppendLine(Base::Format("Завершён цикл %d [ всего: %d ]", finished, o.CycleCount));
      AppendLine(Base::Format("Пауза до следующего цикла %d секунд...\r\n", o.PauseSeconds));
    } else {
      AppendLine(Base::Format("Все циклы отработаны [ всего: %d ]\r\n", o.CycleCount));
      WriteResultFile();
    }
  }

  TimerWarning.stop();
  SetStatusText(Q("Проверка завершена") + suffix);
  SetCurrentObjectText({});
  m_runFlag = 0;
  SetStartStopFace(false);
  o.SendReport = cbSendReport->isChecked();
  RefreshReportServerLabel();
  BGRAFlashProgressBar1->setValue(0);

  if (o.CyclesLeft > 0) {
    o.PauseLeft = o.PauseSeconds;
    TimerCountRestartBySecond.start();
    TimerCountRestart.start();
  } else {
    LockRunSettings(false);
  }
  if (o.ProblemsFound) ShowProblemsLabel(true);

  if (o.CycleCount > 0 && o.CyclesLeft <= 0) {
    repaint();
    m_dialogs->WaitBeforeExit(5000);
    // No mtr of this program outlives it.
    Platform::KillProcessesByName(kMtrName);
    m_dialogs->ExitProcess(0);
  }

  const Trace::TMTRThread* caller = &worker;
  ProcessPendingEvents();
  if (m_worker.get() == caller) {
    m_worker.reset();
    m_steps.reset();
  }
}

void TFormMain::TimerCountRestartBySecondTimer() {
  auto& o = App::RunOptions();
  if (o.CycleCount <= 0) return;
  --o.PauseLeft;
  SetStatusText(Q(Base::Format("Проверка завершена [ цикл %d из %d ]. Следующий цикл через %d сек.",
                              o.CycleCount - o.CyclesLeft, o.CycleCount, o.PauseLeft)));
}

void TFormMain::TimerCountRestartTimer() {
  TimerCountRestart.stop();
  TimerCountRestartBySecond.stop();
  tbtnStartStopClick();
}

}  // namespace Ui
