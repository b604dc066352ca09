#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/Files.h"
#include "platform/Launch.h"
#include "platform/WinCommandLine.h"
#include "platform/WinText.h"

namespace Platform {
namespace {

// The process's environment block with extra added (a variable of the same name, ASCII case
// ignored as Windows does, is replaced), sorted as CreateProcess expects.
std::wstring EnvironmentBlockWith(const EnvironmentVariables& extra) {
  std::vector<std::wstring> entries;
  auto sameName = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
  };
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      const std::wstring entry = e;
      // Entries such as "=C:=C:\\" start with '=': the name runs to the next '='.
      const std::wstring name = entry.substr(0, entry.find(L'=', 1));
      bool replaced = false;
      for (const auto& [key, value] : extra) replaced = replaced || sameName(Widen(key), name);
      if (!replaced) entries.push_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [key, value] : extra) entries.push_back(Widen(key) + L"=" + Widen(value));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

bool LaunchDetached(const std::string& program, const EnvironmentVariables& extra) {
  // The new program inherits no handle of ours, has no console of ours and leaves any job
  // we are in, so that it outlives us untouched; nobody waits for it.
  std::wstring commandLine = Widen(QuoteWindowsArgument(program));
  std::wstring environment = EnvironmentBlockWith(extra);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  BOOL ok = CreateProcessW(Widen(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                           flags | CREATE_BREAKAWAY_FROM_JOB, environment.data(), nullptr, &si, &pi);
  // A job that allows no breakaway refuses the flag; started inside it is better than not at all.
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
    ok = CreateProcessW(Widen(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                        environment.data(), nullptr, &si, &pi);
  if (!ok) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

bool MakeExecutable(const std::string& file) {
  return GetFileAttributesW(Widen(file).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolderWritable(const std::string& folder) {
  std::string probe = folder;
  if (probe.empty() || (probe.back() != '/' && probe.back() != '\\')) probe += '/';
  probe += ".mtrkorvane-write-test." + std::to_string(CurrentProcessId());
  HANDLE h = CreateFileW(Widen(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace Platform
#endif
