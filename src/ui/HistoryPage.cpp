// The page itself: its controls, the choice of target and range (kept for the next
// start), and the reading of the history that the chart and the exports work from.
#include "ui/HistoryPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <QtCharts/QChartView>
#include <ctime>
#include <filesystem>

#include "history/RunRecorder.h"

namespace Ui {
namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// A label of one line whose text, when it does not fit, is drawn shortened in the
// middle (a path keeps its start and its file name); text() and the tooltip keep it
// whole. It asks for no width of its own, so a long text never widens the window.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                          shown, foregroundRole());
  }
};

}  // namespace

QString HistoryRangeCaption(int range) {
  static const char* const captions[] = {"1 час", "24 часа", "7 дней", "30 дней", "Всё"};
  return range >= 0 && range < 5 ? Q(captions[range]) : QString();
}

HistoryPage::HistoryPage(std::shared_ptr<IDialogs> dialogs, QWidget* parent)
    : QWidget(parent), m_dialogs(std::move(dialogs)) {
  setObjectName(QStringLiteral("TabSheetHistory"));
}

HistoryPage::~HistoryPage() = default;

void HistoryPage::SetInitialChoice(int range, const std::string& target) {
  m_initialRange = range >= RangeHour && range <= RangeAll ? range : RangeDay;
  m_initialTarget = target;
}

void HistoryPage::EnsureBuilt() {
  if (m_built) return;
  m_built = true;
  BuildControls();
  Reload();
}

void HistoryPage::BuildControls() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);

  auto* bar = new QHBoxLayout;
  auto* targetLabel = new QLabel(Q("Объект:"), this);
  cbHistoryTarget = new QComboBox(this);
  cbHistoryTarget->setObjectName(QStringLiteral("cbHistoryTarget"));
  cbHistoryTarget->setMinimumContentsLength(24);
  cbHistoryTarget->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbHistoryTarget->setToolTip(Q("Объекты, которые есть в истории трассировок"));
  auto* rangeLabel = new QLabel(Q("Период:"), this);
  cbHistoryRange = new QComboBox(this);
  cbHistoryRange->setObjectName(QStringLiteral("cbHistoryRange"));
  for (int r = RangeHour; r <= RangeAll; ++r) cbHistoryRange->addItem(HistoryRangeCaption(r));
  cbHistoryRange->setCurrentIndex(m_initialRange);
  btnSavePng = new QPushButton(Q("Сохранить PNG"), this);
  btnSavePng->setObjectName(QStringLiteral("btnSavePng"));
  btnExportCsv = new QPushButton(Q("Экспорт CSV"), this);
  btnExportCsv->setObjectName(QStringLiteral("btnExportCsv"));
  bar->addWidget(targetLabel);
  bar->addWidget(cbHistoryTarget, 1);
  bar->addSpacing(8);
  bar->addWidget(rangeLabel);
  bar->addWidget(cbHistoryRange);
  bar->addStretch(0);
  bar->addWidget(btnSavePng);
  bar->addWidget(btnExportCsv);
  column->addLayout(bar);

  BuildChart();
  HistoryChartPanel = new QWidget(this);
  HistoryChartPanel->setObjectName(QStringLiteral("HistoryChartPanel"));
  // White under the legend as under the chart, in the window and in the saved picture.
  HistoryChartPanel->setAutoFillBackground(true);
  QPalette white = HistoryChartPanel->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  HistoryChartPanel->setPalette(white);
  auto* panel = new QVBoxLayout(HistoryChartPanel);
  panel->setContentsMargins(0, 0, 0, 6);
  panel->setSpacing(0);
  HistoryChartView->setParent(HistoryChartPanel);
  panel->addWidget(HistoryChartView, 1);
  BuildLegend();
  panel->addWidget(HistoryLegend);
  column->addWidget(HistoryChartPanel, 1);

  auto* bottom = new QHBoxLayout;
  LabelHistoryStatus = new ElidedLabel(this);
  LabelHistoryStatus->setObjectName(QStringLiteral("LabelHistoryStatus"));
  cbHideMyNetwork = new QCheckBox(Q("Скрыть адреса моей сети"), this);
  cbHideMyNetwork->setObjectName(QStringLiteral("cbHideMyNetwork"));
  cbHideMyNetwork->setToolTip(
      Q("В отчёте для поддержки узлы вашей сети и частные адреса\nзаменяются словом «скрыто», "
        "а ваш публичный адрес — его сетью"));
  btnSupportReport = new QPushButton(Q("Отчёт для поддержки"), this);
  btnSupportReport->setObjectName(QStringLiteral("btnSupportReport"));
  btnSupportReport->setToolTip(
      Q("Сохранить отчёт по выбранному объекту и периоду:\nстраницу HTML с графиком и "
        "текст для чата поддержки"));
  bottom->addWidget(LabelHistoryStatus, 1);
  bottom->addWidget(cbHideMyNetwork);
  bottom->addWidget(btnSupportReport);
  column->addLayout(bottom);

  // Only the user's own choices are kept: the page's changes block these signals.
  auto chosen = [this](int) {
    LoadChart();
    if (!CurrentTarget().empty()) m_initialTarget = CurrentTarget();
    if (m_choiceChanged) m_choiceChanged(cbHistoryRange->currentIndex(), CurrentTarget());
  };
  connect(cbHistoryTarget, &QComboBox::currentIndexChanged, this, chosen);
  connect(cbHistoryRange, &QComboBox::currentIndexChanged, this, chosen);
  connect(btnSavePng, &QPushButton::clicked, this, [this] { btnSavePngClick(); });
  connect(btnExportCsv, &QPushButton::clicked, this, [this] { btnExportCsvClick(); });
  connect(btnSupportReport, &QPushButton::clicked, this, [this] { btnSupportReportClick(); });
}

