#include "ui/ResultFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "base/Text.h"
#include "console/ConsoleLog.h"

namespace Ui {

namespace {

// Numbered names tried after the plain one; far more copies than ever finish in one second.
constexpr int kLastNumber = 99;

std::atomic<unsigned> g_tempCounter{0};

// The whole content in a new temporary file beside the result files; its name, or empty.
std::string WriteTemporary(const std::string& dataDir, std::string_view content) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dataDir + ".MTR-Result.part-" + std::to_string(getpid()) + "-" +
           std::to_string(g_tempCounter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return {};
  bool ok = true;
  while (ok && !content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) content.remove_prefix(static_cast<size_t>(n));
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(temp.c_str());
    return {};
  }
  return temp;
}

enum class Placed { Yes, Taken, Failed };

// Gives the temporary file the name unless a file of that name exists, in one step, so
// that of two copies of the program finishing together each keeps its own file.
Placed PlaceUnderNewName(const std::string& temp, const std::string& name) {
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
    return Placed::Yes;
  if (errno == EEXIST) return Placed::Taken;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Placed::Failed;
  // A file system without that kind of rename: a hard link is just as exclusive.
  if (link(temp.c_str(), name.c_str()) == 0) {
    unlink(temp.c_str());
    return Placed::Yes;
  }
  return errno == EEXIST ? Placed::Taken : Placed::Failed;
}

}  // namespace

ResultFileOutcome WriteResultFile(const std::string& dataDir, const std::string& stamp,
                                  const std::string& logText) {
  ResultFileOutcome outcome;
  const std::string base = dataDir + "MTR-Result-" + stamp;
  outcome.Path = base + ".txt";
  const std::string content = Base::JoinCrLf(Base::SplitLines(Console::MarkupToPlainText(logText)));
  // Written under another name and then named, so the file is whole or not there at all.
  const std::string temp = WriteTemporary(dataDir, content);
  if (temp.empty()) return outcome;
  for (int number = 1; number <= kLastNumber; ++number) {
    const std::string name = number == 1 ? base + ".txt" : base + "-" + std::to_string(number) + ".txt";
    const Placed placed = PlaceUnderNewName(temp, name);
    if (placed == Placed::Taken) continue;
    if (placed == Placed::Yes) {
      outcome.Path = name;
      outcome.Written = true;
      return outcome;
    }
    break;
  }
  unlink(temp.c_str());
  return outcome;
}

}  // namespace Ui
