#include "ui/ResultFile.h"

#include <atomic>
#include <memory>
#include <string_view>

#include "base/Text.h"
#include "console/ConsoleLog.h"
#include "platform/Files.h"

namespace Ui {

namespace {

// Numbered names tried after the plain one; far more copies than ever finish in one second.
constexpr int kLastNumber = 99;

std::atomic<unsigned> g_tempCounter{0};

// The whole content in a new temporary file beside the result files; its name, or empty.
std::string WriteTemporary(const std::string& dataDir, std::string_view content) {
  std::string temp;
  std::unique_ptr<Platform::TNewFile> file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temp = dataDir + ".MTR-Result.part-" + std::to_string(Platform::CurrentProcessId()) + "-" +
           std::to_string(g_tempCounter++);
    auto made = std::make_unique<Platform::TNewFile>(temp);
    if (made->IsOpen())
      file = std::move(made);
    else if (!made->NameTaken())
      break;
  }
  if (!file) return {};
  const bool written = file->Write(content);
  if (!file->SyncAndClose() || !written) {
    Platform::RemoveFile(temp);
    return {};
  }
  return temp;
}

enum class Placed { Yes, Taken, Failed };

// Gives the temporary file the name unless a file of that name exists, in one step, so
// that of two copies of the program finishing together each keeps its own file.
Placed PlaceUnderNewName(const std::string& temp, const std::string& name) {
  switch (Platform::RenameWithoutReplacing(temp, name)) {
    case Platform::RenameOutcome::Done:
      return Placed::Yes;
    case Platform::RenameOutcome::NameTaken:
      return Placed::Taken;
    case Platform::RenameOutcome::Failed:
      break;
  }
  return Placed::Failed;
}

}  // namespace

ResultFileOutcome WriteResultFile(const std::string& dataDir, const std::string& stamp,
                                  const std::string& logText) {
  ResultFileOutcome outcome;
  const std::string base = dataDir + "MTR-Result-" + stamp;
  outcome.Path = base + ".txt";
  const std::string content = Base::JoinCrLf(Base::SplitLines(Console::MarkupToPlainText(logText)));
  // Written under another name and then named, so the file is whole or not there at all.
  const std::string temp = WriteTemporary(dataDir, content);
  if (temp.empty()) return outcome;
  for (int number = 1; number <= kLastNumber; ++number) {
    const std::string name = number == 1 ? base + ".txt" : base + "-" + std::to_string(number) + ".txt";
    const Placed placed = PlaceUnderNewName(temp, name);
    if (placed == Placed::Taken) continue;
    if (placed == Placed::Yes) {
      outcome.Path = name;
      outcome.Written = true;
      return outcome;
    }
    break;
  }
  Platform::RemoveFile(temp);
  return outcome;
}

}  // namespace Ui
