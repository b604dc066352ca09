#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace App {

// What the command line asks for. Each option word is compared whole, ASCII case
// ignored; a value argument is examined again as an argument of its own.
struct CommandLineResult {
  bool AdminMode = false;
  bool ShowHelpRequested = false;
  bool ForceSendReport = false;  // --fsr: also forces SendReport on
  bool CountGiven = false;       // --count seen: disables Start and Help, forces SendReport on
  // Set when --count had a value: 0 for a non-integer, at most 1000, no lower bound.
  std::optional<int32_t> CycleCount;
  // Set when --pause had a value: 60 for a non-integer, held within 10..86400.
  std::optional<int32_t> PauseSeconds;
  std::optional<std::string> SourceTargetsFile;  // names an existing file
  std::optional<std::string> SingleTarget;       // untrimmed, not blank
  std::optional<std::string> ReportURL;          // trimmed, not blank
};

// args excludes the program name. fileExists decides whether --source-targets names a file.
CommandLineResult ParseCommandLine(const std::vector<std::string>& args,
                                   const std::function<bool(const std::string&)>& fileExists);

// The arguments that may be handed on to Qt, which takes its own options (and the
// value after some of them) out of what it is given. The program reads its own copy of
// the whole command line; Qt gets neither the program's option words nor the argument
// after an option that takes a value, so that none of them is read as a Qt option or
// as the value of one. Everything else is left for Qt. args excludes the program name.
std::vector<std::string> ArgumentsForQt(const std::vector<std::string>& args);

// Far above any real list of targets; a larger file is not a list of targets, and
// reading it whole would keep the window from opening for minutes.
constexpr size_t kMaxTargetsFileBytes = 1024 * 1024;
constexpr size_t kMaxTargets = 10000;

struct TargetsList {
  std::vector<std::string> Lines;
  // Why the file cannot be used as a list (in Russian, for the console); empty when it can.
  std::string Error;
};

// The lines of a target list file: untrimmed, empty lines kept, a final break adds
// no entry. Only a regular file of at most kMaxTargetsFileBytes and kMaxTargets lines is
// read; anything else (a device such as /dev/zero, a pipe, a folder, a larger file, a
// file that cannot be read) gives no lines and the reason.
TargetsList ReadTargetsList(const std::string& path);
// The lines of ReadTargetsList; empty when the file cannot be used.
std::vector<std::string> ReadTargetsFile(const std::string& path);

// The first line of "sendreportto.txt", trimmed; nullopt when missing or blank.
std::optional<std::string> ReadSendReportTo(const std::string& path);

// Every option word the command line accepts, in lower case (long and short forms).
std::vector<std::string> CommandLineOptionWords();

// The text of the command-line help box; withFsr adds the "--fsr" paragraph.
std::string CommandLineHelpText(bool withFsr, const std::string& defaultReportUrl);

// The text of the box shown when --source-targets and --target are both given.
std::string ConflictingTargetsText();

}  // namespace App
