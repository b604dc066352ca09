/*
 * Turns the program's arguments into a CommandLineResult, picks out the arguments Qt may see,
 * reads the target-list and report-address files, and builds the help and conflict texts. All
 * option words come from one table, kOptionWords. OptionOf reads it for parsing, ArgumentsForQt
 * for filtering and CommandLineOptionWords for listing, so a word added there is known to all
 * three. Numeric values go through StrictInt32 before their range rules are applied.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/Text.h"
#include "platform/Files.h"

namespace App {

namespace {

// A whole decimal integer with an optional sign that fits 32 bits; nothing else
// (no blanks, no hexadecimal, no trailing letters).
std::optional<int32_t> StrictInt32(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // An empty text or a lone sign has no digits and is refused.
  if (i == text.size()) return std::nullopt;
  // The digits are summed in 64 bits so that a 32-bit overflow is seen before it can happen.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // The limit is one above the 32-bit maximum so that "-2147483648" survives the loop. Its
    // positive twin "+2147483648" is refused below, once the sign is applied. Leading zeros are
    // accepted: "007" gives 7.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    return std::nullopt;
  return static_cast<int32_t>(value);
}

enum class Option { None, Admin, Fsr, Count, Pause, SourceTargets, Target, SendReportTo, Help };

struct OptionWord {
  const char* Word;
  Option Meaning;
};

// Entries are lower case because OptionOf lowers the argument before comparing, so "--COUNT" and
// "-C" both match. This order is also the order CommandLineOptionWords returns.
const OptionWord kOptionWords[] = {
    {"--admin", Option::Admin},
    {"-a", Option::Admin},
    {"--fsr", Option::Fsr},
    {"-f", Option::Fsr},
    {"--count", Option::Count},
    {"-c", Option::Count},
    {"--pause", Option::Pause},
    {"-p", Option::Pause},
    {"--source-targets", Option::SourceTargets},
    {"-st", Option::SourceTargets},
    {"--target", Option::Target},
    {"-t", Option::Target},
    {"--send-report-to", Option::SendReportTo},
    {"-srt", Option::SendReportTo},
    {"--help", Option::Help},
    {"-h", Option::Help},
    {"/help", Option::Help},
    {"/h", Option::Help},
};

Option OptionOf(const std::string& argument) {
  const std::string word = Base::AsciiLower(argument);
  // A linear scan that matches only a whole word, so "-cc" or "--count=5" gives Option::None.
  for (const OptionWord& option : kOptionWords)
    if (word == option.Word) return option.Meaning;
  return Option::None;
}

// Must name exactly the options whose case in ParseCommandLine reads value. Otherwise
// ArgumentsForQt would hand Qt a value, or would hold back an ordinary argument.
bool TakesValue(Option option) {
  return option == Option::Count || option == Option::Pause || option == Option::SourceTargets ||
         option == Option::Target || option == Option::SendReportTo;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  std::ifstream in(Platform::FsPath(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  content = ss.str();
  // A byte-order mark left by Windows editors would otherwise stick to the first line.
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  return true;
}

}  // namespace

CommandLineResult ParseCommandLine(const std::vector<std::string>& args,
                                   const std::function<bool(const std::string&)>& fileExists) {
  CommandLineResult r;
  // Every argument is tried as an option, even one already used as a value. So "-c -h" sets
  // CountGiven with CycleCount 0 and also requests help. When an option is repeated, the later
  // value overwrites the earlier one.
  for (size_t i = 0; i < args.size(); ++i) {
    // An option that takes a value but comes last leaves its field unset. For --count, CountGiven
    // is still set.
    const bool hasValue = i + 1 < args.size();
    const std::string value = hasValue ? args[i + 1] : std::string();
    switch (OptionOf(args[i])) {
      case Option::None:
        break;
      case Option::Admin:
        r.AdminMode = true;
        break;
      case Option::Fsr:
        r.ForceSendReport = true;
        break;
      case Option::Help:
        r.ShowHelpRequested = true;
        break;
      case Option::Count:
        r.CountGiven = true;
        // For example, "-c 5000" gives 1000 and "-c abc" gives 0. "-c -3" keeps -3, since only the
        // upper end is bounded.
        if (hasValue) r.CycleCount = std::min<int32_t>(StrictInt32(value).value_or(0), 1000);
        break;
      case Option::Pause:
        if (hasValue)
          r.PauseSeconds = std::clamp<int32_t>(StrictInt32(value).value_or(60), 10, 86400);
        break;
      case Option::SourceTargets:
        // An empty fileExists function means no path is accepted.
        if (hasValue && fileExists && fileExists(value)) r.SourceTargetsFile = value;
        break;
      case Option::Target:
        // The target is tested for blankness in its trimmed form but stored as given.
        if (hasValue && !Base::Trim(value).empty()) r.SingleTarget = value;
        break;
      case Option::SendReportTo:
        if (hasValue && !Base::Trim(value).empty()) r.ReportURL = Base::Trim(value);
        break;
    }
  }
  return r;
}

std::vector<std::string> ArgumentsForQt(const std::vector<std::string>& args) {
  std::vector<std::string> left;
  // This is reset after each argument, so only the single argument right after a value-taking
  // option is withheld. For example, "-t host -style fusion" leaves "-style fusion". "-t -c 5"
  // drops all three, because "-c" is itself such an option.
  bool valueOfPrevious = false;
  for (const std::string& argument : args) {
    const Option option = OptionOf(argument);
    if (option == Option::None && !valueOfPrevious) left.push_back(argument);
    valueOfPrevious = TakesValue(option);
  }
  return left;
}

TargetsList ReadTargetsList(const std::string& path) {
  TargetsList list;
  // Opened without waiting: a pipe with no writer must not hold the start-up.
  std::string content;
  switch (Platform::ReadSmallRegularFile(path, kMaxTargetsFileBytes, content)) {
    case Platform::SmallFileOutcome::Ok:
      break;
    case Platform::SmallFileOutcome::Unreadable:
      list.Error = "файл не читается";
      break;
    case Platform::SmallFileOutcome::NotRegular:
      list.Error = "это не обычный файл";
      break;
    case Platform::SmallFileOutcome::TooLarge:
      // With the limit of 1024 * 1024 bytes, this reads "файл больше 1024 КБ".
      list.Error = "файл больше " + std::to_string(kMaxTargetsFileBytes / 1024) + " КБ";
      break;
  }
  if (!list.Error.empty()) return list;
  // A byte-order mark left by Windows editors would otherwise stick to the first line.
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  auto lines = Base::SplitLines(content);
  // Lines are counted after the byte-order mark is stripped. A file of exactly kMaxTargets lines
  // is accepted, and on refusal Lines stays empty.
  if (lines.size() > kMaxTargets) {
    list.Error = "в нём больше " + std::to_string(kMaxTargets) + " строк";
    return list;
  }
  list.Lines = std::move(lines);
  return list;
}

std::vector<std::string> ReadTargetsFile(const std::string& path) {
  // The reason for a failure is dropped here; a caller that needs it uses ReadTargetsList.
  return ReadTargetsList(path).Lines;
}

std::optional<std::string> ReadSendReportTo(const std::string& path) {
  std::string content;
  if (!ReadWholeFile(path, content)) return std::nullopt;
  // Only the first line counts: a blank first line gives nullopt even if a later line holds an
  // address.
  const auto lines = Base::SplitLines(content);
  if (lines.empty()) return std::nullopt;
  std::string first = Base::Trim(lines.front());
  if (first.empty()) return std::nullopt;
  return first;
}

// The paragraphs are joined with CR LF, and defaultReportUrl is spliced into the --send-report-to
// paragraph.
std::string CommandLineHelpText(bool withFsr, const std::string& defaultReportUrl) {
  std::string text = "ОПЦИИ КОМАНДНОЙ СТРОКИ:\r\n\r\n\r\n";
  if (withFsr)
    text +=
        "--fsr|-f\r\n\r\nПринудительно отправлять отчёты о проблемах.\r\nОтчёты отправляются без "
        "подтверждений\r\nвне зависимости от настроек;\r\n\r\n\r\n";
  const std::vector<std::string> lines = {
      "--count n|-c n",
      "",
      "Активировать режим работы в цикле.",
      "Программа отрабатывает заданное количество",
      "циклов после чего завершает свою работу.",
      "Этот режим так же активирует",
      "отправку отчётов о проблемах.",
      "Отчёты отправляются без подтверждений",
      "вне зависимости от настроек;",
      "n - кол-во циклов",
      "(не более 1000);",
      "",
      "",
      "--pause n|-p n",
      "",
      "Как дополнение к опции --count|-c.",
      "Пауза в секундах между циклами",
      "при активированном режиме работы в цикле.",
      "n - количество секунд",
      "(по умолчанию 60 секунд,",
      "но не более 86400 и не менее 10);",
      "",
      "",
      "--source-targets file|-st file",
      "",
      "Загрузить сторонний список объектов трассировки.",
      "file - файл списка",
      "(по умолчанию только два домена сервиса);",
      "",
      "",
      "--target host|-t host",
      "",
      "Исследовать конкретный объект трассировки.",
      "host - домен или IP;",
      "",
      "",
      "--send-report-to host|-srt host",
      "",
      "Отправлять отчёты о проблемах на другой адрес.",
      "host - домен или IP;",
      "(по умолчанию на сервер " + defaultReportUrl + ");",
      "",
      "",
      "--help|-h|/help|/h",
      "",
      "Эта справка.",
  };
  return text + Base::JoinCrLf(lines);
}

std::string ConflictingTargetsText() {
  return "ОПЦИИ КОМАНДНОЙ СТРОКИ:\r\n\r\n\r\nНельзя одновременно использовать опции:\r\n"
         "--source-targets file|-st file\r\n--target host|-t host\r\n\r\nВыберите что-то "
         "одно.\r\n\r\n\r\n";
}

// Returns the words in table order, each long form before its short forms, all in lower case.
std::vector<std::string> CommandLineOptionWords() {
  std::vector<std::string> words;
  for (const OptionWord& option : kOptionWords) words.emplace_back(option.Word);
  return words;
}

}  // namespace App
