#pragma once
// The "История" page: the recorded traces of one target over a chosen time range as
// a chart (loss at the target and the worst middle-hop loss on the left axis, the
// average delay on the right, the traces with a problem marked in their verdict's
// colour), with its PNG and CSV exports and the report for the provider's support.
//
// Every action reads the history file with one short query of its own on the GUI
// thread; the worker writes through its own connection, and the file's log lets the
// page read while it does.
//
// The class is split by concern: HistoryPage.cpp (the controls, the chosen target and
// range, reading the history), HistoryChart.cpp (the chart, its legend and the pointer's
// read-out), HistoryExport.cpp (the PNG, the CSV and the support report).
#include <QByteArray>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/Queries.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
class QPointF;
class QPoint;
class QEvent;
class QXYSeries;

namespace Ui {

class IDialogs;

class HistoryPage : public QWidget {
  Q_OBJECT

 public:
  // The items of the range chooser, in order.
  enum Range { RangeHour = 0, RangeDay, RangeWeek, RangeMonth, RangeAll };

  explicit HistoryPage(std::shared_ptr<IDialogs> dialogs, QWidget* parent = nullptr);
  ~HistoryPage() override;

  // Makes the page's controls and chart and reads the history, once: the window calls
  // it when the page is first chosen (and a reload asks for it), so that it starts
  // without them.
  void EnsureBuilt();
  bool IsBuilt() const { return m_built; }

  void SetHistoryFile(const std::string& path) { m_path = path; }
  // Seconds since the epoch; the system clock unless a test sets one.
  void SetClock(std::function<int64_t()> now) { m_now = std::move(now); }
  // The range and target to show first (a target not in the history is passed over);
  // before the page is built. The range is one of Range.
  void SetInitialChoice(int range, const std::string& target);
  // Told when the user chooses another range or target, to keep them for the next start.
  void SetChoiceChanged(std::function<void(int range, const std::string& target)> changed) {
    m_choiceChanged = std::move(changed);
  }
  // Where the page's own console lines go (the window's log).
  void SetConsoleLine(std::function<void(const std::string&)> line) {
    m_consoleLine = std::move(line);
  }

  // Reads the target list (keeping the chosen target) and draws the chosen one.
  void Reload();
  // A target has just been recorded; when it is the one shown its new point appears,
  // and a target seen for the first time joins the chooser. Nothing before the page
  // is built.
  void TraceRecorded(const std::string& target);

  // What the chart shows now.
  const std::vector<History::ChartPoint>& Points() const { return m_points; }
  std::string CurrentTarget() const;
  int64_t RangeFrom() const { return m_from; }
  int64_t RangeTo() const { return m_to; }
  // The text shown when the pointer rests on point index of the chart.
  QString HoverText(size_t index) const;
  // The point of the chart under a place of the chart view's viewport: on a mark or a
  // point of a line, or on a line between two points (the nearer of the two); none
  // elsewhere.
  std::optional<size_t> PointAt(const QPoint& onViewport) const;
  // The chart as it is drawn now, as PNG bytes.
  QByteArray ChartPng() const;

  void btnSavePngClick();
  void btnExportCsvClick();
  void btnSupportReportClick();

  // Controls, named as the program knows them (also their objectName()); null until
  // the page is built.
  QComboBox* cbHistoryTarget = nullptr;
  QComboBox* cbHistoryRange = nullptr;
  QChartView* HistoryChartView = nullptr;
  QChart* HistoryChart = nullptr;
  QLineSeries* SeriesTargetLoss = nullptr;
  QLineSeries* SeriesMiddleLoss = nullptr;
  QLineSeries* SeriesDelay = nullptr;
  // Problem marks by verdict: client, provider, further out.
  QScatterSeries* SeriesProblems[3] = {nullptr, nullptr, nullptr};
  QPushButton* btnSavePng = nullptr;
  QPushButton* btnExportCsv = nullptr;
  QPushButton* btnSupportReport = nullptr;
  QCheckBox* cbHideMyNetwork = nullptr;
  // One line: a long text (a path) is shortened in its middle, the whole in the tooltip.
  QLabel* LabelHistoryStatus = nullptr;
  // The chart with its legend below it, as the PNG and the support report show it.
  QWidget* HistoryChartPanel = nullptr;
  // The legend: one entry (a QLabel named after its series, "Legend" + the series' name)
  // per series, in two rows, every caption whole.
  QWidget* HistoryLegend = nullptr;

 private:
  void BuildControls();
  void BuildChart();
  void BuildLegend();
  bool OpenHistory(History::Database& db, bool quiet);
  void LoadChart();
  void Draw();
  void ComputeRange(History::Database& db);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void ShowPointAt(const QPoint& onViewport);
  void ShowStatus(const QString& text);
  void ReportFailure(const std::string& what, const std::string& path);
  std::string SuggestedPath(const std::string& kind, const std::string& extension) const;
  int64_t Now() const;

  std::shared_ptr<IDialogs> m_dialogs;
  std::string m_path;
  std::function<int64_t()> m_now;
  std::function<void(const std::string&)> m_consoleLine;
  std::function<void(int, const std::string&)> m_choiceChanged;
  int m_initialRange = RangeDay;
  std::string m_initialTarget;
  std::vector<History::ChartPoint> m_points;
  // Which of m_points each point of the lines and of each verdict's marks stands for.
  std::vector<size_t> m_lineIndex;
  std::vector<size_t> m_markIndex[3];
  int64_t m_from = 0;
  int64_t m_to = 0;
  bool m_built = false;
  bool m_unavailable = false;
  QString m_unavailableReason;
  QDateTimeAxis* m_axisTime = nullptr;
  QValueAxis* m_axisLoss = nullptr;
  QValueAxis* m_axisDelay = nullptr;
};

// The range captions, in the chooser's order.
QString HistoryRangeCaption(int range);

}  // namespace Ui
