#include "ui/HistoryPage.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QHelpEvent>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <initializer_list>

#include "base/ReplacingFile.h"
#include "app/RunOptions.h"
#include "base/Text.h"
#include "console/Stamps.h"
#include "history/Export.h"
#include "history/RunRecorder.h"
#include "history/SupportReport.h"
#include "ui/Dialogs.h"

namespace Ui {
namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

const QColor kTargetLossColour(0x1F, 0x77, 0xB4);
const QColor kMiddleLossColour(0x94, 0x67, 0xBD);
const QColor kDelayColour(0x2C, 0xA0, 0x2C);
// The verdicts' colours: the user's own equipment, the provider's, further out.
const QColor kVerdictColours[3] = {QColor(0xFF, 0x00, 0x00), QColor(0xFF, 0x8C, 0x00),
                                   QColor(0x99, 0x00, 0x00)};

qint64 Msecs(int64_t seconds) { return static_cast<qint64>(seconds) * 1000; }

// Where a point sits on the time axis: the middle of the traces it stands for.
qreal PointX(const History::ChartPoint& p) {
  return static_cast<qreal>(Msecs(p.FirstTime) + Msecs(p.LastTime)) / 2.0;
}

// The top of a value axis with five ticks: a little above the greatest value, and a
// step of 1, 2, 3 or 5 times a power of ten, so every tick is a whole number.
double NiceTop(double greatest) {
  const double wanted = std::max(10.0, greatest * 1.1) / 4.0;
  const double power = std::pow(10.0, std::floor(std::log10(wanted)));
  for (double factor : {1.0, 2.0, 3.0, 5.0, 10.0})
    if (factor * power >= wanted) return 4.0 * factor * power;
  return 40.0 * power;
}

QString Percent(double value) { return Q(Base::Format("%.1f %%", value)); }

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

// The picture of a legend entry: a short thick line or a mark in the series' colour.
QPixmap LegendSample(const QColor& colour, int shape) {
  const qreal ratio = qApp->devicePixelRatio();
  QPixmap picture(QSize(22, 14) * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  if (shape < 0) {
    painter.setPen(QPen(colour, 3.0));
    painter.drawLine(QPointF(2, 7), QPointF(20, 7));
  } else if (shape == QScatterSeries::MarkerShapeRectangle) {
    painter.drawRect(QRectF(7, 3, 8, 8));
  } else if (shape == QScatterSeries::MarkerShapeTriangle) {
    painter.drawPolygon(QPolygonF({QPointF(11, 2), QPointF(16, 11), QPointF(6, 11)}));
  } else {
    painter.drawEllipse(QRectF(7, 3, 8, 8));
  }
  return picture;
}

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

void HistoryPage::BuildChart() {
  HistoryChart = new QChart;
  HistoryChart->setObjectName(QStringLiteral("HistoryChart"));
  // The chart's own legend puts every entry in one row and cuts the captions short;
  // the page's legend below the chart has two rows.
  HistoryChart->legend()->hide();
  HistoryChart->setMargins(QMargins(4, 4, 4, 4));
  // Redrawing a thousand points must be quick; the chart does not move.
  HistoryChart->setAnimationOptions(QChart::NoAnimation);

  m_axisTime = new QDateTimeAxis(HistoryChart);
  m_axisTime->setTickCount(7);
  m_axisLoss = new QValueAxis(HistoryChart);
  m_axisLoss->setTitleText(Q("Потери, %"));
  m_axisLoss->setLabelFormat(QStringLiteral("%.0f"));
  m_axisLoss->setTickCount(5);
  m_axisDelay = new QValueAxis(HistoryChart);
  m_axisDelay->setTitleText(Q("Задержка, мс"));
  m_axisDelay->setLabelFormat(QStringLiteral("%.0f"));
  m_axisDelay->setTickCount(5);
  HistoryChart->addAxis(m_axisTime, Qt::AlignBottom);
  HistoryChart->addAxis(m_axisLoss, Qt::AlignLeft);
  HistoryChart->addAxis(m_axisDelay, Qt::AlignRight);

  // Solid pens only: a dashed pen over a thousand points takes ten times as long to draw.
  auto line = [this](const char* name, const char* caption, const QColor& colour, QValueAxis* axis,
                     qreal width) {
    auto* series = new QLineSeries(HistoryChart);
    series->setObjectName(QString::fromUtf8(name));
    series->setName(Q(caption));
    QPen pen(colour);
    pen.setWidthF(width);
    series->setPen(pen);
    HistoryChart->addSeries(series);
    series->attachAxis(m_axisTime);
    series->attachAxis(axis);
    return series;
  };
  // The middle-hop loss first, so the target's own loss is drawn over it where the two
  // are the same (loss that carries on from a middle hop to the target).
  SeriesMiddleLoss =
      line("SeriesMiddleLoss", "Худший узел пути", kMiddleLossColour, m_axisLoss, 1.0);
  SeriesTargetLoss =
      line("SeriesTargetLoss", "Потери до объекта", kTargetLossColour, m_axisLoss, 1.8);
  SeriesDelay = line("SeriesDelay", "Средняя задержка", kDelayColour, m_axisDelay, 1.4);

  const char* const names[3] = {"SeriesProblemsClient", "SeriesProblemsProvider",
                                "SeriesProblemsFurther"};
  const char* const captions[3] = {"Проблема у клиента", "Проблема у провайдера",
                                   "Проблема дальше провайдера"};
  const QScatterSeries::MarkerShape shapes[3] = {QScatterSeries::MarkerShapeRectangle,
                                                 QScatterSeries::MarkerShapeTriangle,
                                                 QScatterSeries::MarkerShapeCircle};
  for (int v = 0; v < 3; ++v) {
    auto* marks = new QScatterSeries(HistoryChart);
    marks->setObjectName(QString::fromUtf8(names[v]));
    marks->setName(Q(captions[v]));
    marks->setMarkerShape(shapes[v]);
    marks->setMarkerSize(8.0);
    marks->setColor(kVerdictColours[v]);
    marks->setBorderColor(kVerdictColours[v]);
    HistoryChart->addSeries(marks);
    marks->attachAxis(m_axisTime);
    marks->attachAxis(m_axisLoss);
    SeriesProblems[v] = marks;
  }

  HistoryChartView = new QChartView(HistoryChart, this);
  HistoryChartView->setObjectName(QStringLiteral("HistoryChartView"));
  HistoryChartView->setRenderHint(QPainter::Antialiasing);
  HistoryChartView->setMinimumHeight(200);
  // The pointer's place decides what the tooltip shows: the view's own tooltip
  // handling would hide it again, and the lines are too thin to hover by their shape.
  HistoryChartView->setMouseTracking(true);
  HistoryChartView->viewport()->setMouseTracking(true);
  HistoryChartView->viewport()->installEventFilter(this);
}

void HistoryPage::BuildLegend() {
  HistoryLegend = new QWidget(HistoryChartPanel);
  HistoryLegend->setObjectName(QStringLiteral("HistoryLegend"));
  auto* grid = new QGridLayout(HistoryLegend);
  grid->setContentsMargins(12, 0, 12, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(2);
  // The lines in the first row, the verdicts' marks under them.
  const struct {
    QXYSeries* Series;
    QColor Colour;
    int Shape;  // -1 for a line
  } entries[] = {
      {SeriesTargetLoss, kTargetLossColour, -1},
      {SeriesMiddleLoss, kMiddleLossColour, -1},
      {SeriesDelay, kDelayColour, -1},
      {SeriesProblems[0], kVerdictColours[0], QScatterSeries::MarkerShapeRectangle},
      {SeriesProblems[1], kVerdictColours[1], QScatterSeries::MarkerShapeTriangle},
      {SeriesProblems[2], kVerdictColours[2], QScatterSeries::MarkerShapeCircle},
  };
  for (int i = 0; i < 6; ++i) {
    auto* sample = new QLabel(HistoryLegend);
    sample->setPixmap(LegendSample(entries[i].Colour, entries[i].Shape));
    auto* caption = new QLabel(entries[i].Series->name(), HistoryLegend);
    caption->setObjectName(QStringLiteral("Legend") + entries[i].Series->objectName());
    grid->addWidget(sample, i / 3, 2 * (i % 3));
    grid->addWidget(caption, i / 3, 2 * (i % 3) + 1);
  }
  for (int c = 0; c < 3; ++c) grid->setColumnStretch(2 * c + 1, 1);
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
  const std::string chosen = cbHistoryTarget->currentIndex() < 0 ? m_initialTarget : CurrentTarget();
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

void HistoryPage::Draw() {
  QList<QPointF> targetLoss, middleLoss, delay;
  QList<QPointF> problems[3];
  double maxLoss = 0, maxDelay = 0;
  int64_t traces = 0, withProblems = 0;
  for (const auto& p : m_points) {
    traces += p.Traces;
    withProblems += p.Problems;
    const qreal x = PointX(p);
    if (p.HasValues) {
      targetLoss.append(QPointF(x, p.TargetLoss));
      middleLoss.append(QPointF(x, p.WorstMiddleLoss));
      delay.append(QPointF(x, p.TargetAvg));
      maxLoss = std::max({maxLoss, p.PeakLoss});
      maxDelay = std::max(maxDelay, p.TargetAvg);
    }
    if (p.FurthestVerdict != History::Verdict::None)
      problems[static_cast<int>(p.FurthestVerdict) - 1].append(QPointF(x, p.PeakLoss));
  }
  m_lineIndex.clear();
  for (auto& marks : m_markIndex) marks.clear();
  for (size_t i = 0; i < m_points.size(); ++i) {
    if (m_points[i].HasValues) m_lineIndex.push_back(i);
    if (m_points[i].FurthestVerdict != History::Verdict::None)
      m_markIndex[static_cast<int>(m_points[i].FurthestVerdict) - 1].push_back(i);
  }
  SeriesTargetLoss->replace(targetLoss);
  SeriesMiddleLoss->replace(middleLoss);
  SeriesDelay->replace(delay);
  for (int v = 0; v < 3; ++v) SeriesProblems[v]->replace(problems[v]);

  const int range = cbHistoryRange->currentIndex();
  const bool shortRange = range == RangeHour || range == RangeDay;
  m_axisTime->setFormat(shortRange ? QStringLiteral("HH:mm") : QStringLiteral("dd.MM HH:mm"));
  m_axisTime->setRange(QDateTime::fromMSecsSinceEpoch(Msecs(m_from)),
                       QDateTime::fromMSecsSinceEpoch(Msecs(m_to)));
  // Whole numbers at every tick: the top is a multiple of the four steps.
  m_axisLoss->setRange(0, NiceTop(maxLoss));
  m_axisDelay->setRange(0, NiceTop(maxDelay));
  HistoryChart->setTitle(cbHistoryTarget->currentIndex() < 0
                             ? QString()
                             : cbHistoryTarget->currentText() + QStringLiteral(" — ") +
                                   cbHistoryRange->currentText());

  // Nothing to save or report on before the history holds a target.
  const bool chosen = cbHistoryTarget->currentIndex() >= 0;
  for (QWidget* w : std::initializer_list<QWidget*>{btnSavePng, btnExportCsv, btnSupportReport,
                                                    cbHideMyNetwork})
    w->setEnabled(chosen);

  if (m_unavailable) {
    ShowStatus(Q("История недоступна: ") + m_unavailableReason);
  } else if (cbHistoryTarget->count() == 0) {
    ShowStatus(Q("История пуста: она пополняется после трассировки каждого объекта."));
  } else if (traces == 0) {
    ShowStatus(Q("За выбранный период трассировок этого объекта нет."));
  } else {
    ShowStatus(Q(Base::Format("Трассировок: %lld, из них с проблемами: %lld; точек на графике: %zu",
                             static_cast<long long>(traces), static_cast<long long>(withProblems),
                             m_points.size())));
  }
}

QString HistoryPage::HoverText(size_t index) const {
  if (index >= m_points.size()) return {};
  const auto& p = m_points[index];
  QStringList lines;
  QString when = Q(History::LocalStamp(p.FirstTime));
  if (p.LastTime != p.FirstTime) when += QStringLiteral(" – ") + Q(History::LocalStamp(p.LastTime));
  lines << when;
  if (p.Traces > 1) lines << Q(Base::Format("Трассировок: %lld", static_cast<long long>(p.Traces)));
  if (p.HasValues) {
    lines << Q("Потери до объекта: ") + Percent(p.TargetLoss);
    lines << Q("Худшие потери на промежуточном узле: ") + Percent(p.WorstMiddleLoss);
    lines << Q("Средняя задержка: ") + Q(Base::Format("%.1f мс", p.TargetAvg));
  } else {
    lines << Q("Отчёт mtr не прочитан");
  }
  QString verdict = Q("Вердикт: ") + Q(History::VerdictWords(p.FurthestVerdict));
  if (p.Traces > 1 && p.Problems > 0)
    verdict += Q(Base::Format(" (%lld из %lld)", static_cast<long long>(p.Problems),
                             static_cast<long long>(p.Traces)));
  lines << verdict;
  return lines.join(QLatin1Char('\n'));
}

std::optional<size_t> HistoryPage::PointAt(const QPoint& onViewport) const {
  if (!m_built || m_points.empty()) return std::nullopt;
  // Pixels from a point, and from a line, that still count as on it.
  constexpr qreal kNearPoint = 8.0;
  constexpr qreal kNearLine = 5.0;
  const QPointF pointer(onViewport);
  auto place = [this](QXYSeries* series, const QPointF& value) {
    const QPointF inChart = HistoryChart->mapToPosition(value, series);
    return QPointF(HistoryChartView->mapFromScene(HistoryChart->mapToScene(inChart)));
  };
  std::optional<size_t> best;
  qreal bestDistance = 0;
  auto consider = [&](size_t index, qreal distance, qreal limit) {
    if (distance <= limit && (!best || distance < bestDistance)) {
      best = index;
      bestDistance = distance;
    }
  };
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < SeriesProblems[v]->count(); ++i)
      consider(m_markIndex[v][static_cast<size_t>(i)],
               QLineF(pointer, place(SeriesProblems[v], SeriesProblems[v]->at(i))).length(),
               kNearPoint);
  for (QLineSeries* line : {SeriesTargetLoss, SeriesMiddleLoss, SeriesDelay}) {
    const int count = line->count();
    QPointF previous;
    for (int i = 0; i < count; ++i) {
      const QPointF here = place(line, line->at(i));
      consider(m_lineIndex[static_cast<size_t>(i)], QLineF(pointer, here).length(), kNearPoint);
      if (i > 0) {
        // The distance to the segment from the previous point, and which end is nearer.
        const QPointF d = here - previous;
        const qreal length2 = QPointF::dotProduct(d, d);
        const qreal t = length2 > 0
                            ? std::clamp(QPointF::dotProduct(pointer - previous, d) / length2, 0.0, 1.0)
                            : 0.0;
        const qreal distance = QLineF(pointer, previous + t * d).length();
        // A point itself wins over the line beside it.
        consider(m_lineIndex[static_cast<size_t>(t < 0.5 ? i - 1 : i)], distance + 0.5, kNearLine);
      }
      previous = here;
    }
  }
  return best;
}

void HistoryPage::ShowPointAt(const QPoint& onViewport) {
  const auto index = PointAt(onViewport);
  QWidget* viewport = HistoryChartView->viewport();
  if (!index) {
    if (QToolTip::isVisible()) QToolTip::hideText();
    return;
  }
  QToolTip::showText(viewport->mapToGlobal(onViewport), HoverText(*index), viewport);
}

bool HistoryPage::eventFilter(QObject* watched, QEvent* event) {
  if (m_built && watched == HistoryChartView->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      ShowPointAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (event->type() == QEvent::ToolTip) {
      ShowPointAt(static_cast<QHelpEvent*>(event)->pos());
      return true;
    } else if (event->type() == QEvent::Leave) {
      QToolTip::hideText();
    }
  }
  return QWidget::eventFilter(watched, event);
}

QByteArray HistoryPage::ChartPng() const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  HistoryChartPanel->grab().save(&buffer, "PNG");
  return bytes;
}

std::string HistoryPage::SuggestedPath(const std::string& kind,
                                       const std::string& extension) const {
  const std::string date = Console::DateStamp(Console::LocalTime(static_cast<std::time_t>(Now())));
  return QDir::homePath().toStdString() + "/" + kind + " " +
         History::FileNamePart(CurrentTarget()) + " " + date + extension;
}

void HistoryPage::ReportFailure(const std::string& what, const std::string& path) {
  ShowStatus(Q("Не удалось записать ") + Q(what) + QStringLiteral(" ") + Q(path));
  if (m_consoleLine)
    m_consoleLine("<span style=\"color:#FF0000;\">Не удалось записать " + what + "</span> " + path);
}

void HistoryPage::btnSavePngClick() {
  const std::string path = m_dialogs->AskSaveFileName(
      this, "Сохранить график", SuggestedPath("История", ".png"), "Изображения PNG (*.png)");
  if (path.empty()) return;
  const QByteArray png = ChartPng();
  if (png.isEmpty() ||
      !Base::ReplaceFileContent(
          path, std::string_view(png.constData(), static_cast<size_t>(png.size())))) {
    ReportFailure("график", path);
    return;
  }
  ShowStatus(Q("График сохранён: ") + Q(path));
}

void HistoryPage::btnExportCsvClick() {
  const std::string target = CurrentTarget();
  if (target.empty()) return;
  const std::string path = m_dialogs->AskSaveFileName(
      this, "Экспорт CSV", SuggestedPath("История", ".csv"), "Таблицы CSV (*.csv)");
  if (path.empty()) return;
  History::Database db;
  if (!OpenHistory(db, false)) return;
  const std::string csv = History::TracesCsv(History::ReadTraces(db, target, m_from, m_to));
  db.Close();
  if (!Base::ReplaceFileContent(path, csv)) {
    ReportFailure("файл CSV", path);
    return;
  }
  ShowStatus(Q("Трассировки выбранного периода сохранены: ") + Q(path));
}

void HistoryPage::btnSupportReportClick() {
  const std::string target = CurrentTarget();
  if (target.empty()) return;
  const int64_t made = Now();
  History::SupportReportRequest request;
  request.Target = target;
  request.From = m_from;
  request.To = m_to;
  request.Made = made;
  request.AppVersion = App::RunOptions().AppVersion;
  request.HideMyNetwork = cbHideMyNetwork->isChecked();
  // Read first: whether the target itself is hidden decides the name offered.
  History::SupportReportData data;
  {
    History::Database db;
    if (!OpenHistory(db, false)) return;
    data = History::ReadSupportReport(db, request);
  }
  const std::string path = m_dialogs->AskSaveFileName(
      this, "Отчёт для поддержки",
      QDir::homePath().toStdString() + "/" +
          History::SupportReportBaseName(data.Request.Target, made) + ".html",
      "Страницы HTML (*.html)");
  if (path.empty()) return;
  QByteArray png;
  if (data.Request.Target != target) {
    // The chart's title names the target too.
    const QString title = HistoryChart->title();
    HistoryChart->setTitle(Q(data.Request.Target) + QStringLiteral(" — ") +
                           cbHistoryRange->currentText());
    png = ChartPng();
    HistoryChart->setTitle(title);
  } else {
    png = ChartPng();
  }
  data.Request.ChartPng.assign(png.constData(), static_cast<size_t>(png.size()));
  const History::SupportReportFiles files = History::RenderSupportReport(data);
  const std::string failed = History::WriteSupportReport(files, path);
  if (!failed.empty()) {
    ReportFailure("отчёт для поддержки", failed);
    return;
  }
  const std::string htmlPath = History::HtmlPathFor(path);
  ShowStatus(Q("Отчёт для поддержки сохранён: ") + Q(htmlPath) + Q(" и ") +
             Q(History::TextPathFor(htmlPath)));
}

}  // namespace Ui
