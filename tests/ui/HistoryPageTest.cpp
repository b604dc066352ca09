// The "История" page under the offscreen platform, on a real history file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolTip>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QXYSeries>
#include <filesystem>
#include <string>
#include <vector>

#include "history/Database.h"
#include "history/Export.h"
#include "history/HistoryTestSupport.h"
#include "history/RunRecorder.h"
#include "support/TempDir.h"
#include "ui/Dialogs.h"
#include "ui/HistoryPage.h"
#include "ui/TestApplication.h"

namespace {

using History::Verdict;
using HistoryTest::MakeRun;
using HistoryTest::MakeTrace;
namespace fs = std::filesystem;

using HistoryTest::kDay;
using HistoryTest::kHour;
using HistoryTest::kMinute;
// A moment on whole hours, so the rollup's half-hour grid is known.
constexpr int64_t kNow = 1716206400;  // 2024-05-20 12:00:00 UTC

// Answers the save question with a path the test chose and counts the questions.
class SaveDialogs : public Ui::IDialogs {
 public:
  // Every dialog except the save question does nothing: yes/no questions are answered no, so a
  // handler that reaches for a box never blocks the offscreen run.
  bool AskYesNo(QWidget*, const std::string&, const std::string&) override { return false; }
  void ShowError(QWidget*, const std::string&, const std::string&) override {}
  void ShowHelp(QWidget*, const std::string&) override {}
  void WaitBeforeExit(int) override {}
  void ExitProcess(int) override {}
  // Records each question as caption, suggested name and filter joined by '|', so one string can
  // be searched for the target or the '(*.png)' filter. It then returns Answer; an empty Answer is
  // how the tests cancel.
  std::string AskSaveFileName(QWidget*, const std::string& caption, const std::string& suggested,
                              const std::string& filter) override {
    Asked.push_back(caption + "|" + suggested + "|" + filter);
    return Answer;
  }
  std::string Answer;
  std::vector<std::string> Asked;
};

// game.example: four traces in the last hour (15 minutes apart, the third one a
// problem further out), one an hour ten minutes past each hour from 2 to 23 hours ago
// (at 3 hours a provider problem, at 5 hours a report that could not be read), one a
// day from 2 to 6 days ago (at 4 days a client problem), two at 10 and 20 days, one at
// 45 days. other.example: three traces.
class HistoryPageTest : public ::testing::Test {
 protected:
  // Builds a fresh history file in a temporary folder before every test: 34 traces for
  // game.example plus 3 for other.example. It then points a new page at that file with a fixed
  // clock and a captured console.
  void SetUp() override {
    UiTest::EnsureApp();
    path = History::HistoryFilePath(dir.Dir());
    History::RunRecorder recorder(path);
    auto record = [&](History::TraceRecord t) {
      // Every trace is recorded under one run dated 50 days back; an empty result from Record is
      // success here, and anything else stops the set-up.
      ASSERT_TRUE(recorder.Record(MakeRun(kNow - 50 * kDay), t).empty());
    };
    for (int i = 0; i < 4; ++i) {
      // Times are 50, 35, 20 and 5 minutes before kNow, with delay 30 + i. Only i == 2 gets target
      // loss 8 and middle loss 12, so its delay is 32.
      auto t = MakeTrace(kNow - (50 - 15 * i) * kMinute, "game.example", 6, i == 2 ? 8 : 0, 30 + i,
                         i == 2 ? 12 : 0);
      if (i == 2) t.TraceVerdict = Verdict::Further;
      record(t);
    }
    for (int h = 2; h <= 23; ++h) {
      // 22 traces, at 2h10 through 23h10 back, each in its own hour and all inside the last day.
      // The h == 5 one gets 0 in place of 6: the unread report, with no figures on the chart.
      auto t = MakeTrace(kNow - h * kHour - 10 * kMinute, "game.example", h == 5 ? 0 : 6, 0, 40);
      if (h == 3) t.TraceVerdict = Verdict::Provider;
      record(t);
    }
    for (int d = 2; d <= 6; ++d) {
      // Five traces, 2 to 6 days and 30 minutes back, fall in the week but outside the day; the
      // one at 4 days has target loss 100 and the client verdict.
      auto t = MakeTrace(kNow - d * kDay - 30 * kMinute, "game.example", 6, d == 4 ? 100 : 0, 50);
      if (d == 4) t.TraceVerdict = Verdict::Client;
      record(t);
    }
    // The traces at 10 and 20 days reach only the month and whole ranges; the one at 45 days
    // reaches only the whole range, where it is the first point.
    for (int d : {10, 20, 45}) record(MakeTrace(kNow - d * kDay, "game.example"));
    // other.example gets three plain traces, so the second chooser entry has points but no problem
    // marks.
    for (int i = 1; i <= 3; ++i) record(MakeTrace(kNow - i * kHour, "other.example"));

    dialogs = std::make_shared<SaveDialogs>();
    page = std::make_unique<Ui::HistoryPage>(dialogs);
    page->SetHistoryFile(path);
    // The clock reads the fixture's now field, so a test can move time forward before a live
    // update without rebuilding the page.
    page->SetClock([this] { return now; });
    // Console lines are collected; the tests expect none after successful saves and exactly one
    // per failed write.
    page->SetConsoleLine([this](const std::string& line) { console.push_back(line); });
    page->resize(900, 500);
    // Reload comes last, so the first load already uses the file, the fixed clock and the console.
    page->Reload();
  }

