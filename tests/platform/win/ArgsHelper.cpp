// A small Windows program the platform tests start:
//   (no mode)                 prints every argument, UTF-8, one per line
//   --hold FILE               writes its process id to FILE, starts a copy of itself with
//                             --sleep FILE.child and waits forever
//   --sleep FILE              writes its process id to FILE and waits forever
//   --capture FILE            runs itself with --hold FILE through Platform::RunAndCapture
//   (none, MTRK_HELPER_ENV_OUT set)  writes MTRK_UPDATE_DIR's value to that file
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/WinText.h"

namespace {

std::vector<std::wstring> Arguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv, argv + argc);
  LocalFree(argv);
  return args;
}

void WriteText(const std::wstring& file, const std::string& text) {
  if (FILE* f = _wfopen(file.c_str(), L"wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

std::wstring Self() {
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  return std::wstring(path, n);
}

}  // namespace

int main() {
  const auto args = Arguments();
  const std::wstring mode = args.size() > 1 ? args[1] : L"";
  if (mode == L"--sleep" && args.size() > 2) {
    WriteText(args[2], std::to_string(GetCurrentProcessId()));
    Sleep(INFINITE);
  }
  if (mode == L"--hold" && args.size() > 2) {
    std::wstring line = L"\"" + Self() + L"\" --sleep \"" + args[2] + L".child\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    WriteText(args[2], std::to_string(GetCurrentProcessId()));
    Sleep(INFINITE);
  }
  if (mode == L"--capture" && args.size() > 2) {
    Platform::RunAndCapture(Platform::Narrow(Self()), {"--hold", Platform::Narrow(args[2])});
    return 0;
  }
  // Started with no arguments (as a launched updater is): reports its environment.
  wchar_t outFile[4096] = {};
  if (args.size() == 1 && GetEnvironmentVariableW(L"MTRK_HELPER_ENV_OUT", outFile, 4096) > 0) {
    wchar_t value[4096] = {};
    const DWORD n = GetEnvironmentVariableW(L"MTRK_UPDATE_DIR", value, 4096);
    WriteText(outFile, Platform::Narrow(std::wstring(value, n)));
    return 0;
  }
  // The bytes as written: the C library would turn each "\n" into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  std::string out;
  for (size_t i = 1; i < args.size(); ++i) out += Platform::Narrow(args[i]) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
