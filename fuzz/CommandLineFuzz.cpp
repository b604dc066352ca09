// The command line together with "targets.txt" and "sendreportto.txt", as start-up
// reads them, and the part of the command line handed on to Qt. Input: the arguments separated by
// NUL bytes, then three NUL bytes and the content of "targets.txt", then three NUL bytes and the
// content of "sendreportto.txt" (a missing part means a missing file). The files are real files in
// a folder of this process; --source-targets finds only those two.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "app/CommandLine.h"
#include "base/Text.h"

namespace {

std::filesystem::path g_dir;

void WriteOrRemove(const std::filesystem::path& path, const std::string* content) {
  if (!content) {
    std::filesystem::remove(path);
    return;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << *content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (std::filesystem::temp_directory_path() / "mtrk-fuzz-cl-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  g_dir = dir;
  std::atexit([] { std::filesystem::remove_all(g_dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts =
      Fuzz::SplitAt(Fuzz::Text(data, size), std::string_view("\0\0\0", 3));
  const std::filesystem::path targets = g_dir / "targets.txt";
  const std::filesystem::path sendTo = g_dir / "sendreportto.txt";
  WriteOrRemove(targets, parts.size() > 1 ? &parts[1] : nullptr);
  WriteOrRemove(sendTo, parts.size() > 2 ? &parts[2] : nullptr);

  const std::vector<std::string> args = Fuzz::SplitAt(parts[0], std::string_view("\0", 1));
  const App::CommandLineResult r = App::ParseCommandLine(args, [&](const std::string& path) {
    return path == targets.string() || path == sendTo.string();
  });
  if (r.CycleCount) Fuzz::Check(*r.CycleCount <= 1000, "at most 1000 cycles");
  if (r.CycleCount) Fuzz::Check(r.CountGiven, "cycles come with --count");
  if (r.PauseSeconds)
    Fuzz::Check(*r.PauseSeconds >= 10 && *r.PauseSeconds <= 86400, "pause within a day");
  if (r.SingleTarget) Fuzz::Check(!Base::Trim(*r.SingleTarget).empty(), "no blank target");
  if (r.ReportURL)
    Fuzz::Check(!r.ReportURL->empty() && Base::Trim(*r.ReportURL) == *r.ReportURL,
                "report address trimmed");

  // What is handed on to Qt holds nothing the program's grammar reads.
  const App::CommandLineResult forQt =
      App::ParseCommandLine(App::ArgumentsForQt(args), [](const std::string&) { return true; });
  Fuzz::Check(!forQt.AdminMode && !forQt.ShowHelpRequested && !forQt.ForceSendReport &&
                  !forQt.CountGiven && !forQt.PauseSeconds && !forQt.SourceTargetsFile &&
                  !forQt.SingleTarget && !forQt.ReportURL,
              "Qt is given no option of the program");

  App::ReadTargetsFile(targets.string());
  if (r.SourceTargetsFile) App::ReadTargetsFile(*r.SourceTargetsFile);
  if (const auto url = App::ReadSendReportTo(sendTo.string()))
    Fuzz::Check(!url->empty() && Base::Trim(*url) == *url, "first line trimmed");
  return 0;
}
