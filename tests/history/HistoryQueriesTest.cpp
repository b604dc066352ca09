// Reading the history back for the chart and the report, and the way from the first
// schema to the current one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>

#include "history/Database.h"
#include "history/HistoryTestSupport.h"
#include "history/Queries.h"
#include "history/RunRecorder.h"
#include "support/TempDir.h"

namespace {

using namespace History;
using HistoryTest::Count;
using HistoryTest::MakeRun;
using HistoryTest::MakeTrace;
using HistoryTest::Scalar;
namespace fs = std::filesystem;

using HistoryTest::kDay;
using HistoryTest::kHour;
using HistoryTest::kT0;

// A version 1 fixture is copied in and opened as a Reader. The open must upgrade it in place: the
// version becomes current, schema_version keeps one row, and traces_chart exists. The stored
// figures must match what Summarise computes from the same hops.
TEST(HistoryMigrationTest, FirstSchemaFileIsBroughtUpToDateWithItsFigures) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  fs::copy_file(std::string(MTRK_TEST_FIXTURES) + "/history/history-v1.sqlite", path);
  // The fixture really is version 1 before the open, so the checks below show an upgrade and not
  // an already current file.
  ASSERT_EQ(Scalar(path, "SELECT version FROM schema_version"), "1");

  Database db;
  const OpenOutcome opened = db.Open(path, Database::Role::Reader);
  ASSERT_TRUE(opened.Ok) << opened.Error;
  // An empty MovedAside means the old file was upgraded where it lies, not set aside for a new
  // one.
  EXPECT_TRUE(opened.MovedAside.empty());
  EXPECT_EQ(Scalar(path, "SELECT version FROM schema_version"),
            std::to_string(CurrentSchemaVersion()));
  EXPECT_EQ(Scalar(path, "SELECT count(*) FROM schema_version"), "1");
  EXPECT_EQ(Scalar(path, "SELECT count(*) FROM sqlite_master WHERE name = 'traces_chart'"), "1");
  EXPECT_EQ(Count(path, "runs"), 1);
  EXPECT_EQ(Count(path, "hops"), 14);
  // The helper reports no differences between chart_rollup and the traces after the upgrade.
  EXPECT_EQ(HistoryTest::RollupDifferences(path), "0");
  // The rollup rows at level 300 count all four fixture traces.
  EXPECT_EQ(Scalar(path, "SELECT sum(traces) FROM chart_rollup WHERE level = 300"), "4");

