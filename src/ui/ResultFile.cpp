#include "ui/ResultFile.h"

#include "base/ReplacingFile.h"
#include "base/Text.h"
#include "console/ConsoleLog.h"

namespace Ui {

ResultFileOutcome WriteResultFile(const std::string& dataDir, const std::string& stamp,
                                  const std::string& logText) {
  ResultFileOutcome outcome;
  outcome.Path = dataDir + "MTR-Result-" + stamp + ".txt";
  const std::string content = Base::JoinCrLf(Base::SplitLines(Console::MarkupToPlainText(logText)));
  // Written under another name and renamed, so the file is whole or not there at all.
  if (!Base::ReplaceFileContent(outcome.Path, content)) return outcome;
  outcome.Written = true;
  return outcome;
}

}  // namespace Ui
