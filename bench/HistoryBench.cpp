// Cost of the history over a month of one-minute cycles for two targets: the insert
// cost per trace as the file grows, the chart's query and drawing for "24 часа"
// against "30 дней" on the month's file, and the file's size per month.
//
// Times are taken as the wall clock and as the CPU time of the writing thread; on a
// machine shared with other work the CPU time is the steadier figure, and medians
// steadier than means. Because the first and the last thousand traces of the month
// are written minutes apart, under whatever else the machine did then, the month's
// file and a new one are also given 1,000 traces each in turns at the end: the same
// moment, the file's size the only difference.
//
// The month is written to a folder in memory (/dev/shm when there is one), so that the
// figures show SQLite's own work and not the disk's flushes; a second, short part
// writes 1,000 traces to the build folder's disk to show what one synced transaction
// per target costs there.
//
//   QT_QPA_PLATFORM=offscreen build-*/bench/historybench [days]
//                                 prints the figures (30 days unless told)
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <QApplication>
#include <QComboBox>
#include <QtCharts/QChartView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HistorySample.h"
#include "history/Database.h"
#include "history/Queries.h"
#include "history/Retention.h"
#include "history/RunRecorder.h"
#include "ui/HistoryPage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTargets = 2;
constexpr int kHops = 20;
constexpr int kWindow = 1000;
constexpr int64_t kDay = 86400;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double Mean(const std::vector<double>& v, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count; ++i) sum += v[i];
  return sum / static_cast<double>(count);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Min(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

std::string MakeFolder(const fs::path& base) {
  std::string pattern = (base / "mtrk-historybench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern + "/";
}

double FileMiB(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

struct Costs {
  std::vector<double> Wall;  // microseconds per trace
  std::vector<double> Cpu;
};

// Writes days of one-minute cycles, one run per cycle as the program does; returns
// the time each trace's Record took.
Costs WriteMonth(const std::string& path, int64_t start, int days) {
  Costs costs;
  costs.Wall.reserve(static_cast<size_t>(days) * 1440 * kTargets);
  costs.Cpu.reserve(static_cast<size_t>(days) * 1440 * kTargets);
  for (int64_t cycle = 0; cycle < days * 1440; ++cycle) {
    const int64_t t = start + cycle * 60;
    const int64_t day = (t - start) / kDay;
    History::RunRecorder recorder(path);  // a new worker each cycle
    for (int target = 0; target < kTargets; ++target) {
      const double bad =
          HistorySample::EveningBadness(t, start + day * kDay, day % 4 == 2 && target == 0);
      const History::TraceRecord trace = HistorySample::Trace(t + 20 * target, target, kHops, bad);
      const auto begin = Clock::now();
      const double cpu = ThreadCpuMicros();
      const auto lines = recorder.Record(HistorySample::Run(t), trace);
      costs.Cpu.push_back(ThreadCpuMicros() - cpu);
      costs.Wall.push_back(Micros(Clock::now() - begin));
      if (!lines.empty()) {
        std::printf("history: write failed: %s\n", lines[0].c_str());
        std::exit(1);
      }
    }
  }
  return costs;
}

struct QueryCost {
  double OpenMillis = 0;
  double QueryMillis = 0;  // median
  double QueryBest = 0;    // the quickest of the repetitions
  size_t Points = 0;
};

// The chart's query as the page runs it: open the file, read the target's points.
QueryCost TimeQuery(const std::string& path, const std::string& target, int64_t from, int64_t to) {
  std::vector<double> opens, queries;
  size_t points = 0;
  for (int i = 0; i < 15; ++i) {
    const auto begin = Clock::now();
    History::Database db;
    db.Open(path, History::Database::Role::Reader);
    const auto opened = Clock::now();
    points = History::ReadChart(db, target, from, to).size();
    opens.push_back(Micros(opened - begin) / 1000.0);
    queries.push_back(Micros(Clock::now() - opened) / 1000.0);
  }
  return {Median(opens), Median(queries), Min(queries), points};
}

// What the user waits for after choosing a range on the page: the query, the series
// replaced and the chart painted once. Median and best of the repetitions.
std::pair<double, double> TimeDraw(Ui::HistoryPage& page, int range) {
  std::vector<double> times;
  for (int i = 0; i < 15; ++i) {
    page.cbHistoryRange->setCurrentIndex(Ui::HistoryPage::RangeHour);
    page.HistoryChartView->grab();
    const auto begin = Clock::now();
    page.cbHistoryRange->setCurrentIndex(range);
    page.HistoryChartView->grab();
    times.push_back(Micros(Clock::now() - begin) / 1000.0);
  }
  return {Median(times), Min(times)};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int days = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  std::error_code ec;
  const fs::path memoryBase =
      fs::is_directory("/dev/shm", ec) ? "/dev/shm" : fs::temp_directory_path();
  const std::string folder = MakeFolder(memoryBase);
  if (folder.empty()) {
    std::printf("history: cannot make a folder under %s\n", memoryBase.c_str());
    return 1;
  }
  const std::string path = History::HistoryFilePath(folder);
  const int64_t start = 1714521600;  // a midnight, UTC

  std::printf("history: %d days of one-minute cycles, %d targets, %d hops per trace, in %s\n", days,
              kTargets, kHops, folder.c_str());
  const auto begin = Clock::now();
  const Costs costs = WriteMonth(path, start, days);
  const double total = Micros(Clock::now() - begin) / 1e6;
  const size_t n = costs.Wall.size();
  std::printf("history: %zu traces, %zu hop rows written in %.1f s\n", n,
              n * static_cast<size_t>(kHops), total);
  if (n >= 2 * kWindow) {
    for (const auto* kind : {"wall", "cpu"}) {
      const std::vector<double>& v = kind[0] == 'w' ? costs.Wall : costs.Cpu;
      const std::vector<double> firstV(v.begin(), v.begin() + kWindow);
      const std::vector<double> lastV(v.end() - kWindow, v.end());
      const double first = Mean(v, 0, kWindow);
      const double last = Mean(v, n - kWindow, kWindow);
      std::printf("history: insert per trace (%s), first 1000: mean %.0f us, median %.0f us\n",
                  kind, first, Median(firstV));
      std::printf("history: insert per trace (%s), last 1000:  mean %.0f us, median %.0f us\n",
                  kind, last, Median(lastV));
      std::printf("history: insert last/first (%s) = %.2f (means), %.2f (medians); goal <= 1.5\n",
                  kind, last / first, Median(lastV) / Median(firstV));
    }
  }

  const double db = FileMiB(path);
  const double wal = FileMiB(path + "-wal");
  std::printf("history: file %.1f MiB (+ log %.1f MiB) for %d days = %.1f MiB per 30 days\n", db,
              wal, days, (db + wal) * 30.0 / days);

  {
    // Turns: one cycle into a new file, one into the month's file, and so on.
    const std::string freshFolder = MakeFolder(memoryBase);
    const std::string fresh = History::HistoryFilePath(freshFolder);
    std::vector<double> wallNew, wallFull, cpuNew, cpuFull;
    const int64_t after = start + days * kDay;
    for (int i = 0; i < kWindow / kTargets; ++i) {
      for (int side = 0; side < 2; ++side) {
        History::RunRecorder recorder(side == 0 ? fresh : path);
        for (int target = 0; target < kTargets; ++target) {
          const int64_t t = after + i * 60 + 20 * target;
          const auto begin = Clock::now();
          const double cpu = ThreadCpuMicros();
          (void)recorder.Record(HistorySample::Run(t), HistorySample::Trace(t, target, kHops, 0));
          (side == 0 ? cpuNew : cpuFull).push_back(ThreadCpuMicros() - cpu);
          (side == 0 ? wallNew : wallFull).push_back(Micros(Clock::now() - begin));
        }
      }
    }
    std::printf(
        "history: in turns, new file: cpu median %.0f us, wall median %.0f us; "
        "month's file: cpu median %.0f us, wall median %.0f us\n",
        Median(cpuNew), Median(wallNew), Median(cpuFull), Median(wallFull));
    std::printf(
        "history: in turns, month's file / new file = %.2f (cpu), %.2f (wall); "
        "goal <= 1.5\n",
        Median(cpuFull) / Median(cpuNew), Median(wallFull) / Median(wallNew));
    fs::remove_all(freshFolder, ec);
  }

  const int64_t end = start + days * kDay;
  const auto day = TimeQuery(path, "eu1.game.example", end - kDay, end);
  const auto month = TimeQuery(path, "eu1.game.example", end - 30 * kDay, end);
  const auto all = TimeQuery(path, "eu1.game.example", start, end);
  for (const auto& [name, q] :
       {std::pair{"24 часа", day}, std::pair{"30 дней", month}, std::pair{"Всё", all}})
    std::printf("history: \"%s\": open %.1f ms, chart query %.1f ms (best %.1f ms), %zu points\n",
                name, q.OpenMillis, q.QueryMillis, q.QueryBest, q.Points);
  std::printf("history: query \"30 дней\" / \"24 часа\" = %.2f (query), %.2f (open + query)\n",
              month.QueryMillis / day.QueryMillis,
              (month.OpenMillis + month.QueryMillis) / (day.OpenMillis + day.QueryMillis));

  Ui::HistoryPage page(nullptr);
  page.resize(1000, 600);
  page.SetHistoryFile(path);
  page.SetClock([end] { return end - 1; });
  page.Reload();
  const auto drawDay = TimeDraw(page, Ui::HistoryPage::RangeDay);
  const auto drawMonth = TimeDraw(page, Ui::HistoryPage::RangeMonth);
  std::printf(
      "history: page query and draw \"24 часа\": %.1f ms (best %.1f), \"30 дней\": "
      "%.1f ms (best %.1f); ratio %.2f (medians), %.2f (best); goal <= 2\n",
      drawDay.first, drawDay.second, drawMonth.first, drawMonth.second,
      drawMonth.first / drawDay.first, drawMonth.second / drawDay.second);

  // Retention as the program applies it at start-up: the file's first (which adds its
  // indexes), again with nothing old enough, then on three following days, each taking
  // the oldest day away. Around it, what the indexes add to each trace the recorder
  // writes: 1,000 traces into the file before and after.
  const auto inserts = [&](const char* when, int64_t from) {
    std::vector<double> wall;
    History::RunRecorder recorder(path);
    for (int i = 0; i < kWindow; ++i) {
      const int64_t t = from + i * 60;
      const auto t0 = Clock::now();
      (void)recorder.Record(HistorySample::Run(from),
                            HistorySample::Trace(t, i % kTargets, kHops, 0));
      wall.push_back(Micros(Clock::now() - t0));
    }
    std::printf("history: insert per trace %s: median %.0f us\n", when, Median(wall));
  };
  const auto retention = [&](const char* what, int keepDays) {
    const auto t0 = Clock::now();
    const std::vector<std::string> lines = History::ApplyRetention(path, keepDays, end);
    std::printf("history: retention at start-up, %s: %.1f ms\n", what,
                Micros(Clock::now() - t0) / 1000.0);
    // What retention told the console: a fault, or what went when more than a day did.
    for (const std::string& line : lines) std::printf("history:   %s\n", line.c_str());
  };
  inserts("before retention's indexes", end);
  retention("the file's first (adds its indexes)", days);
  retention("nothing old", days);
  for (int gone = 1; gone <= 3 && gone < days; ++gone)
    retention(("deleting day " + std::to_string(gone)).c_str(), days - gone);
  inserts("with retention's indexes", end + kWindow * 60);
  {
    // The days lowered to a week: what the window goes through, step by step.
    History::Retention lowered(path, 7, end);
    std::vector<double> steps;
    const auto t0 = Clock::now();
    while (!lowered.Done()) {
      const auto s0 = Clock::now();
      (void)lowered.Step();
      steps.push_back(Micros(Clock::now() - s0) / 1000.0);
    }
    std::printf(
        "history: retention lowered to 7 days: %zu steps, %lld traces, longest step %.1f ms, "
        "median %.1f ms, %.0f ms in all\n",
        steps.size(), static_cast<long long>(lowered.Deleted()),
        *std::max_element(steps.begin(), steps.end()), Median(steps),
        Micros(Clock::now() - t0) / 1000.0);
  }

  fs::remove_all(folder, ec);

  // The same writes on the disk, where each target's transaction is flushed.
  const std::string diskFolder = MakeFolder(fs::path(argv[0]).parent_path());
  if (!diskFolder.empty()) {
    std::vector<double> synced;
    History::RunRecorder recorder(History::HistoryFilePath(diskFolder));
    for (int i = 0; i < kWindow; ++i) {
      const auto t0 = Clock::now();
      (void)recorder.Record(HistorySample::Run(start),
                            HistorySample::Trace(start + i * 60, 0, kHops, 0));
      synced.push_back(Micros(Clock::now() - t0));
    }
    std::printf(
        "history: on disk (%s): synced insert per trace, 1000 traces: mean %.2f ms, "
        "median %.2f ms\n",
        diskFolder.c_str(), Mean(synced, 0, synced.size()) / 1000.0, Median(synced) / 1000.0);
    fs::remove_all(diskFolder, ec);
  }
  return 0;
}
