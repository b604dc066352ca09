// mtrkorvane-trace: takes the arguments the program gives mtr and prints mtr's JSON report,
// measured with the Windows ICMP API (no administrator rights needed).
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "IcmpTrace.h"
#include "trace/MtrReportWriter.h"
#include "trace/TracerArguments.h"

namespace {

std::string Utf8(const wchar_t* text, int length = -1) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::vector<std::string> Arguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(Utf8(argv[i]));
  if (argv) LocalFree(argv);
  return args;
}

// The machine's name, as mtr shows the local host in "src".
std::string LocalHostName() {
  wchar_t name[256];
  DWORD size = 256;
  if (GetComputerNameExW(ComputerNameDnsHostname, name, &size) && size > 0) return Utf8(name, static_cast<int>(size));
  return "localhost";
}

void Print(FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace

int main() {
  // mtr's own line breaks, not the C library's CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  const Trace::TracerArguments args = Trace::ParseTracerArguments(Arguments());
  if (!args.Ok) {
    Print(stderr, "mtrkorvane-trace: " + args.Error +
                      "\nusage: mtrkorvane-trace [-4 -n -r -w -j] [-c COUNT] [--] HOST\n");
    return 1;
  }
  if (args.Version) {
    Print(stdout, "mtrkorvane-trace " MTRK_TRACER_VERSION "\n");
    return 0;
  }
  const Tracer::TraceResult trace = Tracer::RunIcmpTrace(args.Target, args.Count);
  if (!trace.Ok) {
    Print(stderr, "mtrkorvane-trace: " + trace.Error + "\n");
    return 1;
  }
  Trace::MtrReportHeader header;
  header.Source = LocalHostName();
  header.Destination = args.Target;
  header.Tests = args.Count;
  Print(stdout, Trace::WriteMtrReport(header, Trace::ReportRows(trace.Hops, trace.DestinationAddress)));
  return 0;
}
