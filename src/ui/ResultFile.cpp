#include "ui/ResultFile.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/Text.h"
#include "console/ConsoleLog.h"

namespace Ui {

ResultFileOutcome WriteResultFile(const std::string& dataDir, const std::string& stamp,
                                  const std::string& logText) {
  ResultFileOutcome outcome;
  outcome.Path = dataDir + "MTR-Result-" + stamp + ".txt";
  const std::string content = App::JoinCrLf(App::SplitLines(Console::MarkupToPlainText(logText)));
  const std::string temp = outcome.Path + ".part" + std::to_string(::getpid());
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) return outcome;
  bool ok = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  ok = std::fflush(out) == 0 && ok;
  // The data reaches the disk before the name does, so a crash leaves no empty file.
  ok = ::fsync(::fileno(out)) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return outcome;
  }
  std::error_code ec;
  std::filesystem::rename(temp, outcome.Path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return outcome;
  }
  outcome.Written = true;
  return outcome;
}

}  // namespace Ui
