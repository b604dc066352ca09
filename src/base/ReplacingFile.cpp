#include "base/ReplacingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace Base {

namespace {
std::atomic<unsigned> g_counter{0};
}

TReplacingFile::TReplacingFile(std::string target) : m_target(std::move(target)) {
  for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
    m_temp = m_target + ".part-" + std::to_string(getpid()) + "-" + std::to_string(g_counter++);
    // Created with 0666 so the user's umask gives the usual permissions.
    m_fd = open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0 && errno != EEXIST) break;
  }
  if (m_fd < 0) m_temp.clear();
}

TReplacingFile::~TReplacingFile() { Discard(); }

bool TReplacingFile::Write(std::string_view bytes) {
  if (m_fd < 0 || m_failed) return false;
  while (!bytes.empty()) {
    const ssize_t n = write(m_fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_failed = true;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TReplacingFile::Commit() {
  if (m_fd < 0 || m_failed) {
    Discard();
    return false;
  }
  const bool synced = fsync(m_fd) == 0;
  const bool closed = close(m_fd) == 0;
  m_fd = -1;
  if (!synced || !closed || std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
    Discard();
    return false;
  }
  m_temp.clear();
  return true;
}

void TReplacingFile::Discard() {
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
  if (!m_temp.empty()) {
    unlink(m_temp.c_str());
    m_temp.clear();
  }
}

bool ReplaceFileContent(const std::string& path, std::string_view content) {
  TReplacingFile file(path);
  return file.IsOpen() && file.Write(content) && file.Commit();
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace Base
