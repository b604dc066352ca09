// A writer killed in the middle of a target: the file stays readable and holds every
// target written before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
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

using HistoryTest::kT0;

// The hop count of trace i, so that a partly written trace would show.
int HopsOf(int i) { return 3 + i % 17; }

std::string TargetOf(int i) { return "t" + std::to_string(i) + ".example"; }

void WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) ::_exit(3);
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// Every stored trace has all its hops, and the file passes SQLite's own check.
void ExpectWholeTraces(const std::string& path) {
  EXPECT_EQ(Scalar(path, "PRAGMA integrity_check"), "ok");
  Database db;
  ASSERT_TRUE(db.Open(path, Database::Role::Reader).Ok);
  for (const auto& entry : ListTargets(db)) {
    const int i = std::stoi(entry.Target.substr(1));
    for (const auto& t : ReadTraces(db, entry.Target, 0, INT64_MAX))
      EXPECT_EQ(ReadHops(db, t.Id).size(), static_cast<size_t>(HopsOf(i))) << entry.Target;
  }
}

TEST(HistoryCrashTest, KillBeforeTheCommitOfATargetKeepsEveryEarlierTarget) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    RunRecorder recorder(path);
    for (int i = 0; i < 5; ++i)
      if (!recorder.Record(MakeRun(kT0), MakeTrace(kT0 + i, TargetOf(i), HopsOf(i))).empty())
        ::_exit(2);
    recorder.SetBeforeCommit([&] {
      WriteAll(ready[1], "x", 1);
      for (;;) ::pause();
    });
    recorder.Record(MakeRun(kT0), MakeTrace(kT0 + 5, TargetOf(5), HopsOf(5)));
    ::_exit(1);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child never reached the sixth target";
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(Count(path, "traces"), 5);
  int64_t hops = 0;
  for (int i = 0; i < 5; ++i) hops += HopsOf(i);
  EXPECT_EQ(Count(path, "hops"), hops);
  EXPECT_EQ(Scalar(path, "SELECT count(*) FROM traces WHERE target = 't5.example'"), "0");
  ExpectWholeTraces(path);

  // The next run writes on as if nothing had happened.
  RunRecorder next(path);
  EXPECT_TRUE(next.Record(MakeRun(kT0 + 60), MakeTrace(kT0 + 60, TargetOf(6), HopsOf(6))).empty());
  EXPECT_EQ(Count(path, "traces"), 6);
}

TEST(HistoryCrashTest, KillAtAnyMomentLosesAtMostTheTargetBeingWritten) {
  TestSupport::TempDir dir;
  const std::string path = HistoryFilePath(dir.Dir());
  std::mt19937 random(20240501);
  int next = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(acks[0]);
      RunRecorder recorder(path);
      for (int i = next;; ++i) {
        if (!recorder.Record(MakeRun(kT0 + round), MakeTrace(kT0 + i, TargetOf(i), HopsOf(i)))
                 .empty())
          ::_exit(2);
        WriteAll(acks[1], &i, sizeof i);
      }
    }
    ::close(acks[1]);
    // Let it commit a few targets, then kill it wherever it happens to be.
    int acknowledged = -1;
    for (int n = 0; n < 3; ++n) ASSERT_EQ(::read(acks[0], &acknowledged, sizeof acknowledged), 4);
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    int value = 0;
    while (::read(acks[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
      acknowledged = value;
    ::close(acks[0]);

    // Every target the child saw committed is there, and nothing is half there.
    for (int i = 0; i <= acknowledged; ++i)
      ASSERT_EQ(Scalar(path, "SELECT count(*) FROM traces WHERE target = '" + TargetOf(i) + "'"),
                "1")
          << TargetOf(i);
    ExpectWholeTraces(path);
    next = static_cast<int>(Count(path, "traces"));
    ASSERT_GE(next, acknowledged + 1);
    ASSERT_LE(next, acknowledged + 2);
  }
}

}  // namespace
