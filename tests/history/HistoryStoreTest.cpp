// The history store on real SQLite files in temporary folders.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "app/TidyDataDir.h"
#include "console/Stamps.h"
#include "history/Database.h"
#include "history/HistoryTestSupport.h"
#include "history/Queries.h"
#include "history/Retention.h"
#include "history/RunRecorder.h"
#include "history/Schema.h"
#include "support/TempDir.h"

namespace {

using namespace History;
using HistoryTest::Count;
using HistoryTest::MakeRun;
using HistoryTest::MakeTrace;
using HistoryTest::Scalar;
namespace fs = std::filesystem;

using HistoryTest::kDay;
using HistoryTest::kT0;

// Two recorders on one path stand for two program runs: the first writes two traces of one run,
// the second one trace of a new run, so the file must hold 2 runs, 3 traces and 5 + 0 + 3 = 8 hop
// rows.
TEST(HistoryStoreTest, RunIsRecordedAndReadBack) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  {
    RunRecorder recorder(path);
    // Constructing the recorder alone must not make the file; only the first Record creates it.
    EXPECT_FALSE(fs::exists(path)) << "nothing is created before the first target";
    TraceRecord first = MakeTrace(kT0 + 10, "game.example", 5, 0, 31.5, 6.0);
    first.TraceVerdict = Verdict::Further;
    first.Send = SendOutcome::Sent;
    // Only hop index 2 is flagged, which the hop loop below checks with i == 2.
    first.Hops[2].Problem = true;
    first.Hops[3].Host = "???";
    // A non-ASCII name must come back byte for byte.
    first.Hops[3].Name = "имя.пример";
    // Zero hops and an empty destination stand for a report that could not be read; the trace is
    // still stored, with no hop rows.
    TraceRecord second = MakeTrace(kT0 + 20, "other.example", 0);  // unreadable report: no hops
    second.Destination = "";
    second.Send = SendOutcome::Failed;
    // Record returns the lines meant for the user; an empty result means the trace was written
    // without complaint.
    EXPECT_TRUE(recorder.Record(MakeRun(kT0), first).empty());
    EXPECT_TRUE(recorder.Record(MakeRun(kT0), second).empty());
  }
  {
    RunRecorder nextRun(path);
    TraceRecord third = MakeTrace(kT0 + 70, "game.example", 3, 100, 0);
    third.TraceVerdict = Verdict::Client;
    third.Send = SendOutcome::Off;
    // A different start time makes this a second run row; its empty texts must read back as empty
    // strings.
    RunInfo run = MakeRun(kT0 + 60);
    run.PublicIP = "";
    run.Network = "";
    run.Provider = "";
    // Repeated spaces and non-ASCII text in the criteria are stored as given.
    run.Criteria = "Низкие   ( Loss >= 11..20 % )";
    EXPECT_TRUE(nextRun.Record(run, third).empty());
  }

