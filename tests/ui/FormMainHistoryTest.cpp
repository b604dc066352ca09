// The window's "История" page: its place, its option, the start-up retention and the
// live following of a run.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <ctime>
#include <filesystem>
#include <vector>

#include "history/Database.h"
#include "history/HistoryTestSupport.h"
#include "history/RunRecorder.h"
#include "ui/FormMainHarness.h"
#include "ui/HistoryPage.h"

namespace {

using namespace UiTest;
namespace fs = std::filesystem;

using HistoryTest::kDay;

// Builds a QString from UTF-8 so the Cyrillic captions compare exactly with widget text.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The history database lives in the harness's data folder, so each Harness has a file of its own.
std::string HistoryFile(const Harness& h) { return h.DataDir() + "history.sqlite"; }

// One trace of each target a minute before now, in the window's history file.
void RecordTraces(const Harness& h, std::initializer_list<const char*> targets, int64_t now) {
  // The recorder writes into the same file the window opens; each Record result must be empty for
  // the test to go on.
  History::RunRecorder recorder(HistoryFile(h));
  // Each target gets a run dated a day back and one trace dated a minute back.
  for (const char* target : targets)
    ASSERT_TRUE(
        recorder.Record(HistoryTest::MakeRun(now - kDay), HistoryTest::MakeTrace(now - 60, target))
            .empty());
}

TEST(FormMainHistory, FourthPageFollowsEachRunLive) {
  Harness h;
  h.FakeMtr("clean.json");
  auto w = h.MakeWindow();
  // The tab order is fixed: index 2 is the targets page and index 3 is the history page, which is
  // the TabSheetHistory widget itself.
  ASSERT_EQ(w->pcMain->count(), 4);
  EXPECT_EQ(w->pcMain->tabText(2).toStdString(), "Объекты трассировки");
  EXPECT_EQ(w->pcMain->tabText(3).toStdString(), "История");
  EXPECT_EQ(w->pcMain->widget(3), w->TabSheetHistory);
  // Opening the window alone must not create the history file.
  EXPECT_FALSE(fs::exists(HistoryFile(h))) << "start-up creates no history";
  EXPECT_FALSE(w->TabSheetHistory->IsBuilt()) << "the chart is made when the page is chosen";
  w->pcMain->setCurrentWidget(w->TabSheetHistory);
  ASSERT_TRUE(w->TabSheetHistory->IsBuilt());
  EXPECT_EQ(w->TabSheetHistory->cbHistoryTarget->count(), 0);
  // Returns to the first page, so both runs below happen while the history page is hidden, yet it
  // must still follow them.
  w->pcMain->setCurrentIndex(0);

  // Five packets, no public-site check and only the first target keep each run short and trace
  // only 127.0.0.1.
  w->seSnt->setValue(5);
  w->cbCheckPubHosts->setChecked(false);
  w->cgTracert->item(1)->setCheckState(Qt::Unchecked);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    w->tbtnStartStopClick();
    ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
    // No reload was asked for: the page heard of the target from the run.
    ASSERT_EQ(w->TabSheetHistory->cbHistoryTarget->count(), 1);
    EXPECT_EQ(w->TabSheetHistory->CurrentTarget(), "127.0.0.1");
    int64_t traces = 0;
    // Sums traces over all chart points; after run n the sum must be n, so each finished run adds
    // exactly one trace to what is shown.
    for (const auto& p : w->TabSheetHistory->Points()) traces += p.Traces;
    EXPECT_EQ(traces, run);
  }
  // Two separate runs leave two rows in the runs table.
  EXPECT_EQ(HistoryTest::Count(HistoryFile(h), "runs"), 2);
}

TEST(FormMainHistory, PageFirstOpenedAfterARunShowsWhatTheRunRecorded) {
  Harness h;
  h.FakeMtr("clean.json");
  auto w = h.MakeWindow();
  w->seSnt->setValue(5);
  w->cbCheckPubHosts->setChecked(false);
  w->cgTracert->item(1)->setCheckState(Qt::Unchecked);
  w->tbtnStartStopClick();
  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
  // The page stays unbuilt through the run, so nothing has been loaded into it and its current
  // target is still empty.
  EXPECT_FALSE(w->TabSheetHistory->IsBuilt());
  EXPECT_EQ(w->TabSheetHistory->CurrentTarget(), "");

  // The first selection builds the page, which must then read what the run left in the file.
  w->pcMain->setCurrentWidget(w->TabSheetHistory);
  ASSERT_EQ(w->TabSheetHistory->cbHistoryTarget->count(), 1);
  EXPECT_EQ(w->TabSheetHistory->CurrentTarget(), "127.0.0.1");
  ASSERT_FALSE(w->TabSheetHistory->Points().empty());
  EXPECT_EQ(w->TabSheetHistory->Points().back().Traces, 1);
}