  // The stored figures agree with those the program computes from the same hops.
  struct Expected {
    const char* target;
    int64_t time;
    bool hasHops;
    double loss, avg, middle;
  };
  // other.example has no hops, so HasHops is false and its figures stay at zero.
  const Expected expected[] = {
      {"game.example", kT0 + 60, true, 2.5, 41.0, 7.0},
      {"game.example", kT0 + 120, true, 0, 38.0, 0},
      {"other.example", kT0 + 130, false, 0, 0, 0},
      {"short.example", kT0 + 140, true, 10, 3.0, 0},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string(e.target) + " " + std::to_string(e.time));
    // A one-second range around each time picks out exactly that trace.
    const auto traces = ReadTraces(db, e.target, e.time, e.time + 1);
    ASSERT_EQ(traces.size(), 1u);
    const TraceSummary& stored = traces[0].Summary;
    EXPECT_EQ(stored.HasHops, e.hasHops);
    EXPECT_DOUBLE_EQ(stored.TargetLoss, e.loss);
    EXPECT_DOUBLE_EQ(stored.TargetAvg, e.avg);
    EXPECT_DOUBLE_EQ(stored.WorstMiddleLoss, e.middle);
    // Recomputing from the hops shows that the upgrade filled the stored summary columns the same
    // way new writes would.
    const TraceSummary computed = Summarise(ReadHops(db, traces[0].Id));
    EXPECT_EQ(computed.HasHops, stored.HasHops);
    EXPECT_DOUBLE_EQ(computed.TargetLoss, stored.TargetLoss);
    EXPECT_DOUBLE_EQ(computed.TargetAvg, stored.TargetAvg);
    EXPECT_DOUBLE_EQ(computed.WorstMiddleLoss, stored.WorstMiddleLoss);
  }
  const auto game = ReadTraces(db, "game.example", 0, kT0 + kDay);
  ASSERT_EQ(game.size(), 2u);
  // game[0] is the earlier trace at kT0 + 60, whose third hop is marked as a problem.
  EXPECT_EQ(game[0].Trace.TraceVerdict, Verdict::Further);
  EXPECT_EQ(game[0].Trace.Send, SendOutcome::Sent);
  EXPECT_TRUE(ReadHops(db, game[0].Id)[2].Problem);
  EXPECT_EQ(ReadRun(db, game[0].RunId)->Provider, "Example Telecom");
  db.Close();

  // New traces go on beside the old ones, and the chart reads both.
  RunRecorder recorder(path);
  // The MakeTrace arguments after the target are hop count, target loss, average delay and worst
  // middle loss, as the ChartHistory data confirms.
  ASSERT_TRUE(
      recorder.Record(MakeRun(kT0 + 300), MakeTrace(kT0 + 300, "game.example", 6, 1, 40)).empty());
  ASSERT_TRUE(db.Open(path, Database::Role::Reader).Ok);
  const auto chart = ReadChart(db, "game.example", kT0, kT0 + kHour);
  // One hour gives buckets of 4 seconds, so the traces at kT0 + 60, kT0 + 120 and the new kT0 +
  // 300 each get their own point.
  ASSERT_EQ(chart.size(), 3u);
  EXPECT_DOUBLE_EQ(chart[0].WorstMiddleLoss, 7.0);
  EXPECT_EQ(chart[0].FurthestVerdict, Verdict::Further);
  EXPECT_DOUBLE_EQ(chart[2].TargetLoss, 1.0);
  EXPECT_EQ(HistoryTest::RollupDifferences(path), "0");
}

// The expected widths follow the span divided by a limit of 1000, rounded up, and never below 1.
// For example, 3600 / 1000 = 3.6 gives 4, and 86400 / 1000 = 86.4 gives 87.
TEST(HistoryQueriesTest, BucketWidthKeepsEverySeriesWithinTheLimit) {
  struct Case {
    int64_t span;
    int64_t width;
  };
  const Case cases[] = {
      {0, 1}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {kHour, 4}, {kDay, 87}, {30 * kDay, 2592},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    const int64_t width = BucketWidth(kT0, kT0 + c.span);
    EXPECT_EQ(width, c.width);
    EXPECT_LE((c.span + width - 1) / width, kMaxChartPoints);
  }
  // An explicit limit of 10 points over 100 seconds gives 10-second buckets.
  EXPECT_EQ(BucketWidth(kT0, kT0 + 100, 10), 10);
}

// A folder in memory when the machine has one: the suite below writes thousands of
// synced transactions, which cost a disk flush each elsewhere.
class MemoryFolder {
 public:
  // Uses /dev/shm when it is a directory, otherwise the system temp folder. The error_code
  // overload keeps the check from throwing. If mkdtemp fails, m_dir stays empty.
  MemoryFolder() {
    std::error_code ec;
    const fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "mtrk-history-XXXXXX").string();
    if (mkdtemp(pattern.data())) m_dir = pattern + "/";
  }
  // Removes the folder only if mkdtemp made one.
  ~MemoryFolder() {
    std::error_code ec;
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
  }
  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_dir;
};

