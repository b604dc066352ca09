/*
 * Windows versions of the same helpers. Each UTF-8 path is widened to UTF-16 at the call, and
 * names the system returns are narrowed back. TNewFile keeps a HANDLE in the same intptr_t field
 * the POSIX side uses for a descriptor, with the same order of calls: construct, Write,
 * SyncAndClose. Renames, existence, times and listings map to Win32 calls. The thread's C number
 * locale is set through the C runtime's per-thread mode, not through uselocale.
 */
#ifdef _WIN32
#include "platform/Files.h"
#include "platform/Clock.h"
#include "platform/NumericLocale.h"

#include <windows.h>

#include <clocale>
#include <locale.h>

#include "platform/WinText.h"

namespace Platform {

std::filesystem::path FsPath(const std::string& utf8) { return std::filesystem::path(Widen(utf8)); }
std::string Utf8Path(const std::filesystem::path& path) { return Narrow(path.wstring()); }

TNewFile::TNewFile(const std::string& path) {
  // Shared for reading and deleting, as a POSIX file is: a reader never blocks a rename.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW fails when the name exists, and either of these two errors marks that case. Any
  // other error leaves m_nameTaken false.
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
    // WriteFile takes a DWORD count, so at most 1 GiB goes per call. A 3 GiB buffer takes three
    // calls, and a short write leaves the rest for the next turn.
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
  // The handle is marked closed before flushing, so the destructor never closes it again. Both
  // calls run, and either failure gives false.
  m_handle = kClosed;
  const bool synced = FlushFileBuffers(h) != 0;
  const bool closed = CloseHandle(h) != 0;
  return synced && closed;
}

bool ReplaceByRename(const std::string& from, const std::string& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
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

bool Exists(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Here this is the same call as Exists; the two names differ only on POSIX.
bool ExistsNoFollow(const std::string& path) { return Exists(path); }

bool ModifiedTime(const std::string& path, int64_t& seconds) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return false;
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // 100-nanosecond steps since 1601 to seconds since 1970.
  seconds = static_cast<int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
  return true;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  std::string dir = folder;
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(Widen(dir + "*").c_str(), &found);
  // ERROR_FILE_NOT_FOUND means the pattern matched nothing, and that counts as an empty folder.
  // Any other failure, such as a missing folder, gives false.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    FolderEntry e;
    e.Name = Narrow(found.cFileName);
    // In a do-while, continue jumps to the FindNextFileW test, so skipping "." and ".." still
    // moves to the next entry.
    if (e.Name == "." || e.Name == "..") continue;
    // A junction or link to a folder is not walked into, as a symbolic link is not.
    e.IsFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                 !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    entries.push_back(std::move(e));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return true;
}

SmallFileOutcome ReadSmallRegularFile(const std::string& path, size_t maxBytes, std::string& content) {
  content.clear();
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder too, so a folder reaches the
  // NotRegular test below instead of coming back Unreadable. The share flags leave other processes
  // free to write, rename or delete the file while it is read.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SmallFileOutcome::Unreadable;
  SmallFileOutcome outcome = SmallFileOutcome::Ok;
  LARGE_INTEGER size;
  // FILE_TYPE_DISK leaves out pipes and consoles. The attribute test catches a folder, which is
  // also of that type.
  if (GetFileType(h) != FILE_TYPE_DISK || (GetFileAttributesW(Widen(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
    outcome = SmallFileOutcome::NotRegular;
  } else if (!GetFileSizeEx(h, &size)) {
    outcome = SmallFileOutcome::Unreadable;
  } else if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
    outcome = SmallFileOutcome::TooLarge;
  } else {
    // As on POSIX, one byte beyond maxBytes shows a file that grew after its size was taken.
    content.resize(maxBytes + 1);
    size_t got = 0;
    while (got < content.size()) {
      DWORD n = 0;
      if (!ReadFile(h, content.data() + got, static_cast<DWORD>(content.size() - got), &n, nullptr)) {
        outcome = SmallFileOutcome::Unreadable;
        break;
      }
      // ReadFile succeeding with zero bytes marks the end of the file.
      if (n == 0) break;
      got += n;
    }
    content.resize(got);
    if (outcome == SmallFileOutcome::Ok && got > maxBytes) outcome = SmallFileOutcome::TooLarge;
  }
  CloseHandle(h);
  return outcome;
}

bool LocalTimeOf(std::time_t moment, std::tm& local) { return localtime_s(&local, &moment) == 0; }

std::time_t UtcMoment(std::tm& tm) { return _mkgmtime(&tm); }

TCNumbersInThisThread::TCNumbersInThisThread() {
  // The C runtime keeps one locale for the whole process unless a thread asks for its own;
  // its printf takes the decimal point from it.
  m_previousMode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  const char* current = setlocale(LC_NUMERIC, nullptr);
  // The string setlocale returns is copied, because the next setlocale call may overwrite it. A
  // null answer falls back to "C".
  m_previousNumeric = current ? current : "C";
  setlocale(LC_NUMERIC, "C");
}

TCNumbersInThisThread::~TCNumbersInThisThread() {
  setlocale(LC_NUMERIC, m_previousNumeric.c_str());
  // The mode is switched back only when the thread used the shared locale before. If the thread
  // already had its own, it stays per-thread.
  if (m_previousMode == _DISABLE_PER_THREAD_LOCALE) _configthreadlocale(_DISABLE_PER_THREAD_LOCALE);
}

}  // namespace Platform
#endif