TEST(FormMainHistory, HistoryDaysIsLoadedWrittenAndAppliedAtStartUp) {
  struct Case {
    const char* content;
    int days;
    int64_t traces;  // of three, at 1, 10 and 100 days ago
  };
  // Each row gives the config content, the expected spin box value, and how many of the three
  // traces survive. No file or an out-of-range value gives 90 days, so only the 100-day trace
  // goes; 7 keeps only the one-day trace; 0 keeps all three, and -5 is read as 0.
  const Case cases[] = {
      {"", 90, 2},
      {"[State]\nHistoryDays=7\n", 7, 1},
      {"[State]\nHistoryDays=0\n", 0, 3},
      {"[State]\nHistoryDays=99999999999\n", 90, 2},
      {"[State]\nHistoryDays=-5\n", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Harness h;
    fs::create_directories(h.DataDir());
    // An empty content writes no file at all, which is how the defaults are reached.
    if (*c.content) TestSupport::WriteFile(h.DataDir() + "mtrkorvane.conf", c.content);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    {
      // The recorder lives in this block only, so it is destroyed before the window opens the same
      // file.
      History::RunRecorder recorder(HistoryFile(h));
      // Traces dated 1, 10 and 100 days back all share a run dated 100 days back, so only the
      // trace ages decide what is deleted.
      for (int64_t age : {1, 10, 100})
        ASSERT_TRUE(recorder
                        .Record(HistoryTest::MakeRun(now - 100 * kDay),
                                HistoryTest::MakeTrace(now - age * kDay, "game.example"))
                        .empty());
    }
    auto w = h.MakeWindow();
    EXPECT_EQ(w->seHistoryDays->value(), c.days);
    // Old traces go while the window is up.
    EXPECT_TRUE(WaitFor([&] { return HistoryTest::Count(HistoryFile(h), "traces") == c.traces; }))
        << HistoryTest::Count(HistoryFile(h), "traces");
    w->pcMain->setCurrentWidget(w->TabSheetHistory);
    // Whatever the retention, game.example keeps at least one trace, so the page still offers it.
    EXPECT_EQ(w->TabSheetHistory->CurrentTarget(), "game.example");
  }

  // Second half: a change of the spin box is written to the config file at once and read back by
  // the next window in the same folder.
  Harness h;
  auto w = h.MakeWindow();
  // The setting sits on the options page and cannot go below 0.
  EXPECT_EQ(w->seHistoryDays->parentWidget(), w->TabSheetOptions);
  EXPECT_EQ(w->seHistoryDays->minimum(), 0);
  w->seHistoryDays->setValue(30);
  EXPECT_NE(TestSupport::ReadFile(h.DataDir() + "mtrkorvane.conf").find("HistoryDays=30"),
            std::string::npos);
  // A new window on the same harness reads the file the first one wrote.
  auto again = h.MakeWindow();
  EXPECT_EQ(again->seHistoryDays->value(), 30);
}

TEST(FormMainHistory, ChosenRangeAndTargetAreKeptForTheNextStart) {
  struct Case {
    const char* content;
    int range;
    const char* target;
  };
  // Rows: with no file, the day range and the first target are chosen; valid saved values are
  // restored; range 9 falls back to day and an unknown target falls back to the first one; a
  // quoted saved target "b.example,x" matches no recorded target and also falls back.
  const Case cases[] = {
      {"", Ui::HistoryPage::RangeDay, "a.example"},
      {"[State]\nHistoryRange=3\nHistoryTarget=b.example\n", Ui::HistoryPage::RangeMonth,
       "b.example"},
      {"[State]\nHistoryRange=9\nHistoryTarget=gone.example\n", Ui::HistoryPage::RangeDay,
       "a.example"},
      {"[State]\nHistoryRange=0\nHistoryTarget=\"b.example,x\"\n", Ui::HistoryPage::RangeHour,
       "a.example"},
  };
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Harness h;
    fs::create_directories(h.DataDir());
    if (*c.content) TestSupport::WriteFile(h.DataDir() + "mtrkorvane.conf", c.content);
    // Both targets are recorded in every case, so a.example is first and is the fallback.
    RecordTraces(h, {"a.example", "b.example"}, now);
    auto w = h.MakeWindow();
    w->pcMain->setCurrentWidget(w->TabSheetHistory);
    EXPECT_EQ(w->TabSheetHistory->cbHistoryRange->currentIndex(), c.range);
    EXPECT_EQ(w->TabSheetHistory->CurrentTarget(), c.target);
  }

  Harness h;
  fs::create_directories(h.DataDir());
  // A target name containing a comma checks that such a value survives being written and read
  // back.
  RecordTraces(h, {"a.example", "b,c.example"}, now);
  {
    auto w = h.MakeWindow();
    w->pcMain->setCurrentWidget(w->TabSheetHistory);
    // Changing the combo boxes writes the config at once, while the window is still open; the week
    // range is stored as index 2.
    w->TabSheetHistory->cbHistoryRange->setCurrentIndex(Ui::HistoryPage::RangeWeek);
    w->TabSheetHistory->cbHistoryTarget->setCurrentIndex(1);
    ASSERT_EQ(w->TabSheetHistory->CurrentTarget(), "b,c.example");
    const std::string conf = TestSupport::ReadFile(h.DataDir() + "mtrkorvane.conf");
    EXPECT_NE(conf.find("HistoryRange=2"), std::string::npos) << conf;
  }
  // The first window was destroyed at the end of the block, before this one reads the file.
  auto again = h.MakeWindow();
  again->pcMain->setCurrentWidget(again->TabSheetHistory);
  EXPECT_EQ(again->TabSheetHistory->cbHistoryRange->currentIndex(), Ui::HistoryPage::RangeWeek);
  EXPECT_EQ(again->TabSheetHistory->CurrentTarget(), "b,c.example");
}

