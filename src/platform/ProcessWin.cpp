#ifdef _WIN32
#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/Text.h"
#include "platform/ChildList.h"
#include "platform/Process.h"
#include "platform/WinCommandLine.h"
#include "platform/WinText.h"

namespace Platform {
namespace {

// One child started by RunAndCapture, in a job of its own: closing the job's last handle
// (also when this program is killed outright) kills the child and whatever it started.
struct Child {
  HANDLE Job = nullptr;
  HANDLE Process = nullptr;
  std::string Program;
};

using Registry = ChildList<Child>;

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "mtr.exe" answers to "mtr" as well, as a Windows user names programs.
bool NameMatches(const std::string& program, const std::string& wanted) {
  const std::string base = Base::AsciiLower(BaseName(program));
  const std::string whole = Base::AsciiLower(program);
  if (base == wanted || whole == wanted || base == wanted + ".exe") return true;
  // Our own tracer stands in for mtr where there is none; a stop that ends mtr ends it.
  return wanted == "mtr" && base == kOwnTracerFileName;
}

// The program's full path: a name without a folder is looked for the way Windows looks for
// programs (this program's folder, the system folders, PATH), ".exe" added. Empty: none.
std::wstring ResolveProgram(const std::string& program) {
  const std::wstring wide = Widen(program);
  if (program.find_first_of("/\\:") != std::string::npos) return wide;
  wchar_t found[32768];
  const DWORD n = SearchPathW(nullptr, wide.c_str(), L".exe", 32768, found, nullptr);
  return n > 0 && n < 32768 ? std::wstring(found, n) : std::wstring();
}

HANDLE NewKillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The child starts suspended, is put in its job and only then runs, so nothing it starts
// can escape the job.
bool StartChild(const std::string& program, const std::vector<std::string>& args, HANDLE outWrite,
                Child& child) {
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return false;
  SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  // Only these handles are inherited, whatever other threads have open.
  HANDLE inherit[2] = {outWrite, nul};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrBuffer(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  bool ok = InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
            UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                      nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul;
  si.StartupInfo.hStdOutput = outWrite;
  si.StartupInfo.hStdError = nul;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  std::wstring commandLine = Widen(WindowsCommandLine(program, args));
  const std::wstring application = ResolveProgram(program);
  ok = ok && !application.empty();
  if (ok) {
    ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT |
                            CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &si.StartupInfo, &pi) != 0;
    DeleteProcThreadAttributeList(attrs);
  }
  CloseHandle(nul);
  if (!ok) return false;
  if (!AssignProcessToJobObject(child.Job, pi.hProcess)) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return false;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  child.Process = pi.hProcess;
  return true;
}

void ReadToEnd(HANDLE out, std::string& text) {
  char buf[65536];
  DWORD got = 0;
  // The pipe ends when the child and everything in its job is gone (or killed).
  while (ReadFile(out, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
}

}  // namespace

CaptureResult RunAndCapture(const std::string& program, const std::vector<std::string>& args,
                            const std::function<bool()>& cancelled) {
  CaptureResult result;
  if (program.empty()) return result;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 0)) return result;
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

  auto child = std::make_shared<Child>();
  child->Program = program;
  child->Job = NewKillOnCloseJob();
  {
    // The last look at the cancel condition, the start and the registration are one step
    // for KillProcessesByName.
    std::lock_guard lock(Registry::Mutex());
    result.Cancelled = cancelled && cancelled();
    if (!result.Cancelled && child->Job && StartChild(program, args, outWrite, *child))
      Registry::Children().push_back(child);
  }
  CloseHandle(outWrite);
  if (!child->Process) {
    CloseHandle(outRead);
    if (child->Job) CloseHandle(child->Job);
    return result;
  }
  result.Started = true;
  ReadToEnd(outRead, result.Output);
  CloseHandle(outRead);
  WaitForSingleObject(child->Process, INFINITE);
  Registry::Remove(child);
  CloseHandle(child->Process);
  CloseHandle(child->Job);
  return result;
}

bool KillProcessesByName(const std::string& name) {
  const std::string wanted = Base::AsciiLower(name);
  bool last = false;
  bool attempted = false;
  std::lock_guard lock(Registry::Mutex());
  for (const auto& child : Registry::Children()) {
    if (!NameMatches(child->Program, wanted)) continue;
    attempted = true;
    last = TerminateJobObject(child->Job, 1) != 0;
    if (!last) last = TerminateProcess(child->Process, 1) != 0;
  }
  return attempted && last;
}

std::string MtrProgram(const std::string& exeDir) {
  // Without a known folder of our own, a relative path would run whatever the current
  // folder holds.
  if (exeDir.empty()) return kOwnTracerFileName;
  std::string dir = exeDir;
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  const std::string mtr = dir + "mtr/mtr.exe";
  const DWORD attributes = GetFileAttributesW(Widen(mtr).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return mtr;
  return dir + kOwnTracerFileName;
}

}  // namespace Platform
#endif