  // Scalar reads through its own connection, so this checks the file itself is in WAL mode.
  EXPECT_EQ(Scalar(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Scalar(path, "SELECT version FROM schema_version"),
            std::to_string(CurrentSchemaVersion()));
  EXPECT_EQ(Count(path, "runs"), 2);
  EXPECT_EQ(Count(path, "traces"), 3);
  EXPECT_EQ(Count(path, "hops"), 8);

  Database db;
  ASSERT_TRUE(db.Open(path, Database::Role::Reader).Ok);
  // game.example sorts first; its first and last times span both runs, kT0 + 10 to kT0 + 70,
  // across its two traces.
  const auto targets = ListTargets(db);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].Target, "game.example");
  EXPECT_EQ(targets[0].FirstTime, kT0 + 10);
  EXPECT_EQ(targets[0].LastTime, kT0 + 70);
  EXPECT_EQ(targets[0].Traces, 2);
  EXPECT_EQ(targets[1].Target, "other.example");

  // The end kT0 + 71 is one past the second trace's time, so that trace is included.
  const auto game = ReadTraces(db, "game.example", kT0, kT0 + 71);
  ASSERT_EQ(game.size(), 2u);
  EXPECT_EQ(game[0].Trace.Time, kT0 + 10);
  EXPECT_EQ(game[0].Trace.Destination, "game.example.dest");
  EXPECT_EQ(game[0].Trace.TraceVerdict, Verdict::Further);
  EXPECT_EQ(game[0].Trace.Send, SendOutcome::Sent);
  EXPECT_EQ(game[1].Trace.TraceVerdict, Verdict::Client);
  EXPECT_EQ(game[1].Trace.Send, SendOutcome::Off);
  EXPECT_NE(game[0].RunId, game[1].RunId);
  // The range is half open.
  EXPECT_EQ(ReadTraces(db, "game.example", kT0 + 11, kT0 + 70).size(), 0u);

  // Hops of one trace come back by trace id, numbered from 1.
  const auto hops = ReadHops(db, game[0].Id);
  ASSERT_EQ(hops.size(), 5u);
  // MakeTrace gives the same figures for the same arguments, so a fresh copy is the expectation;
  // the Problem, Host and Name edits made before recording are checked on their own.
  const TraceRecord expected = MakeTrace(kT0 + 10, "game.example", 5, 0, 31.5, 6.0);
  for (size_t i = 0; i < hops.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hops[i].Number, static_cast<int>(i + 1));
    // At the target hop (i = 4) only Avg is replaced by 31.5; Last, Best and Wrst were derived
    // from 1 + 3 * 4 = 13 before that, giving 13.5, 12.5 and 17.
    EXPECT_DOUBLE_EQ(hops[i].Loss, expected.Hops[i].Loss);
    EXPECT_EQ(hops[i].Snt, 30);
    EXPECT_DOUBLE_EQ(hops[i].Last, expected.Hops[i].Last);
    EXPECT_DOUBLE_EQ(hops[i].Avg, expected.Hops[i].Avg);
    EXPECT_DOUBLE_EQ(hops[i].Best, expected.Hops[i].Best);
    EXPECT_DOUBLE_EQ(hops[i].Wrst, expected.Hops[i].Wrst);
    EXPECT_DOUBLE_EQ(hops[i].StDev, 0.75);
    EXPECT_EQ(hops[i].Problem, i == 2);
  }
  EXPECT_EQ(hops[1].Name, "door.provider.example");
  EXPECT_EQ(hops[3].Host, "???");
  EXPECT_EQ(hops[3].Name, "имя.пример");
  EXPECT_DOUBLE_EQ(hops[4].Avg, 31.5);

  // A range from 0 to a day past kT0 covers every trace of that target.
  const auto other = ReadTraces(db, "other.example", 0, kT0 + kDay);
  ASSERT_EQ(other.size(), 1u);
  // A trace stored without hops reads back with an empty hop list and keeps its send outcome.
  EXPECT_TRUE(ReadHops(db, other[0].Id).empty());
  EXPECT_EQ(other[0].Trace.Send, SendOutcome::Failed);

  // The run is fetched through the RunId stored on the trace; its texts are the sample's from
  // MakeRun.
  const auto run1 = ReadRun(db, game[0].RunId);
  ASSERT_TRUE(run1.has_value());
  EXPECT_EQ(run1->StartTime, kT0);
  EXPECT_EQ(run1->Criteria, "Высокие ( Loss >= 1..4 % )");
  EXPECT_DOUBLE_EQ(run1->LossLow, 1.0);
  EXPECT_DOUBLE_EQ(run1->LossHigh, 4.0);
  EXPECT_EQ(run1->PublicIP, "203.0.113.57");
  EXPECT_EQ(run1->Network, "203.0.113.0/24");
  EXPECT_EQ(run1->Provider, "Example Telecom");
  const auto run2 = ReadRun(db, game[1].RunId);
  ASSERT_TRUE(run2.has_value());
  EXPECT_EQ(run2->Criteria, "Низкие   ( Loss >= 11..20 % )");
  EXPECT_EQ(run2->PublicIP, "");
  // An id with no row gives no value rather than an empty run.
  EXPECT_FALSE(ReadRun(db, 9999).has_value());
}

TEST(HistoryStoreTest, RecordsTextsAsGivenWithoutInterpretingThem) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  RunRecorder recorder(path);
  // Quotes, SQL and HTML characters must be stored and matched as plain text, used both as target
  // and provider.
  const std::string odd = "x'); DROP TABLE traces; --\"<b>&amp;";
  RunInfo run = MakeRun(kT0);
  run.Provider = odd;
  EXPECT_TRUE(recorder.Record(run, MakeTrace(kT0, odd, 2)).empty());
  Database db;
  ASSERT_TRUE(db.Open(path, Database::Role::Reader).Ok);
  // The target is looked up by the same odd string, so the query must match it exactly; [0, kT0 +
  // 1) includes the trace at kT0.
  const auto traces = ReadTraces(db, odd, 0, kT0 + 1);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].Trace.Target, odd);
  EXPECT_EQ(ReadRun(db, traces[0].RunId)->Provider, odd);
}