// Two days of one trace a minute for one target (and one every ten minutes for
// another), with a bad hour on the second evening; each trace its own transaction,
// as in a run.
class ChartHistory : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = kT0;
  // 2880 minutes. The bad hour starts 43 hours in, at minute 2580.
  static constexpr int kMinutes = 2 * 24 * 60;
  static constexpr int64_t kBadFrom = kT0 + kDay + 19 * kHour;
  static constexpr int64_t kBadTo = kBadFrom + kHour;

  // Builds one file for the whole suite. The folder lives on the heap until TearDownTestSuite.
  // s_written counts the Records that returned no lines.
  static void SetUpTestSuite() {
    s_dir = new MemoryFolder;
    RunRecorder recorder(HistoryFilePath(s_dir->Dir()));
    for (int m = 0; m < kMinutes; ++m) {
      const int64_t t = kStart + m * 60;
      const bool bad = t >= kBadFrom && t < kBadTo;
      TraceRecord game =
          MakeTrace(t, "game.example", 6, bad ? 12 : 0, bad ? 90 : 30 + m % 2, bad ? 20 : 1);
      // Minute 2580 is a multiple of 3, so the 60 bad minutes give 20 Provider and 40 Further
      // verdicts.
      if (bad) game.TraceVerdict = m % 3 == 0 ? Verdict::Provider : Verdict::Further;
      s_written += recorder.Record(MakeRun(kStart), game).empty();
      // other.example gets a trace 5 seconds after every tenth minute, 288 in all, so the two
      // targets never share a time.
      if (m % 10 == 0)
        s_written +=
            recorder.Record(MakeRun(kStart), MakeTrace(t + 5, "other.example", 4, 0, 10)).empty();
    }
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  void SetUp() override {
    // 2880 + 288 = 3168. Anything less means the set-up lost writes, and every test stops here.
    ASSERT_EQ(s_written, kMinutes + kMinutes / 10);
    ASSERT_TRUE(db.Open(HistoryFilePath(s_dir->Dir()), Database::Role::Reader).Ok);
  }

  static inline MemoryFolder* s_dir = nullptr;
  static inline int s_written = 0;
  Database db;
};

TEST_F(ChartHistory, EachRangeHoldsEveryTraceInAtMostAThousandPoints) {
  const int64_t end = kStart + kMinutes * 60;
  struct Case {
    const char* name;
    int64_t from;
    size_t points;  // expected number of points
    int64_t traces;
  };
  // One hour has 4-second buckets, one per trace. One day is 86400 / 87, about 993 buckets of one
  // or two traces. The week starts before the data, so only the bounds and the total are checked.
  const Case cases[] = {
      {"one hour", end - kHour, 60, 60},
      {"one day", end - kDay, 993, 1440},  // 87-second buckets over one-minute traces
      {"two days", kStart, 993, 2880},
      {"a week", end - 7 * kDay, 0, 2880},  // checked by bounds only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = ReadChart(db, "game.example", c.from, end);
    EXPECT_LE(points.size(), static_cast<size_t>(kMaxChartPoints));
    if (c.points) {
      // The tolerance of 8 allows for where bucket edges fall against the minute grid.
      EXPECT_NEAR(static_cast<double>(points.size()), c.points, 8);
    }
    int64_t traces = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      traces += points[i].Traces;
      EXPECT_LE(points[i].FirstTime, points[i].LastTime);
      if (i) {
        // Points must be in time order and must not overlap.
        EXPECT_GT(points[i].FirstTime, points[i - 1].LastTime);
      }
    }
    EXPECT_EQ(traces, c.traces);
  }
  EXPECT_TRUE(ReadChart(db, "nobody.example", kStart, end).empty());
}

