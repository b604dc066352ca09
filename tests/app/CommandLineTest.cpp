/*
 * Checks the command-line layer by its outputs. ParseCommandLine runs over a table of argument
 * lists with an injected existence check, and every field of its result is compared, unset
 * optionals included. ArgumentsForQt is checked for what it passes on. The file readers run on
 * files written into a fresh TempDir, plus a FIFO, the folder itself and /dev/zero. The help and
 * conflict texts are compared byte for byte in parts, CR LF line ends included.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/CommandLine.h"
#include "base/Text.h"
#include "support/TempDir.h"

using namespace App;
using TestSupport::TempDir;
using TestSupport::WriteFile;

// The table names only the fields a case sets; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// What a command line should leave; nullopt fields must stay unset.
struct Expected {
  // Compared as plain bools against the result's flags. Each optional below is compared whole, so
  // a case that omits one asserts the parser left that field empty, not zero.
  bool admin = false;
  bool help = false;
  bool fsr = false;
  // Kept apart from cycles: "--count" as the last argument sets it while cycles stays unset, and
  // "--count abc" sets it with cycles 0.
  bool countGiven = false;
  std::optional<int32_t> cycles;
  std::optional<int32_t> pause;
  std::optional<std::string> sourceTargets;
  std::optional<std::string> target;
  std::optional<std::string> reportUrl;
};

struct Case {
  const char* name;
  // Passed to ParseCommandLine as is, with no leading program name.
  std::vector<std::string> args;
  Expected expected;
};

// The only path FakeExists accepts. So -st with kExisting is kept, and any other file, such as
// /missing.txt, counts as absent without touching the disk.
const std::string kExisting = "/existing/list.txt";

bool FakeExists(const std::string& path) { return path == kExisting; }

// Brackets each argument so blanks and empty words show in the trace: {"-t", " "} becomes "[-t] [
// ] ".
std::string Show(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "] ";
  return s;
}

}  // namespace

TEST(CommandLine, TableOfArgumentLists) {
  // The rows state the parsing rules. Option words match in any case, but the --count=5 form is
  // ignored. A count above 1000 becomes 1000 and negatives stay. Text that is not a whole int32
  // (blanks, trailing letters, overflow) gives 0. A pause is clamped to 10..86400, and a
  // non-number gives 60. The word after a value-taking option becomes its value even when it is an
  // option word, yet "-c -h" and "--target -h" still set help. A repeated option keeps its last
  // usable value.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"upper-case word", {"--COUNT", "3"}, {.countGiven = true, .cycles = 3}},
      {"short count", {"-C", "7"}, {.countGiven = true, .cycles = 7}},
      {"equals form ignored", {"--count=5"}, {}},
      {"count above 1000 lowered", {"--count", "5000"}, {.countGiven = true, .cycles = 1000}},
      {"count not an integer", {"--count", "abc"}, {.countGiven = true, .cycles = 0}},
      {"count zero", {"--count", "0"}, {.countGiven = true, .cycles = 0}},
      {"count negative kept", {"--count", "-4"}, {.countGiven = true, .cycles = -4}},
      {"count with plus sign", {"--count", "+12"}, {.countGiven = true, .cycles = 12}},
      {"count with trailing letters", {"--count", "12x"}, {.countGiven = true, .cycles = 0}},
      {"count with a blank", {"--count", " 12"}, {.countGiven = true, .cycles = 0}},
      {"count overflowing 32 bits", {"--count", "99999999999"}, {.countGiven = true, .cycles = 0}},
      {"count smallest int32",
       {"--count", "-2147483648"},
       {.countGiven = true, .cycles = INT32_MIN}},
      {"count one past int32", {"--count", "2147483648"}, {.countGiven = true, .cycles = 0}},
      {"count one below int32", {"--count", "-2147483649"}, {.countGiven = true, .cycles = 0}},
      {"count of twenty digits",
       {"--count", "-99999999999999999999"},
       {.countGiven = true, .cycles = 0}},
      {"count last argument", {"--count"}, {.countGiven = true}},
      {"count value that is an option",
       {"-c", "-h"},
       {.help = true, .countGiven = true, .cycles = 0}},
      {"pause below 10", {"--pause", "3"}, {.pause = 10}},
      {"pause above a day", {"--pause", "100000"}, {.pause = 86400}},
      {"pause not an integer", {"--pause", "x"}, {.pause = 60}},
      {"pause in range", {"-P", "15"}, {.pause = 15}},
      {"pause last argument", {"--pause"}, {}},
      {"pause smallest int32", {"--pause", "-2147483648"}, {.pause = 10}},
      {"pause largest int32", {"--pause", "2147483647"}, {.pause = 86400}},
      {"target that is an option word", {"--target", "-h"}, {.help = true, .target = "-h"}},
      {"target kept untrimmed", {"-t", " host.example "}, {.target = " host.example "}},
      {"blank target ignored", {"--target", "  "}, {}},
      {"target last argument", {"--target"}, {}},
      {"source targets then target",
       {"--source-targets", kExisting, "--target", "h"},
       {.sourceTargets = kExisting, .target = "h"}},
      {"target then source targets",
       {"-t", "h", "-st", kExisting},
       {.sourceTargets = kExisting, .target = "h"}},
      {"missing source file: only target", {"-st", "/missing.txt", "-t", "h"}, {.target = "h"}},
      {"send report to trimmed",
       {"--send-report-to", "  https://r.example \t"},
       {.reportUrl = "https://r.example"}},
      {"blank send report to ignored", {"-srt", " \t "}, {}},
      {"fsr alone", {"--fsr"}, {.fsr = true}},
      {"fsr with admin after", {"-f", "--help", "-A"}, {.admin = true, .help = true, .fsr = true}},
      {"fsr with admin before", {"--admin", "x", "--FSR"}, {.admin = true, .fsr = true}},
      {"all help words", {"/H"}, {.help = true}},
      {"slash help", {"/help"}, {.help = true}},
      {"unknown words ignored", {"--verbose", "-x", "count"}, {}},
      {"repeated count replaces", {"-c", "5", "-c", "9"}, {.countGiven = true, .cycles = 9}},
      {"repeated count, last without value", {"-c", "5", "-c"}, {.countGiven = true, .cycles = 5}},
      {"repeated target replaces", {"-t", "a", "-t", "b", "-t", " "}, {.target = "b"}},
      {"repeated report address replaces", {"-srt", "a", "-srt", "b"}, {.reportUrl = "b"}},
  };
  for (const auto& c : cases) {
    // Attaches the case name and bracketed arguments to every failure in this iteration, so a
    // failing row can be told apart.
    SCOPED_TRACE(std::string(c.name) + ": " + Show(c.args));
    // FakeExists decides whether -st keeps its file. With a missing one only SingleTarget is set,
    // as the "missing source file" row expects.
    const CommandLineResult r = ParseCommandLine(c.args, FakeExists);
    EXPECT_EQ(r.AdminMode, c.expected.admin);
    EXPECT_EQ(r.ShowHelpRequested, c.expected.help);
    EXPECT_EQ(r.ForceSendReport, c.expected.fsr);
    EXPECT_EQ(r.CountGiven, c.expected.countGiven);
    // Comparing optionals checks presence too, so cycles 0 and unset cycles are different outcomes
    // here.
    EXPECT_EQ(r.CycleCount, c.expected.cycles);
    EXPECT_EQ(r.PauseSeconds, c.expected.pause);
    EXPECT_EQ(r.SourceTargetsFile, c.expected.sourceTargets);
    // SingleTarget keeps its blanks (" host.example " stays padded) while ReportURL is trimmed, so
    // the two rows expect different handling.
    EXPECT_EQ(r.SingleTarget, c.expected.target);
    EXPECT_EQ(r.ReportURL, c.expected.reportUrl);
  }
}

// Qt takes its own options, and the value after some of them, out of the arguments it
// is given. It must never see the program's option words nor the argument after an
// option that takes a value; everything else is left for it.
TEST(CommandLine, ArgumentsLeftForQt) {
  struct QtCase {
    const char* name;
    std::vector<std::string> args;
    // The exact ordered list ArgumentsForQt must return.
    std::vector<std::string> forQt;
  };
  // "-srt -style fusion" leaves only "fusion": -style is consumed as the report address, so the
  // word after it goes to Qt. In "--target --count 5", --count is the target's value, yet 5 is
  // still withheld.
  const std::vector<QtCase> cases = {
      {"nothing", {}, {}},
      {"only Qt options",
       {"-platform", "offscreen", "-reverse"},
       {"-platform", "offscreen", "-reverse"}},
      {"Qt option before help", {"-session", "--help"}, {"-session"}},
      {"Qt option with a value before count", {"-style", "--count", "3"}, {"-style"}},
      {"Qt option as a target", {"--target", "-reverse"}, {}},
      {"Qt option as a report address", {"-srt", "-style", "fusion"}, {"fusion"}},
      {"values of every option withheld",
       {"-c", "1", "-p", "20", "-st", "f", "-t", "h", "-srt", "u", "-x"},
       {"-x"}},
      {"option words in any case", {"--FSR", "-A", "/H", "-H", "--Admin"}, {}},
      {"an option word taken as a value still withholds its own value",
       {"--target", "--count", "5", "-name", "n"},
       {"-name", "n"}},
      {"last option without value", {"-qwindowtitle", "t", "--pause"}, {"-qwindowtitle", "t"}},
      {"equals form is not an option word", {"--count=5", "-reverse"}, {"--count=5", "-reverse"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + Show(c.args));
    // Vector equality, so both order and count of the words passed to Qt matter.
    EXPECT_EQ(ArgumentsForQt(c.args), c.forQt);
  }
}

TEST(CommandLine, SourceTargetsChecksTheRealFile) {
  TempDir dir;
  const auto file = dir.Path() / "list.txt";
  WriteFile(file, "a\n");
  // Checks the real disk instead of FakeExists.
  auto exists = [](const std::string& p) { return std::filesystem::is_regular_file(p); };
  EXPECT_EQ(ParseCommandLine({"-st", file.string()}, exists).SourceTargetsFile, file.string());
  // A path never written, so SourceTargetsFile must come back unset.
  EXPECT_FALSE(ParseCommandLine({"-st", (dir.Path() / "none").string()}, exists).SourceTargetsFile);
}

TEST(CommandLine, TargetsFileKeepsEmptyAndUntrimmedLines) {
  TempDir dir;
  const auto file = dir.Path() / "targets.txt";
  // Starts with a UTF-8 byte order mark and mixes CR LF and LF ends. The expected list drops the
  // mark and the line ends but keeps the empty line and the blanks around " two ".
  WriteFile(file, "\xEF\xBB\xBFone\r\n\r\n two \nthree\r\n");
  EXPECT_EQ(ReadTargetsFile(file.string()),
            (std::vector<std::string>{"one", "", " two ", "three"}));
  // A missing file gives an empty vector rather than failing.
  EXPECT_TRUE(ReadTargetsFile((dir.Path() / "missing.txt").string()).empty());
}

// Only a regular file of a sensible size is read as a list, and a refusal says why:
// a device such as /dev/zero never ends, a pipe may have no writer, a huge file would
// keep the window from opening for minutes.
TEST(CommandLine, TargetsListRefusesWhatCannotBeAList) {
  TempDir dir;
  const auto limitBytes = dir.Path() / "limit-bytes.txt";
  // Exactly the byte limit is accepted, read as one long line; one byte more is refused.
  WriteFile(limitBytes, std::string(App::kMaxTargetsFileBytes, 'a'));
  const auto overBytes = dir.Path() / "over-bytes.txt";
  WriteFile(overBytes, std::string(App::kMaxTargetsFileBytes + 1, 'a'));
  std::string lines;
  // kMaxTargets lines of "h\r\n" are accepted. A final "h" with no line end makes one too many, so
  // an unterminated last line still counts.
  for (size_t i = 0; i < App::kMaxTargets; ++i) lines += "h\r\n";
  const auto limitLines = dir.Path() / "limit-lines.txt";
  WriteFile(limitLines, lines);
  const auto overLines = dir.Path() / "over-lines.txt";
  WriteFile(overLines, lines + "h");
  const auto fifo = dir.Path() / "fifo";
  // mkfifo must succeed, or the pipe row could not run.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    size_t lines;
    const char* error;  // part of the reason; empty when the list is read
  };
  // Every refusal expects zero lines, so a refused list carries no partial content.
  const std::vector<Case> cases = {
      {limitBytes.string(), 1, ""},
      {limitLines.string(), App::kMaxTargets, ""},
      {overBytes.string(), 0, "больше 1024 КБ"},
      {overLines.string(), 0, "больше 10000 строк"},
      {"/dev/zero", 0, "не обычный файл"},
      {fifo.string(), 0, "не обычный файл"},
      {dir.Path().string(), 0, "не обычный файл"},
      {(dir.Path() / "missing.txt").string(), 0, "не читается"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const App::TargetsList list = App::ReadTargetsList(c.path);
    EXPECT_EQ(list.Lines.size(), c.lines);
    // True for a non-empty fragment. A refusal must contain that fragment in Error, and an
    // accepted list must have Error exactly empty.
    if (*c.error)
      EXPECT_NE(list.Error.find(c.error), std::string::npos) << list.Error;
    else
      EXPECT_EQ(list.Error, "");
  }
}

TEST(CommandLine, SendReportToTakesOnlyTheFirstLine) {
  TempDir dir;
  const auto file = dir.Path() / "sendreportto.txt";
  // Blanks before the address, and the control byte and blank after it, are stripped. The second
  // line is never used.
  WriteFile(file, " \thttps://r.example\x01 \r\nhttps://second\r\n");
  EXPECT_EQ(ReadSendReportTo(file.string()), "https://r.example");
  // A blank first line gives no address even though the second line holds one.
  WriteFile(file, "   \r\nhttps://second\r\n");
  EXPECT_FALSE(ReadSendReportTo(file.string()));
  WriteFile(file, "");
  EXPECT_FALSE(ReadSendReportTo(file.string()));
  EXPECT_FALSE(ReadSendReportTo((dir.Path() / "missing.txt").string()));
}

TEST(CommandLine, HelpTextWithoutFsrParagraph) {
  // Passing false leaves out the --fsr paragraph. The address given is written into the text, as
  // the find below checks.
  const std::string text = CommandLineHelpText(false, "https://report.example");
  const std::string head =
      "ОПЦИИ КОМАНДНОЙ СТРОКИ:\r\n\r\n\r\n--count n|-c n\r\n\r\nАктивировать режим работы в "
      "цикле.\r\nПрограмма отрабатывает заданное количество\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The 60-second default named here matches the pause the parser gives for a non-numeric value.
  EXPECT_NE(text.find("\r\nn - количество секунд\r\n(по умолчанию 60 секунд,\r\n"),
            std::string::npos);
  EXPECT_NE(
      text.find("\r\nhost - домен или IP;\r\n(по умолчанию на сервер https://report.example);\r\n"
                "\r\n\r\n--help|-h|/help|/h\r\n"),
      std::string::npos);
  // The help paragraph comes last, ending in a single CR LF.
  const std::string tail = "\r\n\r\n--help|-h|/help|/h\r\n\r\nЭта справка.\r\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find("--fsr"), std::string::npos);
  // 46 lines after the three-line heading, each ended by CR LF, and no bare LF anywhere.
  EXPECT_EQ(Base::SplitLines(text).size(), 3u + 46u);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_EQ(text[i - 1], '\r') << "at " << i;
    }
  }
}

TEST(CommandLine, HelpTextWithFsrParagraph) {
  const std::string without = CommandLineHelpText(false, "https://r");
  const std::string with = CommandLineHelpText(true, "https://r");
  const std::string paragraph =
      "--fsr|-f\r\n\r\nПринудительно отправлять отчёты о проблемах.\r\nОтчёты отправляются без "
      "подтверждений\r\nвне зависимости от настроек;\r\n\r\n\r\n";
  const std::string heading = "ОПЦИИ КОМАНДНОЙ СТРОКИ:\r\n\r\n\r\n";
  // The fsr paragraph goes straight after the heading, and the rest of the text is unchanged byte
  // for byte.
  EXPECT_EQ(with, heading + paragraph + without.substr(heading.size()));
}

TEST(CommandLine, ConflictBoxText) {
  // The whole text is fixed: it reuses the help's heading and names both forms of --source-targets
  // and --target.
  EXPECT_EQ(ConflictingTargetsText(),
            "ОПЦИИ КОМАНДНОЙ СТРОКИ:\r\n\r\n\r\nНельзя одновременно использовать опции:\r\n"
            "--source-targets file|-st file\r\n--target host|-t host\r\n\r\n"
            "Выберите что-то одно.\r\n\r\n\r\n");
}