TEST(HistoryStoreTest, LockedFileGivesOneLinePerRunAndTheRunGoesOn) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  {
    RunRecorder first(path);
    // The first run writes, so the file and its tables exist before another connection locks them.
    ASSERT_TRUE(first.Record(MakeRun(kT0), MakeTrace(kT0, "a.example")).empty());
  }
  // Another program holds the write lock.
  sqlite3* other = nullptr;
  // A separate raw connection starting BEGIN IMMEDIATE takes the write lock and keeps it until
  // ROLLBACK, so the recorder's writes cannot go through.
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);

  RunRecorder run(path);
  // The one line carries the program's message and SQLite's own error text, which mentions the
  // lock.
  const auto lines = run.Record(MakeRun(kT0 + 60), MakeTrace(kT0 + 60, "a.example"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("История трассировок не записана"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("locked"), std::string::npos) << lines[0];
  // A second failure within the same recorder adds no line.
  EXPECT_TRUE(run.Record(MakeRun(kT0 + 60), MakeTrace(kT0 + 61, "b.example")).empty())
      << "one line per run";

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
  // With the lock released the same recorder writes again without reopening.
  EXPECT_TRUE(run.Record(MakeRun(kT0 + 60), MakeTrace(kT0 + 62, "c.example")).empty());
  // a.example from the first run and c.example remain; the b.example trace written under the lock
  // is lost.
  EXPECT_EQ(Count(path, "traces"), 2) << "the first run's target and the last one";
  // No run row was written while the lock held; it is written together with c.example.
  EXPECT_EQ(Count(path, "runs"), 2) << "the run's row came with its first written target";
  EXPECT_EQ(Scalar(path, "SELECT target FROM traces ORDER BY id DESC LIMIT 1"), "c.example");

  // A new run that meets the lock again says so again.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  // A fresh recorder starts with no complaint made, so it reports the lock again.
  RunRecorder later(path);
  EXPECT_EQ(later.Record(MakeRun(kT0 + 120), MakeTrace(kT0 + 120, "a.example")).size(), 1u);
  sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

std::string ReadAll(const fs::path& p) { return TestSupport::ReadFile(p); }

TEST(HistoryStoreTest, DamagedFileIsMovedAsideAndANewOneStarted) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  std::string garbage;
  // About 13 KB of text with no SQLite header, so opening it as a database fails.
  for (int i = 0; i < 300; ++i) garbage += "this is not a database, it is a text file. ";
  TestSupport::WriteFile(path, garbage);
  // Unrelated files in the same folder must survive the recovery byte for byte.
  TestSupport::WriteFile(dir.Path() / "MTR-Result-2024.05.01 10.00.00.txt", "result\r\n");
  TestSupport::WriteFile(dir.Path() / "game.example.md5", "0123\r\n");
  TestSupport::WriteFile(dir.Path() / "mtrkorvane.conf", "[State]\r\nMaxSnt=30\r\n");

  RunRecorder recorder(path);
  const auto lines = recorder.Record(MakeRun(kT0), MakeTrace(kT0, "a.example"));
  // Exactly one line is expected; if there are more, the second is printed to show what went
  // wrong.
  ASSERT_EQ(lines.size(), 1u) << (lines.size() > 1 ? lines[1] : "");
  EXPECT_NE(lines[0].find("Файл истории трассировок повреждён"), std::string::npos) << lines[0];
  // After the move the recorder carries on with the new file and says nothing more.
  EXPECT_TRUE(recorder.Record(MakeRun(kT0), MakeTrace(kT0 + 1, "b.example")).empty());

  std::vector<fs::path> aside;
  // Only names starting with "history-damaged-" count as moved-aside files.
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    if (entry.path().filename().string().rfind("history-damaged-", 0) == 0)
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  // The line names the full path of the moved file.
  EXPECT_NE(lines[0].find(aside[0].string()), std::string::npos) << lines[0];
  EXPECT_EQ(aside[0].extension(), ".sqlite");
  EXPECT_EQ(ReadAll(aside[0]), garbage) << "the damaged file is kept as it was";
  // The new file holds both traces written after the move: a.example and b.example.
  EXPECT_EQ(Count(path, "traces"), 2);
  // Nothing else in the folder is touched.
  EXPECT_EQ(ReadAll(dir.Path() / "MTR-Result-2024.05.01 10.00.00.txt"), "result\r\n");
  EXPECT_EQ(ReadAll(dir.Path() / "game.example.md5"), "0123\r\n");
  EXPECT_EQ(ReadAll(dir.Path() / "mtrkorvane.conf"), "[State]\r\nMaxSnt=30\r\n");
}

TEST(HistoryStoreTest, FileDamagedInsideIsReplacedWhenAWriteFindsIt) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  {
    RunRecorder recorder(path);
    // 200 traces of 20 hops each make the file span many pages, so there is room to damage pages
    // past the first.
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(recorder.Record(MakeRun(kT0), MakeTrace(kT0 + i, "a.example", 20)).empty());
  }
  // Fold the log into the file, then scribble over every page but the first: the
  // header and the schema still read, the tables do not.
  ASSERT_EQ(Scalar(path, "PRAGMA wal_checkpoint(TRUNCATE)").substr(0, 1), "0");
  // After the checkpoint the main file holds every row, so overwriting it damages real data.
  std::string bytes = ReadAll(path);
  ASSERT_GT(bytes.size(), 8192u);
  // Every byte from offset 4096 onward is replaced by a pattern that depends on its offset; the
  // first 4096 bytes stay.
  for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 7));
  TestSupport::WriteFile(path, bytes);

  RunRecorder recorder(path);
  // Opening succeeds because the first page still reads; the damage shows only when the write
  // reaches the tables.
  const auto lines = recorder.Record(MakeRun(kT0 + kDay), MakeTrace(kT0 + kDay, "b.example"));
  bool damaged = false;
  // The damage word may come in any of the returned lines, so all are searched.
  for (const auto& line : lines) damaged = damaged || line.find("повреждён") != std::string::npos;
  EXPECT_TRUE(damaged) << (lines.empty() ? "no line" : lines[0]);
  // The replacement file holds only the new b.example trace.
  EXPECT_EQ(Count(path, "traces"), 1);
  EXPECT_EQ(Scalar(path, "PRAGMA integrity_check"), "ok");
}