TEST(FormMainHistory, LegendIsWholeAndTheStatusOneLineAtTheDefaultAndTheLeastSize) {
  Harness h;
  fs::create_directories(h.DataDir());
  {
    History::RunRecorder recorder(HistoryFile(h));
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(recorder
                    .Record(HistoryTest::MakeRun(now - kDay),
                            HistoryTest::MakeTrace(now - 60, "game.example"))
                    .empty());
  }
  auto w = h.MakeWindow();
  w->show();
  // The run the window may start with shows the console while it lasts.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
  w->pcMain->setCurrentWidget(w->TabSheetHistory);
  Ui::HistoryPage* page = w->TabSheetHistory;
  // The six captions expected in the page's own legend, in this order.
  const QStringList captions = {Q("Потери до объекта"),     Q("Худший узел пути"),
                                Q("Средняя задержка"),      Q("Проблема у клиента"),
                                Q("Проблема у провайдера"), Q("Проблема дальше провайдера")};
  // A status text far wider than the window, used to check that the label neither wraps nor widens
  // the layout.
  const QString longPath = QStringLiteral("/home/player/") + QString(200, QLatin1Char('x')) +
                           QStringLiteral("/История game.example 2024.05.20.png");
  // Checked at 850x600 and at the window's own minimum size.
  for (const QSize size : {QSize(850, 600), w->minimumSize()}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    w->resize(size);
    // Several event passes let the resize and the layout settle before anything is measured.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(page->isVisible());
    ASSERT_EQ(w->width(), size.width());
    // The chart's built-in legend stays hidden; the captions come from the HistoryLegend widget
    // instead.
    EXPECT_FALSE(page->HistoryChart->legend()->isVisible());
    QStringList shown;
    for (QLabel* caption : page->HistoryLegend->findChildren<QLabel*>()) {
      if (caption->text().isEmpty()) continue;  // a sample picture
      shown << caption->text();
      EXPECT_TRUE(caption->isVisible());
      // Each caption must be at least as wide as its text, and its right edge must fall inside the
      // page, so no caption is clipped.
      EXPECT_GE(caption->width(), caption->fontMetrics().horizontalAdvance(caption->text()))
          << caption->text().toStdString();
      EXPECT_GE(caption->mapTo(page, QPoint(caption->width(), 0)).x(), 0);
      EXPECT_LE(caption->mapTo(page, QPoint(caption->width(), 0)).x(), page->width());
    }
    EXPECT_EQ(shown, captions);

    // A long saved-file line stays one line and takes nothing from the chart.
    const int chartHeight = page->HistoryChartView->height();
    page->LabelHistoryStatus->setText(longPath);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // An unchanged chart height, and a status no taller than the button beside it, show the long
    // text stayed on one line; an unchanged window width shows it did not widen the window.
    EXPECT_EQ(page->HistoryChartView->height(), chartHeight);
    EXPECT_LE(page->LabelHistoryStatus->height(), page->btnSupportReport->height());
    EXPECT_EQ(w->width(), size.width());
  }
  // The saved picture holds the legend under the chart.
  const QImage png = QImage::fromData(page->ChartPng(), "PNG");
  EXPECT_EQ(png.height(), page->HistoryChartPanel->height());
  EXPECT_GT(page->HistoryChartPanel->height(),
            page->HistoryChartView->height() + page->HistoryLegend->height() - 1);
}