TEST_F(ChartHistory, PointsCarryTheAveragesAndTheProblemsOfTheirBucket) {
  // A one-hour range around the bad hour: one trace per point.
  const auto hour = ReadChart(db, "game.example", kBadFrom - 30 * 60, kBadFrom + 30 * 60);
  ASSERT_EQ(hour.size(), 60u);
  EXPECT_EQ(hour[29].Problems, 0);
  EXPECT_DOUBLE_EQ(hour[29].TargetLoss, 0);
  EXPECT_DOUBLE_EQ(hour[29].WorstMiddleLoss, 1);
  EXPECT_EQ(hour[30].FirstTime, kBadFrom);
  EXPECT_EQ(hour[30].Problems, 1);
  EXPECT_DOUBLE_EQ(hour[30].TargetLoss, 12);
  EXPECT_DOUBLE_EQ(hour[30].TargetAvg, 90);
  EXPECT_DOUBLE_EQ(hour[30].WorstMiddleLoss, 20);
  // PeakLoss here follows the middle loss of 20, not the target loss of 12.
  EXPECT_DOUBLE_EQ(hour[30].PeakLoss, 20);

  // Two days in ~1000 points: a point of the quiet night averages 30 and 31 ms, and
  // the bad hour's points carry its problems with the furthest verdict.
  const auto all = ReadChart(db, "game.example", kStart, kStart + kMinutes * 60);
  int64_t problems = 0;
  bool furthest = false;
  for (const auto& p : all) {
    problems += p.Problems;
    if (p.Problems) {
      EXPECT_GE(p.FirstTime, kBadFrom - 120);
      EXPECT_LT(p.LastTime, kBadTo + 120);
      furthest = furthest || p.FurthestVerdict == Verdict::Further;
    }
    // A two-trace point before the bad hour holds one 30 ms and one 31 ms trace, because the
    // delays alternate each minute.
    if (p.LastTime < kBadFrom && p.Traces == 2) {
      EXPECT_DOUBLE_EQ(p.TargetAvg, 30.5);
    }
  }
  // 60 problems, one for each bad minute, however the buckets fall.
  EXPECT_EQ(problems, 60);
  EXPECT_TRUE(furthest);
}

TEST_F(ChartHistory, RollupKeepsTheSumsOfTheTraces) {
  EXPECT_EQ(HistoryTest::RollupDifferences(HistoryFilePath(s_dir->Dir())), "0");
}

// The default source is compared with ChartSource::Traces through totals, because the two may
// place bucket edges differently.
TEST_F(ChartHistory, LongRangesFromTheRollupAgreeWithTheTraces) {
  const int64_t end = kStart + kMinutes * 60;
  struct Case {
    const char* name;
    int64_t from, to;
  };
  const Case cases[] = {
      {"a week, five-minute buckets", end - 7 * kDay, end},
      {"a month, half-hour buckets", end - 30 * kDay, end},
      {"ragged ends", kStart + 123, end - 4567},
      {"bad evening, ragged", kBadFrom - 3 * kHour - 17, kBadTo + 5 * kHour + 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Limits of 50 and 7 force wide buckets that span many rollup rows.
    for (int maxPoints : {kMaxChartPoints, 50, 7}) {
      SCOPED_TRACE(maxPoints);
      const auto fast = ReadChart(db, "game.example", c.from, c.to, maxPoints);
      const auto slow = ReadChart(db, "game.example", c.from, c.to, maxPoints, ChartSource::Traces);
      EXPECT_LE(fast.size(), static_cast<size_t>(maxPoints));
      // Averages are weighted by their trace counts so they compare as sums. Peak, first time and
      // last time must match exactly.
      auto totals = [](const std::vector<ChartPoint>& points) {
        struct {
          int64_t traces = 0, problems = 0;
          double loss = 0, avg = 0, middle = 0, peak = 0;
          int64_t first = INT64_MAX, last = 0;
        } t;
        for (const auto& p : points) {
          t.traces += p.Traces;
          t.problems += p.Problems;
          // Every trace here has hops, so an average times its traces is a sum.
          t.loss += p.TargetLoss * static_cast<double>(p.Traces);
          t.avg += p.TargetAvg * static_cast<double>(p.Traces);
          t.middle += p.WorstMiddleLoss * static_cast<double>(p.Traces);
          t.peak = std::max(t.peak, p.PeakLoss);
          t.first = std::min(t.first, p.FirstTime);
          t.last = std::max(t.last, p.LastTime);
        }
        return t;
      };
      const auto f = totals(fast);
      const auto s = totals(slow);
      EXPECT_EQ(f.traces, s.traces);
      EXPECT_EQ(f.problems, s.problems);
      EXPECT_NEAR(f.loss, s.loss, 1e-6);
      EXPECT_NEAR(f.avg, s.avg, 1e-6);
      EXPECT_NEAR(f.middle, s.middle, 1e-6);
      EXPECT_DOUBLE_EQ(f.peak, s.peak);
      EXPECT_EQ(f.first, s.first);
      EXPECT_EQ(f.last, s.last);
    }
  }
}

TEST_F(ChartHistory, RangeSummaryWorstAndLatestTraceAndSources) {
  const int64_t end = kStart + kMinutes * 60;
  const RangeSummary r = SummariseRange(db, "game.example", kStart, end);
  EXPECT_EQ(r.Traces, 2880);
  EXPECT_EQ(r.Problems, 60);
  // ByVerdict is indexed by the verdict's enum value.
  EXPECT_EQ(r.ByVerdict[static_cast<int>(Verdict::Provider)], 20);
  EXPECT_EQ(r.ByVerdict[static_cast<int>(Verdict::Further)], 40);
  EXPECT_EQ(r.ByVerdict[static_cast<int>(Verdict::Client)], 0);
  EXPECT_EQ(r.ByVerdict[static_cast<int>(Verdict::None)], 2820);
  EXPECT_TRUE(r.HasValues);
  EXPECT_DOUBLE_EQ(r.WorstTargetLoss, 12);
  // (2820 × 30.5 + 60 × 90) / 2880 = 91410 / 2880, about 31.74 ms.
  EXPECT_NEAR(r.AverageDelay, (2820 * 30.5 + 60 * 90) / 2880.0, 0.01);
  // Every trace uses the same hops for its last Wrst, so the worst delay equals that of any
  // default MakeTrace.
  EXPECT_DOUBLE_EQ(r.WorstDelay, MakeTrace(0, "x").Hops.back().Wrst);

  const auto worst = WorstTrace(db, "game.example", kStart, end);
  ASSERT_TRUE(worst.has_value());
  EXPECT_NE(worst->Trace.TraceVerdict, Verdict::None);
  EXPECT_GE(worst->Trace.Time, kBadFrom);
  EXPECT_LT(worst->Trace.Time, kBadTo);
  const auto latest = LatestTrace(db, "game.example", kStart, end);
  ASSERT_TRUE(latest.has_value());
  // The latest trace is in the final minute of the two days.
  EXPECT_EQ(latest->Trace.Time, end - 60);
  // Nothing lies from end onwards, so there is no worst trace.
  EXPECT_FALSE(WorstTrace(db, "game.example", end, end + kDay).has_value());

  const auto quiet = SummariseRange(db, "game.example", end, end + kDay);
  EXPECT_EQ(quiet.Traces, 0);
  EXPECT_FALSE(quiet.HasValues);

  // Every run here comes from MakeRun with the same source, so there is one entry.
  const auto sources = SourcesInRange(db, "game.example", kStart, end);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].PublicIP, "203.0.113.57");
  EXPECT_EQ(sources[0].Network, "203.0.113.0/24");
  EXPECT_EQ(sources[0].Provider, "Example Telecom");
}

