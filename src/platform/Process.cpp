#include "platform/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Text.h"

extern char** environ;

namespace Platform {
namespace {

// One child started by RunAndCapture. It stays registered until it has exited but
// before it is reaped, so its pid and process group cannot have been reused by the
// time anyone signals them.
struct Child {
  pid_t Pid = -1;
  pid_t Pgid = -1;
  std::string Program;
  int WakeFd = -1;  // written by KillProcessesByName so the reader stops waiting
};

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

std::vector<std::shared_ptr<Child>>& Registry() {
  static std::vector<std::shared_ptr<Child>> children;
  return children;
}

void Unregister(const std::shared_ptr<Child>& child) {
  std::lock_guard lock(RegistryMutex());
  auto& reg = Registry();
  for (auto it = reg.begin(); it != reg.end(); ++it) {
    if (*it == child) {
      reg.erase(it);
      return;
    }
  }
}

std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class FileActions {
 public:
  FileActions() { m_ok = posix_spawn_file_actions_init(&m_fa) == 0; }
  ~FileActions() {
    if (m_ok) posix_spawn_file_actions_destroy(&m_fa);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool Ok() const { return m_ok; }
  posix_spawn_file_actions_t* Get() { return &m_fa; }

 private:
  posix_spawn_file_actions_t m_fa{};
  bool m_ok = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { m_ok = posix_spawnattr_init(&m_attr) == 0; }
  ~SpawnAttr() {
    if (m_ok) posix_spawnattr_destroy(&m_attr);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool Ok() const { return m_ok; }
  posix_spawnattr_t* Get() { return &m_attr; }

 private:
  posix_spawnattr_t m_attr{};
  bool m_ok = false;
};

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// How long the reader keeps draining after a kill when the pipe does not close,
// which happens only when something outside the child's process group holds it.
constexpr int kDrainAfterKillMs = 500;

void ReadToEnd(int outFd, int wakeFd, std::string& out) {
  char buf[65536];
  bool killed = false;
  for (;;) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int n = poll(fds, killed ? 1 : 2, killed ? kDrainAfterKillMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;  // killed and nothing more arrives
    if (!killed && (fds[1].revents & POLLIN)) killed = true;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = read(outFd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      if (got == 0) return;
      out.append(buf, static_cast<size_t>(got));
    }
  }
}

void WaitExitedThenReap(const std::shared_ptr<Child>& child) {
  // Wait for the exit without reaping: while it is still registered a kill must
  // reach it (it may have closed stdout and kept running).
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(child->Pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  Unregister(child);
  int status = 0;
  while (waitpid(child->Pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

CaptureResult RunAndCapture(const std::string& program, const std::vector<std::string>& args,
                            const std::function<bool()>& cancelled) {
  CaptureResult result;
  if (program.empty()) return result;

  int pipeFds[2] = {-1, -1};
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  int readFd = pipeFds[0];
  int writeFd = pipeFds[1];
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    CloseFd(readFd);
    CloseFd(writeFd);
    return result;
  }

  FileActions actions;
  SpawnAttr attr;
  bool prepared = actions.Ok() && attr.Ok();
  if (prepared) {
    prepared = posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(actions.Get(), writeFd, 1) == 0 &&
               posix_spawn_file_actions_addopen(actions.Get(), 2, "/dev/null", O_WRONLY, 0) == 0 &&
               // Descriptors that other threads opened without close-on-exec stay here.
               posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3) == 0;
  }
  if (prepared) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Own process group, so a kill also reaches the helpers it starts; default
    // signal dispositions and no blocked signals whatever this thread has set.
    prepared = posix_spawnattr_setflags(attr.Get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETSIGDEF) == 0 &&
               posix_spawnattr_setpgroup(attr.Get(), 0) == 0 &&
               posix_spawnattr_setsigmask(attr.Get(), &none) == 0 &&
               posix_spawnattr_setsigdefault(attr.Get(), &all) == 0;
  }
  if (!prepared) {
    CloseFd(readFd);
    CloseFd(writeFd);
    CloseFd(wakeFd);
    return result;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  auto child = std::make_shared<Child>();
  child->Program = program;
  child->WakeFd = wakeFd;
  {
    // The last look at the cancel condition, spawn and registration are one step for
    // KillProcessesByName.
    std::lock_guard lock(RegistryMutex());
    result.Cancelled = cancelled && cancelled();
    pid_t pid = -1;
    int rc = result.Cancelled ? -1
                              : posix_spawnp(&pid, program.c_str(), actions.Get(), attr.Get(),
                                             argv.data(), environ);
    if (rc == 0) {
      child->Pid = pid;
      child->Pgid = pid;
      Registry().push_back(child);
    }
  }
  CloseFd(writeFd);
  if (child->Pid < 0) {
    CloseFd(readFd);
    CloseFd(wakeFd);
    return result;
  }

  result.Started = true;
  ReadToEnd(readFd, wakeFd, result.Output);
  CloseFd(readFd);
  WaitExitedThenReap(child);
  CloseFd(wakeFd);
  return result;
}

bool KillProcessesByName(const std::string& name) {
  const std::string wanted = Base::AsciiLower(name);
  bool last = false;
  bool attempted = false;
  std::lock_guard lock(RegistryMutex());
  for (const auto& child : Registry()) {
    if (Base::AsciiLower(BaseName(child->Program)) != wanted && Base::AsciiLower(child->Program) != wanted)
      continue;
    attempted = true;
    last = kill(-child->Pgid, SIGKILL) == 0;
    if (!last) last = kill(child->Pid, SIGKILL) == 0;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(child->WakeFd, &one, sizeof one);
  }
  return attempted && last;
}

}  // namespace Platform