int64_t HistoryPage::Now() const {
  return m_now ? m_now() : static_cast<int64_t>(std::time(nullptr));
}

std::string HistoryPage::CurrentTarget() const {
  return !m_built || cbHistoryTarget->currentIndex() < 0
             ? std::string()
             : cbHistoryTarget->currentText().toStdString();
}

void HistoryPage::ShowStatus(const QString& text) {
  LabelHistoryStatus->setText(text);
  LabelHistoryStatus->setToolTip(text);
}

bool HistoryPage::OpenHistory(History::Database& db, bool quiet) {
  m_unavailable = false;
  // No history yet: the page shows an empty one and creates nothing; the worker
  // creates the file with the first target it records.
  std::error_code ec;
  if (m_path.empty() || !std::filesystem::exists(m_path, ec)) return false;
  // A folder that cannot be written still lets the history be looked at and exported.
  const History::OpenOutcome opened = db.OpenForReading(m_path);
  if (!opened.MovedAside.empty() && m_consoleLine)
    m_consoleLine(History::HistoryDamagedLine(opened.MovedAside));
  m_unavailable = !opened.Ok;
  if (!opened.Ok && !quiet) m_unavailableReason = Q(opened.Error);
  return opened.Ok;
}

void HistoryPage::Reload() {
  if (!m_built) {
    EnsureBuilt();
    return;
  }
  History::Database db;
  if (!OpenHistory(db, false)) {
    {
      const QSignalBlocker block(cbHistoryTarget);
      cbHistoryTarget->clear();
    }
    // An empty chart of the last day, as for a target without traces.
    LoadChart();
    return;
  }
  // The first reload shows the target chosen at the last start, when it is still there.
  const std::string chosen =
      cbHistoryTarget->currentIndex() < 0 ? m_initialTarget : CurrentTarget();
  const auto targets = History::ListTargets(db);
  db.Close();
  {
    const QSignalBlocker block(cbHistoryTarget);
    cbHistoryTarget->clear();
    for (const auto& t : targets) cbHistoryTarget->addItem(Q(t.Target));
    const int keep = cbHistoryTarget->findText(Q(chosen));
    cbHistoryTarget->setCurrentIndex(keep >= 0 ? keep : (targets.empty() ? -1 : 0));
  }
  LoadChart();
}

void HistoryPage::TraceRecorded(const std::string& target) {
  // A page not built yet reads the whole history when it is.
  if (!m_built) return;
  const QString text = Q(target);
  if (cbHistoryTarget->findText(text) < 0) {
    // Keep the chooser in text order, as the history lists it.
    int at = 0;
    while (at < cbHistoryTarget->count() && cbHistoryTarget->itemText(at) < text) ++at;
    const QSignalBlocker block(cbHistoryTarget);
    cbHistoryTarget->insertItem(at, text);
    if (cbHistoryTarget->currentIndex() < 0) cbHistoryTarget->setCurrentIndex(at);
  }
  if (CurrentTarget() == target) LoadChart();
}

void HistoryPage::ComputeRange(History::Database& db) {
  const int range = cbHistoryRange->currentIndex();
  static const int64_t spans[] = {kHour, kDay, 7 * kDay, 30 * kDay};
  if (range >= RangeHour && range < RangeAll) {
    m_to = Now() + 1;
    m_from = m_to - spans[range];
    return;
  }
  const auto span = History::TargetSpan(db, CurrentTarget());
  m_from = span ? span->first : Now();
  m_to = span ? span->second + 1 : Now() + 1;
}

void HistoryPage::LoadChart() {
  m_points.clear();
  const std::string target = CurrentTarget();
  History::Database db;
  if (!target.empty() && OpenHistory(db, false)) {
    ComputeRange(db);
    m_points = History::ReadChart(db, target, m_from, m_to);
  } else {
    m_to = Now() + 1;
    m_from = m_to - kDay;
  }
  Draw();
}

}  // namespace Ui
