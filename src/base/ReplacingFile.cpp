/*
 * Does the temporary-then-rename write. The constructor picks a fresh temporary name, Write
 * appends to that file, and Commit syncs, closes and renames it over the target. Any failure, or
 * destruction without Commit, removes the temporary.
 */
#include "base/ReplacingFile.h"

#include <atomic>
#include <fstream>
#include <iterator>

#include "platform/Files.h"

namespace Base {

namespace {
std::atomic<unsigned> g_counter{0};
}

TReplacingFile::TReplacingFile(std::string target) : m_target(std::move(target)) {
  // Each name combines the process id with a process-wide atomic counter. Another name is tried,
  // up to 100 times, only while creation fails because the name is already taken.
  for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
    m_temp = m_target + ".part-" + std::to_string(Platform::CurrentProcessId()) + "-" +
             std::to_string(g_counter++);
    auto file = std::make_unique<Platform::TNewFile>(m_temp);
    if (file->IsOpen())
      m_file = std::move(file);
    else if (!file->NameTaken())
      break;
  }
  // An empty m_temp tells Discard that there is no file of ours to remove.
  if (!m_file) m_temp.clear();
}

TReplacingFile::~TReplacingFile() { Discard(); }

bool TReplacingFile::IsOpen() const { return m_file != nullptr; }

bool TReplacingFile::Write(std::string_view bytes) {
  // m_failed stays set, so one failed write makes Commit refuse and remove the temporary.
  if (!m_file || m_failed) return false;
  if (!m_file->Write(bytes)) m_failed = true;
  return !m_failed;
}

bool TReplacingFile::Commit() {
  if (!m_file || m_failed) {
    Discard();
    return false;
  }
  const bool written = m_file->SyncAndClose();
  // The file is closed before the rename happens.
  m_file.reset();
  if (!written || !Platform::ReplaceByRename(m_temp, m_target)) {
    Discard();
    return false;
  }
  // The temporary name now belongs to the target, so the destructor must not remove it.
  m_temp.clear();
  return true;
}

void TReplacingFile::Discard() {
  m_file.reset();
  if (!m_temp.empty()) {
    Platform::RemoveFile(m_temp);
    m_temp.clear();
  }
}

bool ReplaceFileContent(const std::string& path, std::string_view content) {
  TReplacingFile file(path);
  return file.IsOpen() && file.Write(content) && file.Commit();
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(Platform::FsPath(path), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the file sets failbit, so only badbit means the read failed.
  return !in.bad();
}

}  // namespace Base