  // Problem marks of one verdict: index 0 is client, 1 is provider and 2 is further, as the range
  // cases below confirm.
  int Marks(int verdict) const { return page->SeriesProblems[verdict]->count(); }
  std::string Status() const { return page->LabelHistoryStatus->text().toStdString(); }

  TestSupport::TempDir dir;
  std::string path;
  int64_t now = kNow;
  std::shared_ptr<SaveDialogs> dialogs;
  std::unique_ptr<Ui::HistoryPage> page;
  std::vector<std::string> console;
};

TEST_F(HistoryPageTest, ChoosersHoldTheHistorysTargetsAndTheFiveRanges) {
  ASSERT_EQ(page->cbHistoryTarget->count(), 2);
  EXPECT_EQ(page->cbHistoryTarget->itemText(0).toStdString(), "game.example");
  EXPECT_EQ(page->cbHistoryTarget->itemText(1).toStdString(), "other.example");
  // The first chooser entry becomes the current target, and the day range is preselected.
  EXPECT_EQ(page->CurrentTarget(), "game.example");
  const char* const ranges[] = {"1 час", "24 часа", "7 дней", "30 дней", "Всё"};
  ASSERT_EQ(page->cbHistoryRange->count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(page->cbHistoryRange->itemText(i).toStdString(), ranges[i]);
  EXPECT_EQ(page->cbHistoryRange->currentIndex(), Ui::HistoryPage::RangeDay);
  EXPECT_EQ(page->btnSavePng->text().toStdString(), "Сохранить PNG");
  EXPECT_EQ(page->btnExportCsv->text().toStdString(), "Экспорт CSV");
}

TEST_F(HistoryPageTest, EachRangeGivesItsPointsAndProblemMarks) {
  struct Case {
    int range;
    int points;      // points of the range
    int linePoints;  // points with figures (the unread report has none)
    int client, provider, further;
    int traces;
  };
  // Day: 4 last-hour traces plus 22 hourly ones give 26, but only 25 line points, since the unread
  // report has none. Week adds the five daily traces (31) and the client mark. Month adds 2 more
  // traces (33), folded into 31 points.
  const Case cases[] = {
      {Ui::HistoryPage::RangeHour, 4, 4, 0, 0, 1, 4},
      {Ui::HistoryPage::RangeDay, 26, 25, 0, 1, 1, 26},
      {Ui::HistoryPage::RangeWeek, 31, 30, 1, 1, 1, 31},
      // Half-hour rollup, hour-wide points on a grid at half past: the last hour's four
      // traces make two points.
      {Ui::HistoryPage::RangeMonth, 31, 30, 1, 1, 1, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(page->cbHistoryRange->itemText(c.range).toStdString());
    page->cbHistoryRange->setCurrentIndex(c.range);
    // A point can hold several traces, so the status line is checked against the sum of Traces,
    // not against the number of points.
    EXPECT_EQ(static_cast<int>(page->Points().size()), c.points);
    EXPECT_EQ(page->SeriesTargetLoss->count(), c.linePoints);
    EXPECT_EQ(page->SeriesMiddleLoss->count(), c.linePoints);
    EXPECT_EQ(page->SeriesDelay->count(), c.linePoints);
    EXPECT_EQ(Marks(0), c.client);
    EXPECT_EQ(Marks(1), c.provider);
    EXPECT_EQ(Marks(2), c.further);
    int64_t traces = 0;
    for (const auto& p : page->Points()) traces += p.Traces;
    EXPECT_EQ(traces, c.traces);
    EXPECT_NE(Status().find("Трассировок: " + std::to_string(c.traces)), std::string::npos)
        << Status();
    // Each fixed-length range ends one second past the clock's now, that is, kNow + 1.
    EXPECT_EQ(page->RangeTo(), kNow + 1);
  }

  page->cbHistoryRange->setCurrentIndex(Ui::HistoryPage::RangeAll);
  // The whole range instead runs from the oldest trace, 45 days back, to one second past the
  // newest one, 5 minutes back; it does not run to the clock.
  EXPECT_EQ(page->RangeFrom(), kNow - 45 * kDay);
  EXPECT_EQ(page->RangeTo(), kNow - 5 * kMinute + 1);
  int64_t traces = 0;
  for (const auto& p : page->Points()) traces += p.Traces;
  // All 34 game.example traces are counted, while the point count stays at most 1000.
  EXPECT_EQ(traces, 34);
  EXPECT_LE(page->Points().size(), 1000u);
  EXPECT_EQ(page->Points().front().FirstTime, kNow - 45 * kDay);

  // Changing the target reloads the points at once: other.example shows its three traces and no
  // marks.
  page->cbHistoryTarget->setCurrentIndex(1);
  EXPECT_EQ(page->CurrentTarget(), "other.example");
  EXPECT_EQ(page->Points().size(), 3u);
  EXPECT_EQ(Marks(0) + Marks(1) + Marks(2), 0);
}

TEST_F(HistoryPageTest, SeriesSitWhereTheTracesAreAndMarksWearTheirVerdict) {
  page->cbHistoryRange->setCurrentIndex(Ui::HistoryPage::RangeHour);
  ASSERT_EQ(page->SeriesTargetLoss->count(), 4);
  const QPointF third = page->SeriesTargetLoss->at(2);
  // Chart x values are epoch milliseconds, so the third last-hour trace, at kNow - 20 minutes,
  // sits at (kNow - 1200) * 1000.
  EXPECT_DOUBLE_EQ(third.x(), static_cast<double>(kNow - 20 * kMinute) * 1000.0);
  EXPECT_DOUBLE_EQ(third.y(), 8.0);
  EXPECT_DOUBLE_EQ(page->SeriesMiddleLoss->at(2).y(), 12.0);
  EXPECT_DOUBLE_EQ(page->SeriesDelay->at(2).y(), 32.0);
  ASSERT_EQ(Marks(2), 1);
  EXPECT_DOUBLE_EQ(page->SeriesProblems[2]->at(0).x(), third.x());
  EXPECT_DOUBLE_EQ(page->SeriesProblems[2]->at(0).y(), 12.0) << "at the worse of the two losses";
  // Each verdict's mark series keeps its own fixed colour, checked here by exact RGB.
  EXPECT_EQ(page->SeriesProblems[0]->color(), QColor(0xFF, 0x00, 0x00));
  EXPECT_EQ(page->SeriesProblems[1]->color(), QColor(0xFF, 0x8C, 0x00));
  EXPECT_EQ(page->SeriesProblems[2]->color(), QColor(0x99, 0x00, 0x00));

  // HoverText takes a point index within the current range. The third point's text holds its local
  // time, both losses and its delay with one decimal, and its verdict.
  const std::string hover = page->HoverText(2).toStdString();
  EXPECT_NE(hover.find(History::LocalStamp(kNow - 20 * kMinute)), std::string::npos) << hover;
  EXPECT_NE(hover.find("Потери до объекта: 8.0 %"), std::string::npos) << hover;
  EXPECT_NE(hover.find("Худшие потери на промежуточном узле: 12.0 %"), std::string::npos) << hover;
  EXPECT_NE(hover.find("Средняя задержка: 32.0 мс"), std::string::npos) << hover;
  EXPECT_NE(hover.find("Вердикт: проблема за пределами сети провайдера"), std::string::npos)
      << hover;
  EXPECT_NE(page->HoverText(0).toStdString().find("Вердикт: проблем нет"), std::string::npos);
  // An index past the last point gives an empty text instead of failing.
  EXPECT_TRUE(page->HoverText(99).isEmpty());
}

TEST_F(HistoryPageTest, PointerRestingOnAMarkShowsItsHoverText) {
  page->cbHistoryRange->setCurrentIndex(Ui::HistoryPage::RangeHour);
  page->show();
  page->activateWindow();
  // Showing the page and pumping events for up to 20 x 10 ms lets the chart get its size before
  // chart values are mapped to pixels.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(page->isVisible());
  ASSERT_EQ(Marks(2), 1);
  // The mark's value is mapped to chart position, then to the scene, then to viewport pixels,
  // which is where mouse events are delivered.
  const QPointF at =
      page->HistoryChart->mapToPosition(page->SeriesProblems[2]->at(0), page->SeriesProblems[2]);
  const QPoint onView = page->HistoryChartView->mapFromScene(page->HistoryChart->mapToScene(at));
  QWidget* viewport = page->HistoryChartView->viewport();
  // The pointer first passes far off and one pixel beside the mark, then lands exactly on it, so
  // the page sees an approach rather than a single jump.
  for (const QPoint& p : {onView + QPoint(40, 40), onView + QPoint(1, 0), onView}) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), viewport->mapToGlobal(QPointF(p)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
  }
  // The shown tooltip must equal the hover text of point 2, the only further mark.
  EXPECT_EQ(QToolTip::text().toStdString(), page->HoverText(2).toStdString());
}

TEST_F(HistoryPageTest, PointerOnALineOrAPointShowsTheTimeAndTheValues) {
  page->cbHistoryRange->setCurrentIndex(Ui::HistoryPage::RangeHour);
  page->show();
  page->activateWindow();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QWidget* viewport = page->HistoryChartView->viewport();
  auto onView = [&](QXYSeries* series, const QPointF& value) {
    const QPointF at = page->HistoryChart->mapToPosition(value, series);
    return page->HistoryChartView->mapFromScene(page->HistoryChart->mapToScene(at));
  };
  auto move = [&](const QPoint& p) {
    QMouseEvent event(QEvent::MouseMove, QPointF(p), viewport->mapToGlobal(QPointF(p)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
  };
  // Sends the ToolTip help event that a resting pointer raises, right after the move to the same
  // spot.
  auto rest = [&](const QPoint& p) {
    QHelpEvent event(QEvent::ToolTip, p, viewport->mapToGlobal(p));
    QCoreApplication::sendEvent(viewport, &event);
  };
  ASSERT_EQ(page->SeriesDelay->count(), 4);
  const QPoint first = onView(page->SeriesDelay, page->SeriesDelay->at(0));
  const QPoint second = onView(page->SeriesDelay, page->SeriesDelay->at(1));
  const QPoint third = onView(page->SeriesTargetLoss, page->SeriesTargetLoss->at(2));
  // Index is the point PointAt should pick. A spot between two delay points goes to the nearer
  // one, so a quarter of the way along gives 0 and three quarters gives 1; 60 pixels above the
  // first point is near no line.
  const struct {
    const char* What;
    QPoint At;
    int Index;  // -1: nothing
  } cases[] = {
      {"far from every line", first + QPoint(0, -60), -1},
      {"a point of the delay line", first, 0},
      {"beside it", first + QPoint(3, -3), 0},
      {"a quarter along the delay line", first + (second - first) / 4, 0},
      {"three quarters along it", first + (second - first) * 3 / 4, 1},
      {"a point of the target's loss", third, 2},
  };
  // No tooltip of an earlier test is left (a hidden one goes after a moment).
  QToolTip::hideText();
  // The wait is capped at about two seconds; the assert then keeps the cases from reading a stale
  // tooltip.
  for (int i = 0; i < 200 && QToolTip::isVisible(); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_FALSE(QToolTip::isVisible());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // PointAt and the tooltip are checked at the same spot, so the two must agree.
    const auto index = page->PointAt(c.At);
    if (c.Index < 0) {
      EXPECT_FALSE(index.has_value());
    } else {
      ASSERT_TRUE(index.has_value());
      EXPECT_EQ(*index, static_cast<size_t>(c.Index));
    }
    // The pointer moves there, then rests: the tooltip shows what is there and stays.
    move(c.At);
    rest(c.At);
    // Away from every line no tooltip may appear; elsewhere the text must be exactly the hover
    // text of the chosen point.
    if (c.Index < 0)
      EXPECT_FALSE(QToolTip::isVisible());
    else
      EXPECT_EQ(QToolTip::text(), page->HoverText(static_cast<size_t>(c.Index)));
  }
  // Point 0 is the trace 50 minutes back, with delay 30 (30 + i for i = 0).
  const std::string text = page->HoverText(0).toStdString();
  EXPECT_NE(text.find(History::LocalStamp(kNow - 50 * kMinute)), std::string::npos) << text;
  EXPECT_NE(text.find("Средняя задержка: 30.0 мс"), std::string::npos) << text;
}

TEST_F(HistoryPageTest, LiveUpdateAddsThePointOfTheTargetJustRecorded) {
  page->cbHistoryRange->setCurrentIndex(Ui::HistoryPage::RangeHour);
  ASSERT_EQ(page->Points().size(), 4u);
  {
    History::RunRecorder recorder(path);
    ASSERT_TRUE(recorder.Record(MakeRun(kNow), MakeTrace(kNow + kMinute, "game.example", 6, 2, 35))
                    .empty());
    ASSERT_TRUE(recorder.Record(MakeRun(kNow), MakeTrace(kNow + kMinute, "new.example")).empty());
  }
  // The new traces lie one minute past kNow. Moving the clock two minutes past kNow makes the hour
  // range end at kNow + 121 s, so they fall inside it.
  now = kNow + 2 * kMinute;
  // TraceRecorded for the shown target appends its point: 4 becomes 5, the last one at kNow + 1
  // minute with target loss 2.
  page->TraceRecorded("game.example");
  ASSERT_EQ(page->Points().size(), 5u);
  EXPECT_EQ(page->Points().back().FirstTime, kNow + kMinute);
  EXPECT_EQ(page->SeriesTargetLoss->count(), 5);
  EXPECT_DOUBLE_EQ(page->SeriesTargetLoss->at(4).y(), 2.0);

  // A target seen for the first time joins the chooser; the chart stays on its target.
  page->TraceRecorded("new.example");
  ASSERT_EQ(page->cbHistoryTarget->count(), 3);
  // The new name lands between game.example and other.example, while the chosen target stays put
  // and its points are unchanged.
  EXPECT_EQ(page->cbHistoryTarget->itemText(1).toStdString(), "new.example");
  EXPECT_EQ(page->CurrentTarget(), "game.example");
  EXPECT_EQ(page->Points().size(), 5u);
}

TEST_F(HistoryPageTest, FirstTraceOfAnEmptyHistoryIsShownAtOnce) {
  TestSupport::TempDir empty;
  Ui::HistoryPage fresh(dialogs);
  fresh.SetHistoryFile(History::HistoryFilePath(empty.Dir()));
  fresh.SetClock([] { return kNow; });
  fresh.Reload();
  // An empty history leaves the chooser empty, and the status says the history is empty.
  EXPECT_EQ(fresh.cbHistoryTarget->count(), 0);
  EXPECT_NE(fresh.LabelHistoryStatus->text().toStdString().find("История пуста"),
            std::string::npos);
  // Nothing to save or report on yet: the buttons say so by being disabled, and the
  // empty chart spans the last day.
  const std::vector<QWidget*> actions = {fresh.btnSavePng, fresh.btnExportCsv,
                                         fresh.btnSupportReport, fresh.cbHideMyNetwork};
  for (QWidget* w : actions) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_EQ(fresh.RangeFrom(), kNow + 1 - kDay);
  EXPECT_EQ(fresh.RangeTo(), kNow + 1);
  {
    History::RunRecorder recorder(History::HistoryFilePath(empty.Dir()));
    ASSERT_TRUE(recorder.Record(MakeRun(kNow), MakeTrace(kNow - 30, "a.example")).empty());
  }
  // One TraceRecorded on the empty page selects the new target, shows its single point and enables
  // all four actions.
  fresh.TraceRecorded("a.example");
  EXPECT_EQ(fresh.CurrentTarget(), "a.example");
  EXPECT_EQ(fresh.Points().size(), 1u);
  for (QWidget* w : actions) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(HistoryPageTest, PngAndCsvGoWhereTheUserSaysAndWhole) {
  page->cbHistoryRange->setCurrentIndex(Ui::HistoryPage::RangeDay);
  // Dir() is joined to the name directly and read back through Path() /, so it ends with a
  // separator.
  dialogs->Answer = dir.Dir() + "chart.png";
  page->btnSavePngClick();
  // Each save asks exactly one question, naming the target and offering the PNG filter.
  ASSERT_EQ(dialogs->Asked.size(), 1u);
  EXPECT_NE(dialogs->Asked[0].find("game.example"), std::string::npos) << dialogs->Asked[0];
  EXPECT_NE(dialogs->Asked[0].find("(*.png)"), std::string::npos) << dialogs->Asked[0];
  const std::string png = TestSupport::ReadFile(dir.Path() / "chart.png");
  ASSERT_GT(png.size(), 1000u);
  // The file must exceed 1000 bytes and start with the eight-byte PNG signature.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The saved-file line is one line, whole in its tooltip.
  EXPECT_EQ(Status(), "График сохранён: " + dir.Dir() + "chart.png");
  EXPECT_EQ(page->LabelHistoryStatus->toolTip(), page->LabelHistoryStatus->text());
  EXPECT_FALSE(page->LabelHistoryStatus->wordWrap());

  dialogs->Answer = dir.Dir() + "traces.csv";
  page->btnExportCsvClick();
  const std::string csv = TestSupport::ReadFile(dir.Path() / "traces.csv");
  size_t rows = 0;
  // Rows are counted by their CRLF endings: one header plus 26 rows for the day range, so the
  // export follows the chosen range.
  for (size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) ++rows;
  EXPECT_EQ(rows, 1u + 26u) << csv;
  // rfind at position 0 is a starts-with test: the file opens with a UTF-8 byte order mark and
  // then the header columns.
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBFВремя,Объект,Адрес объекта,Вердикт,Отчёт провайдеру,", 0), 0u);
  // The provider trace from 3 hours back appears as a whole row, with its figures written to two
  // decimals.
  EXPECT_NE(csv.find(",game.example,game.example.dest,проблема в оборудовании провайдера,"
                     "не требовался,0.00,40.00,0.00\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(",проблема за пределами сети провайдера,"), std::string::npos);
  // Successful saves write no console line.
  EXPECT_TRUE(console.empty());

  // Cancelled: nothing is written.
  dialogs->Answer.clear();
  page->btnExportCsvClick();
  page->btnSavePngClick();
  EXPECT_FALSE(fs::exists(dir.Path() / "cancelled"));

  // A place that cannot be written: the page and one console line say so.
  dialogs->Answer = dir.Dir() + "missing/traces.csv";
  // The missing folder is not created. The failure shows on the page and goes once to the console
  // with the full path.
  page->btnExportCsvClick();
  EXPECT_NE(Status().find("Не удалось записать"), std::string::npos) << Status();
  ASSERT_EQ(console.size(), 1u);
  EXPECT_NE(console[0].find(dir.Dir() + "missing/traces.csv"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.Path() / "missing"));
}

TEST_F(HistoryPageTest, SupportReportIsWrittenForTheChosenTargetAndRange) {
  EXPECT_EQ(page->btnSupportReport->text().toStdString(), "Отчёт для поддержки");
  EXPECT_EQ(page->cbHideMyNetwork->text().toStdString(), "Скрыть адреса моей сети");
  EXPECT_FALSE(page->cbHideMyNetwork->isChecked());
  page->cbHistoryRange->setCurrentIndex(Ui::HistoryPage::RangeDay);
  dialogs->Answer = dir.Dir() + "report.html";
  page->btnSupportReportClick();
  // The suggested name joins the report caption, the target and the first ten characters of kNow's
  // local stamp.
  ASSERT_EQ(dialogs->Asked.size(), 1u);
  EXPECT_NE(dialogs->Asked[0].find("/Отчёт для поддержки game.example " +
                                   History::LocalStamp(kNow).substr(0, 10) + ".html|"),
            std::string::npos)
      << dialogs->Asked[0];
  const std::string html = TestSupport::ReadFile(dir.Path() / "report.html");
  // Answering report.html also writes report.txt beside it, and both are read back.
  const std::string text = TestSupport::ReadFile(dir.Path() / "report.txt");
  EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos)
      << "the chart as drawn, embedded";
  // The text names the day range's start, kNow - kDay + 1, as a local stamp.
  EXPECT_NE(text.find(History::LocalStamp(kNow - kDay + 1)), std::string::npos) << text;
  EXPECT_NE(text.find("203.0.113.57"), std::string::npos);
  EXPECT_NE(text.find("Трассировок"), std::string::npos);
  EXPECT_NE(Status().find("report.txt"), std::string::npos) << Status();
  EXPECT_TRUE(console.empty());

  // With hiding on, both host addresses of the trace leave the text file, and a network prefix
  // appears instead.
  page->cbHideMyNetwork->setChecked(true);
  dialogs->Answer = dir.Dir() + "hidden.html";
  page->btnSupportReportClick();
  const std::string hidden = TestSupport::ReadFile(dir.Path() / "hidden.txt");
  EXPECT_EQ(hidden.find("203.0.113.57"), std::string::npos);
  EXPECT_EQ(hidden.find("192.168.1.1"), std::string::npos);
  EXPECT_NE(hidden.find("203.0.113.0/24"), std::string::npos);

  dialogs->Answer = dir.Dir() + "missing/report.html";
  // The failed write adds the only console line so far, naming the path asked for.
  page->btnSupportReportClick();
  EXPECT_NE(Status().find("Не удалось записать отчёт для поддержки"), std::string::npos)
      << Status();
  ASSERT_EQ(console.size(), 1u);
  EXPECT_NE(console[0].find("missing/report.html"), std::string::npos);
}

TEST_F(HistoryPageTest, SupportReportKeepsAHiddenTargetOutOfItsNameTitleAndChart) {
  {
    History::RunRecorder recorder(path);
    // An address-named target is added with one trace an hour back, and the page is reloaded so
    // the chooser lists it.
    ASSERT_TRUE(
        recorder.Record(MakeRun(kNow - kDay), MakeTrace(kNow - kHour, "192.168.77.5")).empty());
  }
  page->Reload();
  page->cbHistoryTarget->setCurrentIndex(page->cbHistoryTarget->findText(QStringLiteral("192.168.77.5")));
  ASSERT_EQ(page->CurrentTarget(), "192.168.77.5");
  page->cbHideMyNetwork->setChecked(true);
  // The answer ends in .txt, yet the page writes both mine.html and mine.txt from the shared stem.
  dialogs->Answer = dir.Dir() + "mine.txt";
  page->btnSupportReportClick();
  ASSERT_EQ(dialogs->Asked.size(), 1u);
  // With hiding on, the suggested name drops the target and keeps only the caption and the date
  // part of the stamp.
  EXPECT_EQ(dialogs->Asked[0].find("192.168.77.5"), std::string::npos) << dialogs->Asked[0];
  EXPECT_NE(dialogs->Asked[0].find("/Отчёт для поддержки " + History::LocalStamp(kNow).substr(0, 10) +
                                   ".html|"),
            std::string::npos)
      << dialogs->Asked[0];
  // Both files, each under its own name, and the page names both.
  const std::string html = TestSupport::ReadFile(dir.Path() / "mine.html");
  const std::string text = TestSupport::ReadFile(dir.Path() / "mine.txt");
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(html.find("192.168.77.5"), std::string::npos);
  EXPECT_EQ(text.find("192.168.77.5"), std::string::npos);
  EXPECT_NE(text.find("Объект трассировки"), std::string::npos);
  EXPECT_NE(Status().find(dir.Dir() + "mine.html и " + dir.Dir() + "mine.txt"), std::string::npos)
      << Status();
  // The window's own chart still names its target.
  EXPECT_TRUE(page->HistoryChart->title().startsWith(QStringLiteral("192.168.77.5")));

  // Shown, the target is named.
  page->cbHideMyNetwork->setChecked(false);
  dialogs->Answer = dir.Dir() + "shown.html";
  page->btnSupportReportClick();
  EXPECT_NE(dialogs->Asked.back().find("192.168.77.5"), std::string::npos);
  EXPECT_NE(TestSupport::ReadFile(dir.Path() / "shown.txt").find("192.168.77.5"), std::string::npos);
}

TEST_F(HistoryPageTest, HistoryThatCannotBeOpenedIsSaidOnThePage) {
  Ui::HistoryPage broken(dialogs);
  // A directory sits where the history file should be, so opening the history fails.
  fs::create_directories(dir.Path() / "a-folder.sqlite");
  broken.SetHistoryFile(dir.Dir() + "a-folder.sqlite");
  broken.Reload();
  EXPECT_EQ(broken.cbHistoryTarget->count(), 0);
  // The status must start with the "unavailable" message, again tested with rfind at 0.
  EXPECT_EQ(broken.LabelHistoryStatus->text().toStdString().rfind("История недоступна", 0), 0u)
      << broken.LabelHistoryStatus->text().toStdString();
}

}  // namespace
