#pragma once
// Building blocks of the history tests: traces with believable hops, and direct looks
// into a history file through SQLite itself.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/HistorySample.h"
#include "history/Records.h"

namespace HistoryTest {

constexpr int64_t kT0 = 1714564800;  // 2024-05-01 12:00 UTC
constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

// A run judged by the high criterion, from a known public address (the sample's).
inline History::RunInfo MakeRun(int64_t start) { return HistorySample::Run(start); }

// A trace of hopCount hops: a home router, the provider's door, middle hops and the
// target; middleLoss at the third hop, targetLoss and targetAvg at the last.
inline History::TraceRecord MakeTrace(int64_t time, const std::string& target, int hopCount = 6,
                                      double targetLoss = 0, double targetAvg = 20,
                                      double middleLoss = 0) {
  History::TraceRecord t;
  t.Time = time;
  t.Target = target;
  t.Destination = target + ".dest";
  for (int i = 0; i < hopCount; ++i) {
    History::HopRecord h;
    h.Number = i + 1;
    h.Host = i == 0 ? "192.168.1.1" : "198.51.100." + std::to_string(i);
    h.Name = i == 1 ? "door.provider.example" : "";
    h.Snt = 30;
    h.Avg = 1.0 + 3.0 * i;
    h.Last = h.Avg + 0.5;
    h.Best = h.Avg - 0.5;
    h.Wrst = h.Avg + 4;
    h.StDev = 0.75;
    if (i == 2) h.Loss = middleLoss;
    if (i == hopCount - 1) {
      h.Host = "192.0.2.10";
      h.Loss = targetLoss;
      h.Avg = targetAvg;
    }
    t.Hops.push_back(h);
  }
  return t;
}

// One value of a query without parameters, read through a connection of its own.
inline std::string Scalar(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value = "<error>";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    // A writer closing its connection folds its log into the file and holds the lock
    // for that moment.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      const int code = sqlite3_step(s);
      if (code == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(s, 0);
        value = text ? reinterpret_cast<const char*>(text) : "<null>";
      } else if (code == SQLITE_DONE) {
        value = "<none>";
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close_v2(db);
  return value;
}

// Rows of chart_rollup that differ from the buckets summed afresh from the traces, in
// either direction; "0" when the rollup is exactly what the traces say.
inline std::string RollupDifferences(const std::string& path) {
  std::string kept =
      "SELECT target, level, bucket, traces, valued, round(sum_loss, 6), round(sum_avg, 6), "
      "round(sum_middle, 6), peak_loss, problems, furthest, first_time, last_time "
      "FROM chart_rollup";
  std::string fresh;
  for (int level : {300, 1800}) {
    const std::string l = std::to_string(level);
    if (!fresh.empty()) fresh += " UNION ALL ";
    fresh += "SELECT target, " + l + ", (time / " + l + ") * " + l +
             ", count(*), count(target_loss), round(total(target_loss), 6), "
             "round(total(target_avg), 6), round(total(worst_middle_loss), 6), "
             "max(max(coalesce(target_loss, 0), coalesce(worst_middle_loss, 0))), "
             "sum(verdict <> 0), max(verdict), min(time), max(time) FROM traces "
             "GROUP BY target, time / " +
             l;
  }
  // Compound selects bind left to right: each side is a subquery of its own.
  kept = "SELECT * FROM (" + kept + ")";
  fresh = "SELECT * FROM (" + fresh + ")";
  return Scalar(path, "SELECT (SELECT count(*) FROM (" + kept + " EXCEPT " + fresh +
                          ")) + (SELECT count(*) FROM (" + fresh + " EXCEPT " + kept + "))");
}

inline int64_t Count(const std::string& path, const std::string& table) {
  const std::string v = Scalar(path, "SELECT count(*) FROM " + table);
  return v.empty() || v[0] == '<' ? -1 : std::stoll(v);
}

}  // namespace HistoryTest
