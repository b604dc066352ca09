#include "server/SmtpSink.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/Shell.h"

extern char** environ;

namespace ServerTest {

namespace {

std::string SinkScript() { return std::string(MTRK_TEST_FIXTURES) + "/../server/smtp_sink.py"; }

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// aiosmtpd on a free port of 127.0.0.1, writing what it takes into a folder.

}  // namespace

SmtpSink::SmtpSink(std::vector<std::string> extra, const std::string& netns) {
  std::vector<std::string> args;
  if (!netns.empty()) {
    args = {"ip", "netns", "exec", netns};
    extra.insert(extra.end(), {"--host", "0.0.0.0"});
  }
  args.insert(args.end(), {kPython, SinkScript(), "--dir", m_dir.Path().string()});
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // `ip netns exec` runs the interpreter in its own place: the pid stays the server's.
  if (posix_spawnp(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  const std::string line = ReadLine(fds[0]);  // EOF when the server could not start
  close(fds[0]);
  if (line.rfind("PORT ", 0) == 0) m_port = std::stoi(line.substr(5));
}

SmtpSink::~SmtpSink() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
}

std::vector<nlohmann::json> SmtpSink::Messages() const {
  std::vector<nlohmann::json> out;
  for (int i = 1;; ++i) {
    char name[16];
    snprintf(name, sizeof name, "%04d.json", i);
    const auto path = m_dir.Path() / name;
    if (!std::filesystem::exists(path)) break;
    out.push_back(nlohmann::json::parse(TestSupport::ReadFile(path)));
  }
  return out;
}

}  // namespace ServerTest
