// The built program started as a user would, with Qt's own options on its command line.
// Every outside service is a refused loopback port, so a cycle ends at once (no public
// site answers) and the program ends by itself after its last cycle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/HttpServers.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A copy of the program in its own folder, with its services pointed at a refused port.
class ProgramFolder {
 public:
  explicit ProgramFolder(const TestSupport::RefusedPort& refused) {
    fs::copy_file(MTRK_PROGRAM, Exe());
    const std::string nowhere = refused.Url("/");
    fs::create_directories(m_dir.Path() / "data");
    TestSupport::WriteFile(
        m_dir.Path() / "data" / "mtrkorvane.conf",
        "[Services]\nDefaultReportURL=https://127.0.0.1:" + std::to_string(refused.Port()) +
            "\nUpdateInfoURL=" + nowhere + "\nIPInfoService1URL=" + nowhere +
            "\nIPInfoService2URL=" + nowhere + "\nIPInfoService3URL=" + nowhere +
            "\nNetworkDbURL=" + nowhere + "\nPublicSites=" + nowhere + "\n");
  }

  fs::path Exe() const { return m_dir.Path() / "mtrkorvane"; }
  fs::path Output() const { return m_dir.Path() / "output.txt"; }

  std::vector<fs::path> ResultFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(m_dir.Path() / "data"))
      if (entry.path().filename().string().rfind("MTR-Result-", 0) == 0)
        files.push_back(entry.path());
    return files;
  }

 private:
  TestSupport::TempDir m_dir;
};

// The environment of this test without any display, plus the given variables.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    for (const char* drop : {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="})
      if (entry.rfind(drop, 0) == 0) goto skip;
    env.push_back(entry);
  skip:;
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t Start(const ProgramFolder& folder, const std::vector<std::string>& args,
            const std::vector<std::string>& env) {
  std::vector<std::string> argStrings = {folder.Exe().string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env;
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, folder.Output().c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status, or -1 when the process had to be killed at the deadline.
int WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// "--count 1" must reach the program whatever Qt option stands before it: the one cycle
// runs, the result file is written and the program ends by itself with code 0. Before,
// Qt took "--count" as the value of its own option and the window waited for ever.
TEST(ProgramArguments, QtOptionsTakeNothingFromTheProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"session", {"-session", "--count", "1"}, {"QT_QPA_PLATFORM=offscreen"}},
      {"style", {"-style", "--count", "1"}, {"QT_QPA_PLATFORM=offscreen"}},
      {"platform without its value", {"-platform", "--count", "1"}, {"QT_QPA_PLATFORM=offscreen"}},
      {"reverse", {"-reverse", "-c", "1"}, {"QT_QPA_PLATFORM=offscreen"}},
      // Qt still gets its options that the program does not know: without a display,
      // only "-platform offscreen" lets it start at all.
      {"platform given to Qt", {"-platform", "offscreen", "--count", "1"}, {}},
  };
  TestSupport::RefusedPort refused;
  std::vector<std::unique_ptr<ProgramFolder>> folders;
  std::vector<pid_t> pids;
  // All at once: each waits five seconds after its last cycle.
  for (const Case& c : cases) {
    folders.push_back(std::make_unique<ProgramFolder>(refused));
    pids.push_back(Start(*folders.back(), c.args, Environment(c.env)));
    ASSERT_GT(pids.back(), 0) << c.name;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(WaitUntil(pids[i], deadline), 0) << TestSupport::ReadFile(folders[i]->Output());
    const auto files = folders[i]->ResultFiles();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() == 1) {
      EXPECT_NE(TestSupport::ReadFile(files[0]).find("Все циклы отработаны [ всего: 1 ]"),
                std::string::npos);
    }
  }
}

}  // namespace

namespace {

// The program catches SIGTERM once its handler is in place (SigCgt of /proc lists it).
bool CatchesSigterm(pid_t pid) {
  const std::string status = TestSupport::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
  return (mask >> (SIGTERM - 1)) & 1;
}

// SIGTERM (a log-out, a shutdown) ends the program whatever box of the start-up is
// open, as the user's own close of the box would, with exit code 0; it never waits on.
TEST(ProgramArguments, SigtermEndsTheProgramWhileABoxIsOpen) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool downloadFolderBlocked;  // a file in the way: the folder error box
  };
  const std::vector<Case> cases = {
      {"help box", {"--help"}, false},
      {"conflict box", {"--target", "a.test", "--source-targets", "/etc/hostname"}, false},
      {"folder error box", {}, true},
      {"idle window", {}, false},
  };
  TestSupport::RefusedPort refused;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(refused);
    if (c.downloadFolderBlocked)
      TestSupport::WriteFile(folder.Exe().parent_path() / "download", "a file, not a folder");
    const pid_t pid = Start(folder, c.args, Environment({"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_GT(pid, 0);
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!CatchesSigterm(pid) && std::chrono::steady_clock::now() < ready)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Whenever it arrives from here on, the signal waits for the box's own event loop.
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitUntil(pid, std::chrono::steady_clock::now() + std::chrono::seconds(30)), 0)
        << TestSupport::ReadFile(folder.Output());
  }
}

}  // namespace