TEST(HistoryStoreTest, FileOfANewerProgramIsLeftAlone) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  {
    RunRecorder recorder(path);
    ASSERT_TRUE(recorder.Record(MakeRun(kT0), MakeTrace(kT0, "a.example")).empty());
  }
  // Scalar opens read-write, so it can raise the stored version; RETURNING gives the new value
  // back.
  ASSERT_EQ(Scalar(path, "UPDATE schema_version SET version = 99 RETURNING version"), "99");
  RunRecorder recorder(path);
  const auto lines = recorder.Record(MakeRun(kT0), MakeTrace(kT0 + 1, "a.example"));
  ASSERT_EQ(lines.size(), 1u);
  // The recorder refuses the file with one line and writes nothing.
  EXPECT_NE(lines[0].find("более новой версией"), std::string::npos) << lines[0];
  EXPECT_EQ(Count(path, "traces"), 1);
  // The version is not lowered or rewritten by the refused open.
  EXPECT_EQ(Scalar(path, "SELECT version FROM schema_version"), "99");
}

TEST(HistoryStoreTest, RetentionDeletesOldTracesTheirHopsAndEmptyRuns) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  // now is 200 days past kT0, so every trace time below is positive.
  const int64_t now = kT0 + 200 * kDay;
  {
    RunRecorder old(path);
    // Both traces of this run are older than 90 days.
    old.Record(MakeRun(now - 100 * kDay), MakeTrace(now - 100 * kDay, "a.example", 4));
    old.Record(MakeRun(now - 100 * kDay), MakeTrace(now - 91 * kDay, "a.example", 4));
  }
  {
    RunRecorder straddling(path);
    // The 95-day trace goes and the 89-day one stays, so this run keeps a trace.
    straddling.Record(MakeRun(now - 95 * kDay), MakeTrace(now - 95 * kDay, "b.example", 4));
    straddling.Record(MakeRun(now - 95 * kDay), MakeTrace(now - 89 * kDay, "b.example", 4));
  }
  {
    RunRecorder recent(path);
    recent.Record(MakeRun(now - kDay), MakeTrace(now, "a.example", 4));
  }
  ASSERT_EQ(Count(path, "traces"), 5);

  // A retention of 0 days deletes nothing and says nothing.
  EXPECT_TRUE(ApplyRetention(path, 0, now).empty());
  EXPECT_EQ(Count(path, "traces"), 5) << "0 keeps everything";

  // "0" means chart_rollup equals the buckets summed afresh from the traces.
  EXPECT_EQ(HistoryTest::RollupDifferences(path), "0");
  // Nine days went: one line says what.
  const auto lines = ApplyRetention(path, 90, now);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Из истории удалены трассировки старше 90 дн., записанные с " +
                          Console::DateStamp(Console::LocalTime(now - 100 * kDay)) + " по " +
                          Console::DateStamp(Console::LocalTime(now - 91 * kDay)) + ": 3");
  // The 89-day and the recent trace remain, 2 traces of 4 hops = 8 hop rows.
  EXPECT_EQ(Count(path, "traces"), 2);
  EXPECT_EQ(Count(path, "hops"), 8);
  // The old run loses both traces and is deleted; the straddling and recent runs remain.
  EXPECT_EQ(Count(path, "runs"), 2) << "the run with no trace left is gone";
  EXPECT_EQ(Scalar(path, "SELECT min(time) FROM traces"), std::to_string(now - 89 * kDay));

  EXPECT_EQ(HistoryTest::RollupDifferences(path), "0");
  // A cutoff inside a bucket: what is left of that bucket is summed again.
  {
    RunRecorder sameBucket(path);
    // kT0 and kDay are multiples of 1800, so now is a bucket edge and now - 1000 and now - 940
    // share the 1800-second bucket starting at now - 1800.
    sameBucket.Record(MakeRun(now - 1000), MakeTrace(now - 1000, "a.example", 4, 3, 10));
    sameBucket.Record(MakeRun(now - 1000), MakeTrace(now - 940, "a.example", 4, 5, 20));
    sameBucket.Record(MakeRun(now - 1000), MakeTrace(now + kDay - 900, "b.example", 4));
  }
  // One day before the given time is now - 970: the 89-day trace and the one at now - 1000 go, the
  // one at now - 940 stays.
  ApplyRetention(path, 1, now + kDay - 970);
  // The traces at now, now - 940 and now + kDay - 900 remain.
  EXPECT_EQ(Count(path, "traces"), 3);
  EXPECT_EQ(HistoryTest::RollupDifferences(path), "0");
  // Only the kept trace at now - 940 is left in its 1800-second bucket.
  EXPECT_EQ(Scalar(path, "SELECT sum(traces) FROM chart_rollup WHERE level = 1800 AND bucket = " +
                             std::to_string((now - 940) / 1800 * 1800)),
            "1");

  // However far ahead the clock, the newest day recorded stays.
  EXPECT_TRUE(ApplyRetention(path, 1, now + 200 * kDay).empty());
  EXPECT_EQ(Count(path, "traces"), 2);
  // Two traces of 4 hops; the straddling run lost its last trace and is gone, leaving 2 runs.
  EXPECT_EQ(Count(path, "hops"), 8);
  EXPECT_EQ(Count(path, "runs"), 2);
  EXPECT_EQ(HistoryTest::RollupDifferences(path), "0");

  // No history yet: nothing is created.
  TestSupport::TempDir empty;
  // A missing file stays missing: retention on it creates nothing and reports nothing.
  EXPECT_TRUE(ApplyRetention(HistoryFilePath(empty.Dir()), 90, now).empty());
  EXPECT_FALSE(fs::exists(HistoryFilePath(empty.Dir())));
}