TEST(FormMainHistory, ClosingTheWindowLeavesEverythingInTheHistoryFileItself) {
  Harness h;
  fs::create_directories(h.DataDir());
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A writer that never tidies up after itself (a worker still winding down).
  History::RunRecorder recorder(HistoryFile(h));
  ASSERT_TRUE(recorder
                  .Record(HistoryTest::MakeRun(now - kDay),
                          HistoryTest::MakeTrace(now - 60, "game.example"))
                  .empty());
  auto w = h.MakeWindow();
  // The window closes while this recorder still holds the file open, and every recorded trace must
  // still be in the main database file.
  w->close();
  // Only history.sqlite is copied, with no side files beside it, so the count on the copy shows
  // the trace is in that file alone.
  const fs::path copy = fs::path(h.DataDir()) / "copy" / "history.sqlite";
  fs::create_directories(copy.parent_path());
  fs::copy_file(HistoryFile(h), copy);
  EXPECT_EQ(HistoryTest::Scalar(copy.string(), "SELECT count(*) FROM traces"), "1");
}

TEST(FormMainHistory, OldHistoryGoesADayAtATimeAfterTheWindowIsUp) {
  // Ten days of history past the 90 kept: the window starts without deleting any of
  // it, then the old days go one by one between its events, and the page, open by
  // then, drops them from its chart.
  Harness h;
  fs::create_directories(h.DataDir());
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  {
    History::RunRecorder recorder(HistoryFile(h));
    // Ten traces aged 100 down to 91 days, all past the default 90-day retention, plus one from
    // now that must stay.
    for (int64_t age = 100; age >= 91; --age)
      ASSERT_TRUE(recorder
                      .Record(HistoryTest::MakeRun(now - 100 * kDay),
                              HistoryTest::MakeTrace(now - age * kDay, "game.example"))
                      .empty());
    ASSERT_TRUE(recorder
                    .Record(HistoryTest::MakeRun(now - 100 * kDay),
                            HistoryTest::MakeTrace(now, "game.example"))
                    .empty());
  }
  auto w = h.MakeWindow();
  EXPECT_EQ(HistoryTest::Count(HistoryFile(h), "traces"), 11) << "nothing deleted before show";
  w->pcMain->setCurrentWidget(w->TabSheetHistory);
  // The all-time range makes the chart show every old day, so it can be seen dropping them.
  w->TabSheetHistory->cbHistoryRange->setCurrentIndex(Ui::HistoryPage::RangeAll);
  std::vector<int64_t> seen;
  // Records each distinct count seen while polling; more than two distinct values means the
  // deletion came in several steps, not one.
  ASSERT_TRUE(WaitFor([&] {
    const int64_t left = HistoryTest::Count(HistoryFile(h), "traces");
    if (seen.empty() || seen.back() != left) seen.push_back(left);
    return left == 1;
  }));
  EXPECT_GT(seen.size(), 2u) << "more than one step";
  EXPECT_TRUE(WaitFor([&] { return w->TabSheetHistory->Points().size() == 1; }));
  EXPECT_EQ(HistoryTest::Count(HistoryFile(h), "runs"), 1);
  // No fault; ten days went, and one line says so.
  std::vector<std::string> told;
  // Collects every log line that contains the given substring; exactly one must exist.
  for (const auto& line : w->Log().Lines())
    if (line.find("истори") != std::string::npos) told.push_back(line);
  ASSERT_EQ(told.size(), 1u);
  // The line starts with the fixed message text and ends with the number of deleted traces, 10.
  EXPECT_EQ(told[0].rfind("Из истории удалены трассировки старше 90 дн., записанные с ", 0), 0u)
      << told[0];
  EXPECT_EQ(told[0].substr(told[0].size() - 4), ": 10") << told[0];
}

TEST(FormMainHistory, DamagedHistoryAtStartUpIsMovedAsideWithOneLine) {
  Harness h;
  fs::create_directories(h.DataDir());
  // 8192 bytes of 'x' are not a database, so the window must treat the file as damaged.
  TestSupport::WriteFile(HistoryFile(h), std::string(8192, 'x'));
  auto w = h.MakeWindow();
  size_t told = 0;
  for (const auto& line : w->Log().Lines())
    told += line.find("Файл истории трассировок повреждён") != std::string::npos;
  // Exactly one log line and one moved-aside file with the history-damaged- prefix, and an empty
  // history file in its place.
  EXPECT_EQ(told, 1u);
  size_t aside = 0;
  for (const auto& entry : fs::directory_iterator(h.DataDir()))
    aside += entry.path().filename().string().rfind("history-damaged-", 0) == 0;
  EXPECT_EQ(aside, 1u);
  EXPECT_EQ(HistoryTest::Count(HistoryFile(h), "traces"), 0);
}

}  // namespace
