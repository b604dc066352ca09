/*
 * Tests RunAndCapture and KillProcessesByName. Scripts written into temporary folders record their
 * pids in marker files, and the helpers poll for those markers and read process state from /proc.
 * Most tests run RunAndCapture on an async thread while the main thread kills by name. Together
 * they show that a kill reaches only runs started through RunAndCapture, matches names without
 * regard to case, ends helpers in the same process group, and lets the run return even if an
 * escaped helper holds its output open. They also show that the cancel callback is the last look
 * before a start, and that a kill made during that look waits for the child and then ends it.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "support/TempDir.h"

using namespace std::chrono_literals;
using Platform::KillProcessesByName;
using Platform::RunAndCapture;
using TestSupport::TempDir;

namespace {

std::string WriteScript(const std::filesystem::path& path, const std::string& body) {
  TestSupport::WriteFile(path, "#!/bin/sh\n" + body);
  // 0755 makes the script executable; the path comes back as a string ready to pass as the
  // program.
  chmod(path.c_str(), 0755);
  return path.string();
}

bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The file must also be non-empty: shell redirection creates it before echo writes the pid,
    // and an empty file would make ReadPid throw.
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A process exists and is not a zombie.
bool IsRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the ")" that closes the command name; rfind is used because the name
  // itself may contain ')', and +2 skips ") ". A missing /proc entry counts as not running.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool WaitUntilGone(pid_t pid, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!IsRunning(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t ReadPid(const std::filesystem::path& path) {
  // stol throws if the file is empty or does not start with a number.
  return static_cast<pid_t>(std::stol(TestSupport::ReadFile(path)));
}

// Kills by name until a kill was made (the run may not be registered yet).
bool KillWhenRegistered(const std::string& name, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (KillProcessesByName(name)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

TEST(ProcessTest, CapturesStdoutOnlyAndPassesArgumentsUnchanged) {
  TempDir dir;
  auto prog = WriteScript(dir.Path() / "show",
                          "echo to-stderr >&2\n"
                          "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                          "exit 3\n");
  // Spaces, $HOME, an empty argument and * come back unchanged, so nothing expands them. An exit
  // status of 3 still counts as started, and the stderr line is left out of the capture.
  auto r = RunAndCapture(prog, {"-c 30", "a b", "$HOME", "", "*"});
  EXPECT_TRUE(r.Started);
  EXPECT_EQ(r.Output, "[-c 30]\n[a b]\n[$HOME]\n[]\n[*]\n");
}

TEST(ProcessTest, StdinIsEmptyAndNoOtherDescriptorIsInherited) {
  TempDir dir;
  // A descriptor opened without close-on-exec, as another thread or library might.
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto prog = WriteScript(dir.Path() / "fds",
                          "cat\n"
                          "if [ -e /proc/$$/fd/$1 ]; then echo leaked; else echo clean; fi\n");
  auto r = RunAndCapture(prog, {std::to_string(leaky)});
  close(leaky);
  EXPECT_TRUE(r.Started);
  EXPECT_EQ(r.Output, "clean\n");
}

TEST(ProcessTest, FindsProgramOnPath) {
  auto r = RunAndCapture("echo", {"hello"});
  EXPECT_TRUE(r.Started);
  EXPECT_EQ(r.Output, "hello\n");
}

TEST(ProcessTest, ProgramThatCannotStartIsNotStarted) {
  TempDir dir;
  TestSupport::WriteFile(dir.Path() / "plain", "#!/bin/sh\necho no\n");  // not executable
  std::filesystem::create_directories(dir.Path() / "folder");
  // A missing file, a file without the execute bit, a folder, a name not found on PATH and an
  // empty name.
  const std::string cases[] = {
      (dir.Path() / "missing").string(),
      (dir.Path() / "plain").string(),
      (dir.Path() / "folder").string(),
      "mtrk-no-such-program-on-path",
      "",
  };
  for (const auto& program : cases) {
    SCOPED_TRACE(program);
    auto r = RunAndCapture(program, {});
    EXPECT_FALSE(r.Started);
    EXPECT_EQ(r.Output, "");
  }
}

TEST(ProcessTest, LargeOutputIsReadWhole) {
  // 10485760 bytes is 10 MiB, far more than a pipe holds, so the output must be read while the
  // child runs.
  auto r = RunAndCapture("head", {"-c", "10485760", "/dev/urandom"});
  EXPECT_TRUE(r.Started);
  EXPECT_EQ(r.Output.size(), 10485760u);
}

TEST(ProcessTest, KillEndsOwnRunFromAnotherThreadAndSparesOthersOfTheSameName) {
  TempDir dir;
  // The script starts a sleeping helper, writes the helper's pid to "<marker>.child" and then its
  // own pid to the marker, and waits.
  auto prog = WriteScript(dir.Path() / "mtr" / "mtr",
                          "echo started\n"
                          "sleep 60 &\n"
                          "echo $! > \"$1.child\"\n"
                          "echo $$ > \"$1\"\n"
                          "wait\n");
  auto ownMarker = dir.Path() / "own";
  auto otherMarker = dir.Path() / "other";

  // The same program started outside RunAndCapture: another program's process.
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    execl(prog.c_str(), prog.c_str(), otherMarker.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(WaitForFile(otherMarker));

  auto run = std::async(std::launch::async, [&] { return RunAndCapture(prog, {ownMarker.string()}); });
  ASSERT_TRUE(WaitForFile(ownMarker));
  // own.child is written before own, so it already exists once own has content.
  pid_t ownChild = ReadPid(dir.Path() / "own.child");

  // Upper case still matches the file name mtr.
  EXPECT_TRUE(KillProcessesByName("MTR"));
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto r = run.get();
  EXPECT_TRUE(r.Started);
  // Only what was printed before the kill is captured.
  EXPECT_EQ(r.Output, "started\n");
  EXPECT_TRUE(WaitUntilGone(ownChild)) << "the helper it started must go with it";

  EXPECT_TRUE(IsRunning(other));
  EXPECT_TRUE(IsRunning(ReadPid(dir.Path() / "other.child")));
  // The other process was spared, so after the kill nothing remains for a kill to find.
  EXPECT_FALSE(KillProcessesByName("mtr")) << "nothing of ours is running any more";

  // Cleanup of the processes this test started outside RunAndCapture.
  kill(ReadPid(dir.Path() / "other.child"), SIGKILL);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

TEST(ProcessTest, KillMatchesFileNameOrWholePathIgnoringCase) {
  TempDir dir;
  auto prog = WriteScript(dir.Path() / "Mtr", "exec sleep 60\n");
  struct Case {
    std::string name;
    bool matches;
  };
  // Matches are the file name in any case, the whole path, and the path with the name in another
  // case; prefixes, an added extension, the name it exec'd into and the folder must not match.
  const Case cases[] = {
      {"mTr", true},
      {prog, true},
      {dir.Dir() + "MTR", true},
      {"mt", false},
      {"mtr.exe", false},
      {"sleep", false},  // what it became is not what this program started
      {dir.Dir(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = std::async(std::launch::async, [&] { return RunAndCapture(prog, {}); });
    if (c.matches) {
      EXPECT_TRUE(KillWhenRegistered(c.name));
    } else {
      // Gives the run time to register, so a false result is not only a kill that came too early.
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(KillProcessesByName(c.name));
      EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout);
      // Ends the run by its full path, so the next case starts with nothing running.
      EXPECT_TRUE(KillWhenRegistered(prog));
    }
    EXPECT_EQ(run.wait_for(10s), std::future_status::ready);
  }
}

TEST(ProcessTest, KilledRunReturnsEvenWhenAnEscapedHelperHoldsItsOutput) {
  TempDir dir;
  // setsid puts the helper outside the process group, so the kill cannot reach it
  // and the pipe stays open; the run must return all the same.
  auto prog = WriteScript(dir.Path() / "mtr",
                          "echo partial\n"
                          "setsid sh -c 'echo $$ > \"$1\"; exec sleep 60' sh \"$1\" &\n"
                          "wait\n");
  auto marker = dir.Path() / "pid";
  auto run = std::async(std::launch::async, [&] { return RunAndCapture(prog, {marker.string()}); });
  ASSERT_TRUE(WaitForFile(marker));
  EXPECT_TRUE(KillProcessesByName("mtr"));
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get().Output, "partial\n");
  kill(ReadPid(marker), SIGKILL);
}

TEST(ProcessTest, RunThatClosedItsOutputCanStillBeKilled) {
  TempDir dir;
  // exec >&- closes stdout, so the capture pipe reaches end of file while the process keeps
  // running.
  auto prog = WriteScript(dir.Path() / "mtr",
                          "echo done\n"
                          "exec >&-\n"
                          "echo $$ > \"$1\"\n"
                          "sleep 60\n");
  auto marker = dir.Path() / "pid";
  auto run = std::async(std::launch::async, [&] { return RunAndCapture(prog, {marker.string()}); });
  ASSERT_TRUE(WaitForFile(marker));
  // End of file on the output alone does not end the run; it also waits for the process.
  EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout) << "waits for the process to end";
  EXPECT_TRUE(KillProcessesByName("mtr"));
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get().Output, "done\n");
}

TEST(ProcessTest, KillWithNothingRunningMakesNoAttempt) {
  EXPECT_FALSE(KillProcessesByName("mtr"));
  // An empty name also matches nothing.
  EXPECT_FALSE(KillProcessesByName(""));
}

TEST(ProcessTest, CancelledRunStartsNothing) {
  TempDir dir;
  auto marker = dir.Path() / "started";
  auto prog = WriteScript(dir.Path() / "mtr", "echo yes > \"$1\"\necho out\n");
  // A callback that answers true stops the run before it starts, leaving Started false, Cancelled
  // true and no output; the 100 ms pause gives a child started by mistake time to create the
  // marker.
  auto r = RunAndCapture(prog, {marker.string()}, [] { return true; });
  EXPECT_FALSE(r.Started);
  EXPECT_TRUE(r.Cancelled);
  EXPECT_EQ(r.Output, "");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(marker));

  r = RunAndCapture(prog, {marker.string()}, [] { return false; });
  EXPECT_TRUE(r.Started);
  EXPECT_FALSE(r.Cancelled);
  EXPECT_EQ(r.Output, "out\n");
}

// A kill that comes while a run is taking its last look at the cancel condition waits
// for the start and then ends the new child: no child escapes between look and start.
TEST(ProcessTest, KillDuringTheLastLookEndsTheChildThenStarted) {
  TempDir dir;
  auto prog = WriteScript(dir.Path() / "mtr", "echo started\nexec sleep 60\n");
  std::future<bool> kill;
  // The callback starts the kill on another thread and holds it off for 200 ms; the kill can only
  // finish after the child has started.
  auto r = RunAndCapture(prog, {}, [&] {
    kill = std::async(std::launch::async, [] { return KillProcessesByName("mtr"); });
    // The kill cannot get in while this look lasts.
    EXPECT_EQ(kill.wait_for(200ms), std::future_status::timeout);
    return false;
  });
  // A valid future shows the callback ran.
  ASSERT_TRUE(kill.valid());
  EXPECT_TRUE(kill.get()) << "the kill found the child started after the look";
  EXPECT_TRUE(r.Started);
}
