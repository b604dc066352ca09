/*
 * Checks Console::PendingLines. SetText replaces the whole list by splitting at CRLF, LF or CR,
 * and a final break adds no entry. Add appends one entry as given, even if it holds a line break.
 * Text writes each entry followed by CRLF.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ConsoleLog.h"
#include "console/PendingLines.h"

namespace {

using Lines = std::vector<std::string>;

TEST(PendingLines, SetTextSplitsAtLineBreaks) {
  const struct {
    std::string Text;
    Lines Entries;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},          // a final break adds no entry
      {"a\r\n\r\n", {"a", ""}},  // but an empty line before it stays
      {"\r\nb\r\n\r\n", {"", "b", ""}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    Console::PendingLines p;
    // The old entry makes each case show that SetText replaces earlier entries rather than adding
    // to them.
    p.Add("old");
    p.SetText(c.Text);
    EXPECT_EQ(p.Entries(), c.Entries) << c.Text;
    EXPECT_EQ(p.Empty(), c.Entries.empty());
  }
}

TEST(PendingLines, AddKeepsCrLfInsideOneEntry) {
  Console::PendingLines p;
  p.Add("one\r\ntwo");
  p.Add("");
  ASSERT_EQ(p.Entries(), (Lines{"one\r\ntwo", ""}));
  // Each entry is followed by CRLF, so the empty entry contributes a bare CRLF after
  // "one\r\ntwo\r\n".
  EXPECT_EQ(p.Text(), "one\r\ntwo\r\n\r\n");

  // Handed to the console, the entry becomes two lines.
  Console::ConsoleLog log;
  // AppendLine splits the stored CRLF, so two entries become three console lines.
  for (const auto& e : p.Entries()) log.AppendLine(e);
  EXPECT_EQ(log.Lines(), (Lines{"one", "two", ""}));
}

TEST(PendingLines, ClearAndText) {
  Console::PendingLines p;
  EXPECT_EQ(p.Text(), "");
  p.SetText("x\r\ny\r\n");
  EXPECT_EQ(p.Text(), "x\r\ny\r\n");
  p.Clear();
  EXPECT_TRUE(p.Empty());
  EXPECT_EQ(p.Text(), "");
}

}  // namespace