// SQLite's plan of a statement on the file, its steps joined by " | ".
std::string Plan(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string plan;
  // Read-only, so looking at the plan cannot create or change the file.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    // Each EXPLAIN QUERY PLAN row holds its detail text, such as "SCAN traces" or a SEARCH using
    // an index, in column 3.
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &s, nullptr) ==
        SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW)
        plan += std::string(plan.empty() ? "" : " | ") +
                reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
    sqlite3_finalize(s);
  }
  sqlite3_close_v2(db);
  // The marker shows in failure messages when no plan row came back.
  return plan.empty() ? "<no plan>" : plan;
}

TEST(HistoryStoreTest, RetentionReachesOldTracesThroughIndexesAFileOfAnyBuildStillOpens) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  const int64_t now = kT0 + 200 * kDay;
  {
    RunRecorder recorder(path);
    // Both traces belong to one run and are 10 days and 1 day old.
    recorder.Record(MakeRun(now - 10 * kDay), MakeTrace(now - 10 * kDay, "a.example"));
    recorder.Record(MakeRun(now - 10 * kDay), MakeTrace(now - kDay, "a.example"));
  }
  const std::string indexes =
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
      "('traces_by_time', 'traces_by_run')";
  // Before any retention the file has neither index.
  ASSERT_EQ(Scalar(path, indexes), "0") << "a file as earlier builds leave it";

  // Nothing old: the indexes are added, the schema version stays, so the build that
  // wrote the file still opens it.
  EXPECT_TRUE(ApplyRetention(path, 90, now).empty());
  EXPECT_EQ(Scalar(path, indexes), "2");
  EXPECT_EQ(Scalar(path, "SELECT version FROM schema_version"),
            std::to_string(CurrentSchemaVersion()));
  EXPECT_EQ(Count(path, "traces"), 2);

  // Each statement finds its rows through an index, never by reading a whole table:
  // a start with months of history costs what it deletes.
  for (const char* sql :
       {kRetention.Oldest, kRetention.Hops, kRetention.Runs, kRetention.Traces}) {
    const std::string plan = Plan(path, sql);
    for (const char* table : {"traces", "hops", "runs"})
      EXPECT_EQ(plan.find(std::string("SCAN ") + table), std::string::npos) << sql << "\n"
                                                                           << plan;
  }

  // A second retention finds them there, and the recorder keeps them up to date.
  EXPECT_TRUE(ApplyRetention(path, 5, now).empty());
  EXPECT_EQ(Count(path, "traces"), 1);
  EXPECT_EQ(Count(path, "runs"), 1);
  EXPECT_EQ(Scalar(path, indexes), "2");
  EXPECT_EQ(Scalar(path, "PRAGMA integrity_check"), "ok");
}

