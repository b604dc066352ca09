#ifdef _WIN32
#include "platform/Files.h"

#include <windows.h>

#include "platform/WinText.h"

namespace Platform {

std::filesystem::path FsPath(const std::string& utf8) { return std::filesystem::path(Widen(utf8)); }
std::string Utf8Path(const std::filesystem::path& path) { return Narrow(path.wstring()); }

TNewFile::TNewFile(const std::string& path) {
  // Shared for reading and deleting, as a POSIX file is: a reader never blocks a rename.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE)
    m_handle = reinterpret_cast<intptr_t>(h);
  else
    m_nameTaken = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS;
}

TNewFile::~TNewFile() {
  if (m_handle != kClosed) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

bool TNewFile::Write(std::string_view bytes) {
  if (m_handle == kClosed) return false;
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), bytes.data(), chunk, &written, nullptr) || written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool TNewFile::SyncAndClose() {
  if (m_handle == kClosed) return false;
  HANDLE h = reinterpret_cast<HANDLE>(m_handle);
  m_handle = kClosed;
  const bool synced = FlushFileBuffers(h) != 0;
  const bool closed = CloseHandle(h) != 0;
  return synced && closed;
}

bool ReplaceByRename(const std::string& from, const std::string& to) {
  return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

RenameOutcome RenameWithoutReplacing(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the rename itself refuses a name that exists.
  if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) return RenameOutcome::Done;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? RenameOutcome::NameTaken
                                                                     : RenameOutcome::Failed;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Widen(path).c_str()) != 0; }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

}  // namespace Platform
#endif
