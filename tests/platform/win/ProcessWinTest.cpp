// The Windows side of processes, run under wine or Windows: arguments through
// CreateProcessW, stops by name through the child's job, a child that dies with us.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "base/ReplacingFile.h"
#include "platform/Files.h"
#include "platform/HostInfo.h"
#include "platform/Launch.h"
#include "platform/Process.h"
#include "platform/WinText.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

// Built beside the test program.
std::string Helper() { return Platform::ExecutableDir() + "args_helper.exe"; }

// The helper copied to folder/name, so that it runs under that path and that name.
std::string CopyHelper(const std::filesystem::path& folder, const std::string& name) {
  // create_directories lets the folder be nested and possibly already present; overwrite_existing
  // lets a later copy reuse the same name; the result is converted back to UTF-8 for the Platform
  // calls.
  std::filesystem::create_directories(folder);
  const std::filesystem::path to = folder / Platform::FsPath(name);
  std::filesystem::copy_file(Platform::FsPath(Helper()), to, std::filesystem::copy_options::overwrite_existing);
  return Platform::Utf8Path(to);
}

// Polls every 20 ms until the file exists and holds text, then parses it as a process id; it gives
// 0 once the limit passes, and callers assert against 0. The non-empty check covers the moment
// between the helper creating the file and its single write.
DWORD WaitForPid(const std::filesystem::path& file, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::string text;
    if (std::filesystem::exists(file)) {
      text = TestSupport::ReadFile(file);
      if (!text.empty()) return static_cast<DWORD>(std::stoul(text));
    }
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

// A failed OpenProcess is counted as ended, since a process that no longer exists cannot be
// opened; otherwise it waits up to ms milliseconds for the handle to be signalled.
bool EndsWithin(DWORD pid, DWORD ms) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;  // already gone
  const bool ended = WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

TEST(ProcessWin, ArgumentsArriveAsTheyWereGiven) {
  // Each list goes through RunAndCapture to the helper, which prints each argument it received on
  // its own line; the cases cover leading dashes, an embedded quote, trailing backslashes,
  // backslash runs before a quote, a UNC prefix, double spaces, a tab and Cyrillic, all of which
  // depend on correct quoting for CreateProcessW.
  const std::vector<std::vector<std::string>> cases = {
      {"-4", "-n", "-r", "-w", "-c 10", "-j", "10.0.0.1"},
      {"--", "-F/path"},
      {"quote\"inside", "trailing\\", "C:\\Users\\Вася\\", "two  spaces", "tab\there"},
      {"\\\\server\\share\\", "a\\\\\"b", "пример.рф"},
  };
  for (const auto& args : cases) {
    std::string expected;
    // The helper switches stdout to binary, so each argument is followed by a bare "\n" with no
    // CR.
    for (const auto& a : args) expected += a + "\n";
    const auto run = Platform::RunAndCapture(Helper(), args);
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(expected, run.Output);
  }
}

TEST(ProcessWin, ProgramInAFolderWithACyrillicName) {
  TestSupport::TempDir dir;
  // Both the folder and the file name are Cyrillic, so the program path itself has to survive the
  // wide-character start.
  const std::string program = CopyHelper(dir.Path() / Platform::FsPath("Вася"), "помощник.exe");
  const auto run = Platform::RunAndCapture(program, {"один"});
  ASSERT_TRUE(run.Started);
  EXPECT_EQ("один\n", run.Output);
}

TEST(ProcessWin, MissingProgramAndCancelledStartStartNothing) {
  EXPECT_FALSE(Platform::RunAndCapture("C:/no/such/program.exe", {}).Started);
  // The third argument is a cancel check; one that returns true at once yields Started false and
  // Cancelled true, and the helper never runs.
  const auto cancelled = Platform::RunAndCapture(Helper(), {"x"}, [] { return true; });
  EXPECT_FALSE(cancelled.Started);
  EXPECT_TRUE(cancelled.Cancelled);
}

// A stop by name ends the child and what it started (its job), and the reader returns.
TEST(ProcessWin, KillByNameEndsTheChildAndItsChildren) {
  struct Case {
    std::string fileName;
    std::string killName;
  };
  // The cases are an exact name without extension, the same name in another case with ".EXE", and
  // a program whose file is mtrkorvane-trace.exe that must still answer to "mtr".
  const Case cases[] = {{"mtr.exe", "mtr"}, {"mtr.exe", "MTR.EXE"}, {"mtrkorvane-trace.exe", "mtr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName + " by " + c.killName);
    TestSupport::TempDir dir;
    const std::string program = CopyHelper(dir.Path(), c.fileName);
    const std::filesystem::path pidFile = dir.Path() / "pid";
    // In --hold mode the helper never exits on its own, and RunAndCapture only returns once the
    // run ends, so it runs on another thread while this one waits for the pid files.
    auto run = std::async(std::launch::async,
                          [&] { return Platform::RunAndCapture(program, {"--hold", Platform::Utf8Path(pidFile)}); });
    // Both pid files must appear before the kill, so the grandchild already exists when the stop
    // by name happens.
    const DWORD child = WaitForPid(pidFile);
    const DWORD grandchild = WaitForPid(dir.Path() / "pid.child");
    ASSERT_NE(0u, child);
    ASSERT_NE(0u, grandchild);
    // A name that matches nothing returns false and must not disturb the running child.
    EXPECT_FALSE(Platform::KillProcessesByName("other"));
    EXPECT_TRUE(Platform::KillProcessesByName(c.killName));
    // The capture must come back within 30 s, which shows the reader is not left waiting once both
    // the child and the grandchild are gone.
    ASSERT_EQ(std::future_status::ready, run.wait_for(30s));
    EXPECT_TRUE(run.get().Started);
    EXPECT_TRUE(EndsWithin(child, 10000));
    EXPECT_TRUE(EndsWithin(grandchild, 10000));
  }
}

// Killed outright, the program runs no code; its children end with it all the same.
TEST(ProcessWin, ChildrenDieWithTheProgram) {
  // The chain is: this test, the helper with --capture, the helper with --hold run through
  // RunAndCapture, then the helper with --sleep. The outer helper is started with plain
  // CreateProcessW so the test holds its process handle.
  TestSupport::TempDir dir;
  const std::filesystem::path pidFile = dir.Path() / "pid";
  std::wstring line = L"\"" + Platform::Widen(Helper()) + L"\" --capture \"" + pidFile.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  const DWORD child = WaitForPid(pidFile);
  const DWORD grandchild = WaitForPid(dir.Path() / "pid.child");
  ASSERT_NE(0u, child);
  ASSERT_NE(0u, grandchild);
  // TerminateProcess gives the capturing helper no chance to run any code, so the child and
  // grandchild ending afterwards cannot come from cleanup inside it.
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  EXPECT_TRUE(EndsWithin(child, 10000));
  EXPECT_TRUE(EndsWithin(grandchild, 10000));
}

TEST(ProcessWin, LaunchedProgramGetsTheExtraVariables) {
  TestSupport::TempDir dir;
  // Started with no arguments and MTRK_HELPER_ENV_OUT set, the helper writes the value of
  // MTRK_UPDATE_DIR to that file; this shows that both extra variables reached a program started
  // in a Cyrillic folder.
  const std::string program = CopyHelper(dir.Path() / Platform::FsPath("Программы"), "mtrkorvane-setup.exe");
  const std::string out = Platform::Utf8Path(dir.Path()) + "/переменная.txt";
  ASSERT_TRUE(Platform::LaunchDetached(
      program, {{"MTRK_UPDATE_DIR", "C:/Users/Вася/mtrkorvane/"}, {"MTRK_HELPER_ENV_OUT", out}}));
  const auto end = std::chrono::steady_clock::now() + 30s;
  std::string value;
  // Polls every 50 ms, for up to 30 s, until the output file exists.
  while (std::chrono::steady_clock::now() < end && !std::filesystem::exists(Platform::FsPath(out)))
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(200ms);  // the file is written in one call right after it is made
  ASSERT_TRUE(Base::ReadWholeFile(out, value));
  EXPECT_EQ("C:/Users/Вася/mtrkorvane/", value);
  // A program that does not exist makes LaunchDetached return false.
  EXPECT_FALSE(Platform::LaunchDetached(Platform::Utf8Path(dir.Path()) + "/missing.exe"));
}

TEST(ProcessWin, MtrIsTheOwnMtrWhenPresentElseOurTracer) {
  // With no mtr/mtr.exe under exeDir, MtrProgram gives exeDir + "mtrkorvane-trace.exe"; once a
  // copy sits at mtr/mtr.exe, it gives that path instead.
  TestSupport::TempDir dir;
  const std::string exeDir = Platform::Utf8Path(dir.Path() / Platform::FsPath("Вася")) + "/";
  std::filesystem::create_directories(Platform::FsPath(exeDir));
  EXPECT_EQ(exeDir + "mtrkorvane-trace.exe", Platform::MtrProgram(exeDir));
  CopyHelper(Platform::FsPath(exeDir + "mtr"), "mtr.exe");
  EXPECT_EQ(exeDir + "mtr/mtr.exe", Platform::MtrProgram(exeDir));
}

}  // namespace
