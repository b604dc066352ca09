/*
 * Checks ConsoleLog, which splits each appended entry into lines at CR LF only. It renders them as
 * CR LF text or as an HTML page with a break after each line. A listener hears one change per
 * append, batch or clear, and hears it before the call returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ConsoleLog.h"

namespace {

using Lines = std::vector<std::string>;

// Entries are appended one by one and must yield ExpectedLines; Name becomes the test's name.
struct EntryCase {
  const char* Name;
  Lines Entries;
  Lines ExpectedLines;
};

class ConsoleLogEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ConsoleLogEntries, SplitsEntriesIntoLines) {
  Console::ConsoleLog log;
  for (const auto& e : GetParam().Entries) log.AppendLine(e);
  EXPECT_EQ(log.Lines(), GetParam().ExpectedLines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleLogEntries,
    ::testing::Values(EntryCase{"Plain", {"one", "two"}, {"one", "two"}},
                      EntryCase{"EmptyEntryIsEmptyLine", {"a", "", "b"}, {"a", "", "b"}},
                      // The pause line ends with CR LF: its line and one empty line.
                      EntryCase{"TrailingCrLfAddsEmptyLine",
                                {"Пауза 60 сек.\r\n", "next"},
                                {"Пауза 60 сек.", "", "next"}},
                      EntryCase{"InnerCrLf", {"a\r\nb\r\nc"}, {"a", "b", "c"}},
                      EntryCase{"OnlyCrLf", {"\r\n"}, {"", ""}},
                      EntryCase{"LeadingAndDoubleCrLf", {"\r\nx\r\n\r\n"}, {"", "x", "", ""}},
                      // Only CR LF ends a line; a lone LF or CR stays inside it.
                      EntryCase{"LoneLfAndCrStay", {"a\nb\rc"}, {"a\nb\rc"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ConsoleLog, LogTextEndsEveryLineWithCrLf) {
  Console::ConsoleLog log;
  EXPECT_EQ(log.LogText(), "");
  log.AppendLine("a\r\n");
  log.AppendLine("");
  log.AppendLine("<b>b</b>");
  // "a\r\n" gives a and an empty line, and the empty entry adds another, so three breaks follow a.
  EXPECT_EQ(log.LogText(), "a\r\n\r\n\r\n<b>b</b>\r\n");
}

TEST(ConsoleLog, PageTextWrapsLogTextWithBreaks) {
  const std::string prefix =
      "<!DOCTYPE html><html lang=\"ru\"><head><meta http-equiv=\"content-type\" "
      "content=\"text/html; "
      "charset=utf-8\"></head><body bgcolor=\"#1C1C1C\"><pre>";
  const std::string suffix = "</pre></body></html>";
  // The fixed page header and footer are checked in full.
  EXPECT_EQ(Console::PagePrefix, prefix);
  EXPECT_EQ(Console::PageSuffix, suffix);

  Console::ConsoleLog log;
  EXPECT_EQ(log.PageText(), prefix + suffix);

  log.AppendLine("Пауза\r\n");
  log.AppendLine("");
  log.AppendLine("<span style=\"color:#FF0000;\">a < b &amp; c</span> &#127937;");
  // Lines enter the page as they are, markup and entities untouched, each followed by a break.
  // "Пауза\r\n" gives two lines and the empty entry a third, hence three breaks.
  EXPECT_EQ(
      log.PageText(),
      prefix +
          "Пауза<br><br><br><span style=\"color:#FF0000;\">a < b &amp; c</span> &#127937;<br>" +
          suffix);

  // After Clear the page is back to just the prefix and suffix.
  log.Clear();
  EXPECT_EQ(log.PageText(), prefix + suffix);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ConsoleLog, ListenerHearsEveryChangeBeforeReturn) {
  Console::ConsoleLog log;
  std::vector<Console::ConsoleChange> heard;
  std::vector<size_t> sizesSeen;
  log.SetListener([&](const Console::ConsoleChange& c) {
    heard.push_back(c);
    // Lines() read inside the listener already shows the change: 2 after x and y, 3 after the
    // empty line, 0 after Clear.
    sizesSeen.push_back(log.Lines().size());
  });
  log.AppendLine("x\r\ny");
  log.AppendLine("");
  log.Clear();
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_FALSE(heard[0].Cleared);
  EXPECT_EQ(heard[0].AppendedLines, (Lines{"x", "y"}));
  EXPECT_EQ(heard[1].AppendedLines, (Lines{""}));
  EXPECT_TRUE(heard[2].Cleared);
  EXPECT_EQ(sizesSeen, (std::vector<size_t>{2, 3, 0}));
}

TEST(ConsoleLog, AHandOverIsOneChangeWithTheLinesOfItsEntries) {
  const std::vector<std::string> entries = {"a", "b\r\nc", "", "pause\r\n"};
  Console::ConsoleLog oneByOne;
  for (const auto& entry : entries) oneByOne.AppendLine(entry);

  Console::ConsoleLog log;
  log.AppendLine("before");
  std::vector<Console::ConsoleChange> heard;
  log.SetListener([&](const Console::ConsoleChange& c) { heard.push_back(c); });
  log.AppendEntries(entries);
  // An empty hand-over sends no change at all.
  log.AppendEntries({});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].AppendedLines, oneByOne.Lines());
  // The batch goes after the lines already there and splits exactly as one-by-one appends would.
  EXPECT_EQ(log.LogText(), "before\r\n" + oneByOne.LogText());
}

TEST(ConsoleLog, TwoRunsAccumulateUntilCleared) {
  Console::ConsoleLog log;
  // Clear on an empty log changes nothing, and later appends accumulate.
  log.Clear();
  log.AppendLine("start");
  log.AppendLine("run 1");
  log.AppendLine("run 2");
  EXPECT_EQ(log.LogText(), "start\r\nrun 1\r\nrun 2\r\n");
}

}  // namespace
