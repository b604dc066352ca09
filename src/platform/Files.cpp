/*
 * POSIX versions of the file helpers declared in Files.h, together with the local-time, UTC and
 * C-number-locale helpers. TNewFile holds a descriptor from an exclusive open. The caller writes
 * through Write, then SyncAndClose flushes the file and releases the descriptor, which leaves the
 * destructor nothing to close. ReplaceByRename or RenameWithoutReplacing then moves the finished
 * file into place. Paths pass to the system unchanged, since it takes UTF-8 bytes as they are.
 */
#ifndef _WIN32
#include "platform/Files.h"
#include "platform/Clock.h"
#include "platform/NumericLocale.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace Platform {

std::filesystem::path FsPath(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8Path(const std::filesystem::path& path) { return path.string(); }

TNewFile::TNewFile(const std::string& path) {
  // Made with 0666 so that the user's umask gives the usual permissions.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // Only EEXIST sets m_nameTaken, so a caller can tell a name already in use from any other
  // failure, such as a missing folder or no permission.
  if (fd >= 0)
    m_handle = fd;
  else
    m_nameTaken = errno == EEXIST;
}

TNewFile::~TNewFile() {
  // After SyncAndClose m_handle is kClosed, so a descriptor is never closed twice.
  if (m_handle != kClosed) close(static_cast<int>(m_handle));
}

bool TNewFile::Write(std::string_view bytes) {
  if (m_handle == kClosed) return false;
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop drops what was written and sends the
    // rest. For example, 10 written out of 100 leaves 90 for the next call. A zero return gives
    // false instead of looping forever.
    const ssize_t n = write(static_cast<int>(m_handle), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TNewFile::SyncAndClose() {
  if (m_handle == kClosed) return false;
  const int fd = static_cast<int>(m_handle);
  // The handle is marked closed before fsync and close, so the destructor never closes the
  // descriptor again even when either call fails. Both calls always run.
  m_handle = kClosed;
  const bool synced = fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  return synced && closed;
}

bool ReplaceByRename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

RenameOutcome RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return RenameOutcome::Done;
  if (errno == EEXIST) return RenameOutcome::NameTaken;
  // These three errors mean the call or flag is not supported here. Any other error, such as a
  // missing source, is Failed without trying the link.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return RenameOutcome::Failed;
  // A file system without that kind of rename: a hard link is just as exclusive.
  if (link(from.c_str(), to.c_str()) == 0) {
    // Once the link exists the file has both names, and removing the old name completes the move.
    // A failed unlink is not reported.
    unlink(from.c_str());
    return RenameOutcome::Done;
  }
  return errno == EEXIST ? RenameOutcome::NameTaken : RenameOutcome::Failed;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool ExistsNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool ModifiedTime(const std::string& path, int64_t& seconds) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  seconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  std::string dir = folder;
  // The trailing slash lets dir + e.Name below form an entry's full path.
  if (dir.empty() || dir.back() != '/') dir += '/';
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (const dirent* entry = readdir(d)) {
    FolderEntry e;
    e.Name = entry->d_name;
    if (e.Name == "." || e.Name == "..") continue;
    e.IsFolder = entry->d_type == DT_DIR;
    // Some file systems leave d_type unknown, so lstat decides instead. Because lstat does not
    // follow links, a link to a folder counts as not a folder, just as DT_LNK does above.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      e.IsFolder = lstat((dir + e.Name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(e));
  }
  closedir(d);
  return true;
}

SmallFileOutcome ReadSmallRegularFile(const std::string& path, size_t maxBytes, std::string& content) {
  content.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SmallFileOutcome::Unreadable;
  SmallFileOutcome outcome = SmallFileOutcome::Ok;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    outcome = SmallFileOutcome::Unreadable;
  } else if (!S_ISREG(st.st_mode)) {
    outcome = SmallFileOutcome::NotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    outcome = SmallFileOutcome::TooLarge;
  } else {
    // One byte more than allowed tells a file that grew since fstat.
    content.resize(maxBytes + 1);
    size_t got = 0;
    // The loop reads until end of file or a full buffer. With maxBytes 4096 the buffer holds 4097
    // bytes. A file grown to 5000 bytes fills all 4097, so got > maxBytes gives TooLarge. On a
    // read error, content keeps the bytes read so far.
    while (got < content.size()) {
      const ssize_t n = read(fd, content.data() + got, content.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        outcome = SmallFileOutcome::Unreadable;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    content.resize(got);
    if (outcome == SmallFileOutcome::Ok && got > maxBytes) outcome = SmallFileOutcome::TooLarge;
  }
  close(fd);
  return outcome;
}

bool LocalTimeOf(std::time_t moment, std::tm& local) { return localtime_r(&moment, &local) != nullptr; }

std::time_t UtcMoment(std::tm& tm) { return timegm(&tm); }

namespace {
locale_t CLocale() {
  // The locale is made on the first call and kept for the process's life, and every thread uses
  // the same object.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}
}  // namespace

// uselocale affects only the calling thread and returns the locale in use before the switch; the
// destructor restores that locale.
TCNumbersInThisThread::TCNumbersInThisThread() : m_previous(uselocale(CLocale())) {}
TCNumbersInThisThread::~TCNumbersInThisThread() { uselocale(static_cast<locale_t>(m_previous)); }

}  // namespace Platform
#endif