TEST(HistoryStoreTest, StartUpTidyLeavesTheHistoryAlone) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  // The recorder stays open, so its -wal file exists and is compared too.
  RunRecorder recorder(path);
  ASSERT_TRUE(recorder.Record(MakeRun(kT0), MakeTrace(kT0, "a.example")).empty());
  const std::string before = ReadAll(path);
  ASSERT_TRUE(fs::exists(path + "-wal"));
  const std::string walBefore = ReadAll(path + "-wal");
  // A date far ahead of every file, so any tidying by age would reach the history if it looked at
  // it.
  App::TidyDataDir(dir.Dir(), "2099.01.01");
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(ReadAll(path + "-wal"), walBefore);
  EXPECT_EQ(Count(path, "traces"), 1);
}

TEST(HistoryStoreTest, DamagedNamesAreDatedAndNeverTaken) {
  TestSupport::TempDir dir;
  // dir.Dir() ends with a separator, as the plain concatenation relies on.
  const std::string path = dir.Dir() + "history.sqlite";
  const std::string first = DamagedFileName(path, kT0);
  EXPECT_EQ(first.substr(0, dir.Dir().size()), dir.Dir());
  const std::string name = first.substr(dir.Dir().size());
  // "history-damaged-YYYY.MM.DD HH.MM.SS.sqlite", in local time.
  ASSERT_EQ(name.size(), std::string("history-damaged-2024.05.01 12.00.00.sqlite").size()) << name;
  EXPECT_EQ(name.substr(0, 16), "history-damaged-");
  EXPECT_EQ(name.substr(name.size() - 7), ".sqlite");
  // Once the dated name is taken, the same time gives the name with "-2" before ".sqlite".
  TestSupport::WriteFile(first, "x");
  const std::string second = DamagedFileName(path, kT0);
  EXPECT_EQ(second, first.substr(0, first.size() - 7) + "-2.sqlite");
}

}  // namespace

