// The "История" page: its place in the window, its option on the options page, its
// start-up (old traces deleted, the page filled) and its live following of a run.
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <ctime>

#include "app/RunOptions.h"
#include "history/Database.h"
#include "history/Retention.h"
#include "ui/HistoryPage.h"
#include "ui/TFormMain.h"

namespace Ui {
namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Ten years: more is not a retention but a typo.
constexpr int kMaxHistoryDays = 3650;

// Between two steps of the retention, milliseconds.
constexpr int kRetentionPauseMs = 50;

}  // namespace

QWidget* TFormMain::BuildHistoryPage() {
  TabSheetHistory = new HistoryPage(m_dialogs, pcMain);
  TabSheetHistory->SetConsoleLine([this](const std::string& line) { AppendLine(line); });
  // The chart is made when the page is first chosen, not while the window starts.
  connect(pcMain, &QTabWidget::currentChanged, this, [this] {
    if (pcMain->currentWidget() == TabSheetHistory) TabSheetHistory->EnsureBuilt();
  });
  return TabSheetHistory;
}

void TFormMain::BuildHistoryOptions(QWidget* optionsPage) {
  const QString hint = Q("Сколько дней хранить историю трассировок\n(0 — хранить всю историю)");
  LabelHistoryDays = new QLabel(Q("История, дней:"), optionsPage);
  LabelHistoryDays->setObjectName(QStringLiteral("LabelHistoryDays"));
  LabelHistoryDays->setGeometry(8, 204, 124, 23);
  LabelHistoryDays->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LabelHistoryDays->setToolTip(hint);
  seHistoryDays = new QSpinBox(optionsPage);
  seHistoryDays->setObjectName(QStringLiteral("seHistoryDays"));
  seHistoryDays->setGeometry(148, 204, 117, 23);
  seHistoryDays->setRange(0, kMaxHistoryDays);
  seHistoryDays->setValue(History::kDefaultHistoryDays);
  seHistoryDays->setSpecialValueText(Q("без срока"));
  seHistoryDays->setToolTip(hint);
  connect(seHistoryDays, &QSpinBox::valueChanged, this, [this](int) { seHistoryDaysChange(); });
}

void TFormMain::seHistoryDaysChange() { WriteInt("HistoryDays", seHistoryDays->value()); }

void TFormMain::StartHistory() {
  {
    const QSignalBlocker block(seHistoryDays);
    // The spin box holds a stored value within its range.
    seHistoryDays->setValue(ReadInt("HistoryDays", History::kDefaultHistoryDays));
  }
  // The page opens on the range and target chosen last; none stored: the last day of
  // the first target.
  TabSheetHistory->SetInitialChoice(ReadInt("HistoryRange", HistoryPage::RangeDay),
                                    ReadText("HistoryTarget").toStdString());
  TabSheetHistory->SetChoiceChanged([this](int range, const std::string& target) {
    WriteInt("HistoryRange", range);
    WriteText("HistoryTarget", QString::fromStdString(target));
  });
  const std::string path = History::HistoryFilePath(App::RunOptions().DataDir);
  // The page reads the file when it is first shown.
  TabSheetHistory->SetHistoryFile(path);
  m_retention = std::make_unique<History::Retention>(path, seHistoryDays->value(),
                                                     static_cast<int64_t>(std::time(nullptr)));
  RetentionStep();
}

void TFormMain::RetentionStep() {
  if (!m_retention) return;
  for (const std::string& line : m_retention->Step()) AppendLine(line);
  if (!m_retention->Done()) {
    // A pause between the steps lets a worker recording a target into the file in.
    QTimer::singleShot(kRetentionPauseMs, this, [this] { RetentionStep(); });
    return;
  }
  if (m_retention->Deleted() > 0 && TabSheetHistory->IsBuilt()) TabSheetHistory->Reload();
  m_retention.reset();
}

void TFormMain::TraceRecorded(Trace::TMTRThread& worker, const std::string& target) {
  if (!FromCurrentRun(worker)) return;
  TabSheetHistory->TraceRecorded(target);
}

}  // namespace Ui
