// The chart: its series and axes, the legend below it, what it draws from the points
// read, and the read-out of the point under the pointer.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolTip>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "base/Text.h"
#include "history/Export.h"
#include "ui/HistoryPage.h"

namespace Ui {
namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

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
  for (QWidget* w :
       std::initializer_list<QWidget*>{btnSavePng, btnExportCsv, btnSupportReport, cbHideMyNetwork})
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
        const qreal t =
            length2 > 0 ? std::clamp(QPointF::dotProduct(pointer - previous, d) / length2, 0.0, 1.0)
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

}  // namespace Ui