namespace {

// The traces of a copy of the history file alone, without its log beside it, as a user
// who copies the file gets them.
std::string TracesOfACopy(const TestSupport::TempDir& dir, const std::string& path) {
  // Only the main file is copied, not its -wal, so the count shows what has been folded into it.
  const fs::path copy = dir.Path() / "copy" / "history.sqlite";
  fs::create_directories(copy.parent_path());
  // copy_file with default options fails on an existing target, so the previous copy is removed
  // first.
  fs::remove(copy);
  fs::copy_file(path, copy);
  return Scalar(copy.string(), "SELECT count(*) FROM traces");
}

TEST(HistoryStoreTest, FileAloneHoldsEverythingAfterARunAndAfterACheckpoint) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  // The recorder stays alive, as in a program that ends without tidying up.
  RunRecorder recorder(path);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(recorder.Record(MakeRun(kT0), MakeTrace(kT0 + i * 60, "game.example")).empty());
  // After Finish the copy holds all 3 traces and the -wal file is missing or empty.
  recorder.Finish();
  EXPECT_EQ(TracesOfACopy(dir, path), "3");
  std::error_code ec;
  // The error_code overload keeps a vanished -wal file from throwing.
  EXPECT_EQ(fs::exists(path + "-wal") ? fs::file_size(path + "-wal", ec) : 0u, 0u);

  // A later run writes again, and a checkpoint by anyone folds it in while the writer
  // holds its file open.
  ASSERT_TRUE(recorder.Record(MakeRun(kT0 + kDay), MakeTrace(kT0 + kDay, "game.example")).empty());
  EXPECT_EQ(Count(path, "runs"), 2);
  // A checkpoint through a separate call succeeds while the recorder still holds the file, and the
  // copy then shows 4.
  EXPECT_TRUE(CheckpointFile(path));
  EXPECT_EQ(TracesOfACopy(dir, path), "4");

  // No file: nothing is made.
  EXPECT_TRUE(CheckpointFile(dir.Dir() + "none.sqlite"));
  EXPECT_FALSE(fs::exists(dir.Dir() + "none.sqlite"));
}

}  // namespace

namespace {

TEST(HistoryStoreTest, ClockSetAheadDeletesNothingThatTheRetentionKeeps) {
  // A month of history, one trace a day, then starts with the clock ahead.
  struct Case {
    // Seconds added to kT0 to make the time given to retention.
    int64_t ahead;
    // Days to keep.
    int days;
    // Traces expected to remain out of the 30 recorded.
    int64_t left;
    // Whether retention returns one line.
    bool told;
  };
  // The 7-day case keeps kT0 - 7 days through kT0, 8 traces, so a trace exactly 7 days older than
  // the newest stays; the 1-day case keeps 2 the same way.
  const Case cases[] = {
      {0, 90, 30, false},         // nothing old
      {200 * kDay, 90, 30, false},  // the clock far ahead: the month stays
      {200 * kDay, 7, 8, true},   // the newest week (and its first day) stays
      {200 * kDay, 1, 2, true},
      {-100 * kDay, 90, 30, false},  // the clock set back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ahead / kDay) + " days ahead, " + std::to_string(c.days) + " kept");
    TestSupport::TempDir dir;
    const std::string path = HistoryFilePath(dir.Dir());
    {
      RunRecorder recorder(path);
      for (int64_t age = 29; age >= 0; --age)
        ASSERT_TRUE(recorder.Record(MakeRun(kT0 - 30 * kDay), MakeTrace(kT0 - age * kDay, "a.example"))
                        .empty());
    }
    const auto lines = ApplyRetention(path, c.days, kT0 + c.ahead);
    EXPECT_EQ(Count(path, "traces"), c.left);
    // In every case the newest trace, at kT0, remains.
    EXPECT_EQ(Scalar(path, "SELECT max(time) FROM traces"), std::to_string(kT0));
    EXPECT_EQ(lines.size(), c.told ? 1u : 0u);
    EXPECT_EQ(HistoryTest::RollupDifferences(path), "0");
  }

  // Only the oldest day going is not worth a line.
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  {
    RunRecorder recorder(path);
    // Two traces just over 90 days old, by two hours and one hour, then one at kT0.
    for (int64_t at : {kT0 - 90 * kDay - 7200, kT0 - 90 * kDay - 3600, kT0})
      ASSERT_TRUE(recorder.Record(MakeRun(kT0 - 91 * kDay), MakeTrace(at, "a.example")).empty());
  }
  // The clock is a minute past kT0, so both old traces fall outside the 90 days and are deleted.
  EXPECT_TRUE(ApplyRetention(path, 90, kT0 + 60).empty());
  EXPECT_EQ(Count(path, "traces"), 1);
}

}  // namespace