// Three runs an hour apart, with the middle one from another address. Repeated addresses collapse
// into one entry carrying the latest run's StartTime, and the newest entry comes first.
TEST(HistoryQueriesTest, SourcesListEachPlaceOnceLatestFirst) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  RunInfo moved = MakeRun(kT0 + kHour);
  moved.PublicIP = "198.51.100.7";
  moved.Network = "198.51.100.0/24";
  // A new RunRecorder for each run, so each trace belongs to its own run.
  for (const RunInfo& run : {MakeRun(kT0), moved, MakeRun(kT0 + 2 * kHour)}) {
    RunRecorder recorder(path);
    ASSERT_TRUE(recorder.Record(run, MakeTrace(run.StartTime + 5, "a.example")).empty());
  }
  Database db;
  ASSERT_TRUE(db.Open(path, Database::Role::Reader).Ok);
  const auto sources = SourcesInRange(db, "a.example", kT0, kT0 + kDay);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].PublicIP, "203.0.113.57");
  EXPECT_EQ(sources[0].StartTime, kT0 + 2 * kHour);
  EXPECT_EQ(sources[1].PublicIP, "198.51.100.7");
  // Only the moved run's trace at kT0 + kHour + 5 lies in this range; the last one at kT0 + 2 *
  // kHour + 5 lies past it.
  EXPECT_EQ(SourcesInRange(db, "a.example", kT0 + kHour, kT0 + 2 * kHour).size(), 1u);
}

}  // namespace
