#ifndef _WIN32
#include "platform/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Text.h"
#include "platform/ChildList.h"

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

using Registry = ChildList<Child>;

std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
  Registry::Remove(child);
  int status = 0;
  while (waitpid(child->Pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The file that execvp would run: program itself when it names a path, else the first
// executable regular file of that name in PATH. Found before the fork, where the child
// could not search safely. Empty when there is none.
std::string ResolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* pathVar = std::getenv("PATH");
  const std::string path = pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(':', start);
    const std::string dir =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry is the current folder.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

// The child between fork and exec: async-signal-safe calls only. On any failure it
// writes errno to errorFd and ends.
[[noreturn]] void FailChild(int errorFd) {
  const int error = errno;
  [[maybe_unused]] ssize_t w = write(errorFd, &error, sizeof error);
  _exit(127);
}

[[noreturn]] void ExecChild(pid_t parent, const char* path, char* const argv[], int outFd,
                            int errorFd) {
  auto fail = [errorFd]() { FailChild(errorFd); };
  // Own process group, so a kill also reaches the helpers it starts.
  if (setpgid(0, 0) != 0) fail();
  // The child dies with this program even when the program is killed outright (SIGKILL
  // runs no handler). The signal comes when the thread that forked ends; that thread
  // waits for the child to be reaped, so it ends only with the process.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  // A parent that died before the line above left no one to send the signal.
  if (getppid() != parent) _exit(127);
  // Default dispositions and no blocked signals, whatever the forking thread had set.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail();
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(outFd, 1) < 0 || dup2(devNull, 2) < 0) fail();
  // Descriptors that other threads opened without close-on-exec stay here; the error
  // descriptor is close-on-exec and closes itself on a successful exec.
  for (int fd = 3; fd < errorFd; ++fd) close(fd);
  if (close_range(static_cast<unsigned>(errorFd) + 1, ~0U, 0) != 0) {
    for (int fd = errorFd + 1; fd < 65536; ++fd) close(fd);
  }
  execve(path, argv, environ);
  FailChild(errorFd);
}

// Starts the program; its pid, or -1 with nothing left running.
pid_t StartChild(const std::string& path, std::vector<char*>& argv, int outFd) {
  int errorPipe[2] = {-1, -1};
  if (pipe2(errorPipe, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) ExecChild(parent, path.c_str(), argv.data(), outFd, errorPipe[1]);
  CloseFd(errorPipe[1]);
  if (pid < 0) {
    CloseFd(errorPipe[0]);
    return -1;
  }
  // Nothing arrives when exec succeeded: the descriptor closed with it.
  int error = 0;
  ssize_t got;
  while ((got = read(errorPipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  CloseFd(errorPipe[0]);
  if (got == 0) return pid;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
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
    std::lock_guard lock(Registry::Mutex());
    result.Cancelled = cancelled && cancelled();
    pid_t pid = -1;
    const std::string path = result.Cancelled ? std::string() : ResolveProgram(program);
    if (!path.empty()) pid = StartChild(path, argv, writeFd);
    if (pid > 0) {
      child->Pid = pid;
      child->Pgid = pid;
      Registry::Children().push_back(child);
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
  std::lock_guard lock(Registry::Mutex());
  for (const auto& child : Registry::Children()) {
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

std::string MtrProgram(const std::string& exeDir) {
  // Without a known folder of our own, a relative "mtr/mtr" would run whatever the
  // current folder holds.
  if (!exeDir.empty()) {
    std::string local = exeDir;
    if (local.back() != '/') local += '/';
    local += "mtr/mtr";
    struct stat st {};
    if (stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return local;
  }
  return "mtr";
}

}  // namespace Platform
#endif
