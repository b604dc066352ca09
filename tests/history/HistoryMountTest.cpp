// A history in a folder that cannot be written and on a disk that fills up. Root
// writes through file permissions, so these run again inside a mount namespace of
// their own, on small tmpfs mounts that nothing else sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/Database.h"
#include "history/HistoryTestSupport.h"
#include "history/Queries.h"
#include "history/Retention.h"
#include "history/RunRecorder.h"
#include "support/NetNs.h"
#include "support/TempDir.h"

namespace {

using namespace History;
using HistoryTest::Count;
using HistoryTest::MakeRun;
using HistoryTest::MakeTrace;
namespace fs = std::filesystem;

using HistoryTest::kT0;
// Set only in the rerun child, this variable tells a test that it is already inside the mount
// namespace, and its value names the child's scratch folder.
constexpr const char* kInside = "MTRK_HISTORY_MOUNT_DIR";

// A failing command is recorded as a non-fatal failure with its output. The result is also
// returned, so callers can make it fatal with ASSERT_TRUE.
bool Shell(const std::vector<std::string>& argv) {
  const auto result = TestSupport::RunCommand(argv);
  EXPECT_EQ(result.ExitCode, 0) << argv[0] << ": " << result.Output;
  return result.ExitCode == 0;
}

// Runs this one test again in a new mount namespace with kInside naming a folder.
void RunInsideMountNamespace(const std::string& testName) {
  // command -v fails if either tool is missing. Both checks skip rather than fail, because the
  // environment cannot run the test.
  if (TestSupport::RunCommand({"sh", "-c", "command -v unshare mount"}).ExitCode != 0)
    GTEST_SKIP() << "SKIPPED LOUDLY: unshare or mount missing";
  if (TestSupport::RunCommand({"unshare", "-m", "true"}).ExitCode != 0)
    GTEST_SKIP() << "SKIPPED LOUDLY: cannot make a mount namespace (not root?)";
  TestSupport::TempDir dir;
  // The child is this same test binary, filtered down to the one named test.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Private propagation keeps the tmpfs mounts the child makes out of the parent's namespace. env
  // sets kInside only for the child, so the rerun takes the branch that runs the checks.
  const auto result = TestSupport::RunCommand({"unshare", "-m", "--propagation", "private", "env",
                                               std::string(kInside) + "=" + dir.Dir(), self,
                                               "--gtest_filter=" + testName});
  ASSERT_TRUE(result.Started);
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  // Requiring exactly one passed test catches a filter that matched nothing, or a child that
  // skipped.
  EXPECT_NE(result.Output.find("[  PASSED  ] 1 test"), std::string::npos) << result.Output;
}

TEST(HistoryMountTest, ReadOnlyFolderGivesOneLinePerRun) {
  const char* inside = std::getenv(kInside);
  // Outside the namespace the test only launches its rerun; every check below runs in the child.
  if (!inside) {
    RunInsideMountNamespace("HistoryMountTest.ReadOnlyFolderGivesOneLinePerRun");
    return;
  }
  const std::string folder = std::string(inside) + "data/";
  fs::create_directories(folder);
  // A tmpfs of its own, so the later remount to read-only touches this folder alone.
  ASSERT_TRUE(Shell({"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", folder}));
  fs::create_directories(folder + "empty");
  fs::create_directories(folder + "kept");
  const std::string kept = HistoryFilePath(folder + "kept/");
  {
    // The block ends the recorder's lifetime before the folder becomes read-only.
    RunRecorder recorder(kept);
    ASSERT_TRUE(recorder.Record(MakeRun(kT0), MakeTrace(kT0, "a.example")).empty());
  }
  ASSERT_TRUE(Shell({"mount", "-o", "remount,ro", folder}));

  // Two cases: a folder with no history yet, and a history written while the folder was still
  // writable.
  for (const std::string& path : {HistoryFilePath(folder + "empty/"), kept}) {
    SCOPED_TRACE(path);
    RunRecorder run(path);
    const auto lines = run.Record(MakeRun(kT0 + 60), MakeTrace(kT0 + 60, "a.example"));
    // Only the first Record of a run reports the failure; it gives one line naming the path, and
    // the next two Records return nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("История трассировок не записана"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    EXPECT_TRUE(run.Record(MakeRun(kT0 + 60), MakeTrace(kT0 + 61, "b.example")).empty());
    EXPECT_TRUE(run.Record(MakeRun(kT0 + 60), MakeTrace(kT0 + 62, "c.example")).empty());
    // The next run says it again, once.
    RunRecorder next(path);
    EXPECT_EQ(next.Record(MakeRun(kT0 + 120), MakeTrace(kT0 + 120, "a.example")).size(), 1u);
  }
  // The failed attempts left no history file behind in the empty folder.
  EXPECT_FALSE(fs::exists(HistoryFilePath(folder + "empty/")));
  // The start-up retention cannot delete either and says so in one line.
  EXPECT_EQ(ApplyRetention(kept, 1, kT0 + 10 * 86400).size(), 1u);
  ASSERT_TRUE(Shell({"mount", "-o", "remount,rw", folder}));
  EXPECT_EQ(Count(kept, "traces"), 1) << "the file that was there is unharmed";
  Shell({"umount", folder});
}

TEST(HistoryMountTest, HistoryInAFolderThatCannotBeWrittenCanStillBeRead) {
  const char* inside = std::getenv(kInside);
  if (!inside) {
    RunInsideMountNamespace("HistoryMountTest.HistoryInAFolderThatCannotBeWrittenCanStillBeRead");
    return;
  }
  const std::string folder = std::string(inside) + "data/";
  fs::create_directories(folder);
  ASSERT_TRUE(Shell({"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", folder}));
  // One history closed as the program closes it; one whose last traces are still in its
  // log, as a program killed in the middle of a run leaves it.
  for (const char* name : {"closed", "killed", "old"}) fs::create_directories(folder + name);
  {
    // Written and then closed by the recorder's destructor at the end of the block.
    RunRecorder recorder(HistoryFilePath(folder + "closed/"));
    ASSERT_TRUE(recorder.Record(MakeRun(kT0), MakeTrace(kT0, "a.example")).empty());
    ASSERT_TRUE(recorder.Record(MakeRun(kT0), MakeTrace(kT0 + 60, "b.example")).empty());
  }
  {
    // Finish comes before the second Record, so the trace at kT0 + 60 is written after it while
    // the recorder is still open.
    RunRecorder recorder(HistoryFilePath(folder + "killed/"));
    ASSERT_TRUE(recorder.Record(MakeRun(kT0), MakeTrace(kT0, "a.example")).empty());
    recorder.Finish();
    ASSERT_TRUE(recorder.Record(MakeRun(kT0), MakeTrace(kT0 + 60, "b.example")).empty());
    // The files as they are now, log and all, while the writer still has them open.
    for (const char* suffix : {"", "-wal"})
      fs::copy_file(HistoryFilePath(folder + "killed/") + suffix,
                    HistoryFilePath(folder + "old/") + suffix);
  }
  // The recorder has gone out of scope, so the copied main file and its -wal log are moved over
  // the closed ones only now. Removing -shm then leaves what a killed writer leaves behind.
  fs::rename(HistoryFilePath(folder + "old/"), HistoryFilePath(folder + "killed/"));
  fs::rename(HistoryFilePath(folder + "old/") + "-wal", HistoryFilePath(folder + "killed/") + "-wal");
  fs::remove(HistoryFilePath(folder + "killed/") + "-shm");
  ASSERT_TRUE(Shell({"mount", "-o", "remount,ro", folder}));

  for (const char* name : {"closed", "killed"}) {
    SCOPED_TRACE(name);
    const std::string path = HistoryFilePath(folder + name + "/");
    Database writer;
    // The normal Reader open fails on the read-only mount, but OpenForReading must still succeed
    // and report ReadOnly. The killed copy must still show the trace at kT0.
    EXPECT_FALSE(writer.Open(path, Database::Role::Reader).Ok) << "the case this is about";
    Database db;
    const OpenOutcome opened = db.OpenForReading(path);
    ASSERT_TRUE(opened.Ok) << opened.Error;
    EXPECT_TRUE(db.ReadOnly());
    const auto targets = ListTargets(db);
    ASSERT_GE(targets.size(), 1u);
    EXPECT_EQ(targets[0].Target, "a.example");
    EXPECT_EQ(ReadTraces(db, "a.example", kT0 - 10, kT0 + 10).size(), 1u);
  }
  // Nothing was made in the folder.
  EXPECT_FALSE(fs::exists(HistoryFilePath(folder + "closed/") + "-wal"));
  // The folder is made writable again before it is unmounted.
  ASSERT_TRUE(Shell({"mount", "-o", "remount,rw", folder}));
  Shell({"umount", folder});
}

TEST(HistoryMountTest, FullDiskGivesOneLinePerRunAndKeepsWhatWasWritten) {
  const char* inside = std::getenv(kInside);
  if (!inside) {
    RunInsideMountNamespace("HistoryMountTest.FullDiskGivesOneLinePerRunAndKeepsWhatWasWritten");
    return;
  }
  const std::string folder = std::string(inside) + "small/";
  fs::create_directories(folder);
  // Only 1 MB, so traces of 25 hops fill the disk well before 5000 Records.
  ASSERT_TRUE(Shell({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder}));
  const std::string path = HistoryFilePath(folder);

  RunRecorder run(path);
  int written = 0;
  std::vector<std::string> lines;
  int i = 0;
  // The loop stops at the first Record that returns a line, or after 5000 tries. written counts
  // only the Records before that one.
  for (; i < 5000 && lines.empty(); ++i) {
    lines = run.Record(MakeRun(kT0), MakeTrace(kT0 + i, "a.example", 25));
    if (lines.empty()) ++written;
  }
  ASSERT_EQ(lines.size(), 1u) << "the disk never filled";
  // The single line must mention that the disk is full.
  EXPECT_NE(lines[0].find("full"), std::string::npos) << lines[0];
  EXPECT_GT(written, 10);
  // The run goes on quietly.
  for (int n = 0; n < 5; ++n, ++i)
    EXPECT_TRUE(run.Record(MakeRun(kT0), MakeTrace(kT0 + i, "a.example", 25)).empty());

  Database db;
  ASSERT_TRUE(db.Open(path, Database::Role::Reader).Ok);
  db.Close();
  // The count is at least written, not equal to it. The five quiet Records after the failure are
  // not counted, yet some of them may have been stored.
  EXPECT_GE(Count(path, "traces"), written);
  EXPECT_EQ(HistoryTest::Scalar(path, "PRAGMA integrity_check"), "ok");
  Shell({"umount", folder});
}

}  // namespace
