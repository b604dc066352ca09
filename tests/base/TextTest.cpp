/*
 * Checks the Base text helpers: first-delimiter splits, a strict dotted IPv4 test, line splitting
 * and CR LF joining, and formatting that keeps a decimal point.
 */
#include <gtest/gtest.h>

#include "base/Text.h"

using namespace Base;

TEST(Text, BeforeAndAfterFirstDelimiter) {
  EXPECT_EQ(Base::TextBefore("a b c", " "), "a");
  EXPECT_EQ(Base::TextBefore("abc", " "), "abc");
  // What follows the first colon is kept whole, the space and later colons included. With no
  // delimiter, TextBefore gives all of the text and TextAfter gives nothing.
  EXPECT_EQ(Base::TextAfter("key: https://x:1", ":"), " https://x:1");
  EXPECT_EQ(Base::TextAfter("abc", ":"), "");
}

TEST(Text, DottedIPv4) {
  const struct {
    const char* text;
    bool dotted;
  } cases[] = {{"1.2.3.4", true},     {"255.255.255.255", true}, {"0.0.0.0", true},
               {"256.1.1.1", false},  {"1.2.3", false},          {"1.2.3.4.5", false},
               {"1.2.3.4 ", false},   {" 1.2.3.4", false},       {"1..3.4", false},
               {"a.b.c.d", false},    {"", false},               {"0001.2.3.4", false},
               {"1.2.3.", false},     {"???", false}};
  for (const auto& c : cases) EXPECT_EQ(Base::IsDottedIPv4(c.text), c.dotted) << c.text;
}

TEST(Text, SplitLinesAtAnyBreak) {
  // CR LF, LF and CR each break a line. A final break adds no empty line, but an empty line
  // between two breaks stays.
  EXPECT_EQ(Base::SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Base::SplitLines("a\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Base::SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(Base::SplitLines("").empty());
  EXPECT_EQ(Base::JoinCrLf({"a", ""}), "a\r\n\r\n");
}

TEST(Text, FormatPrintsAPointUnderAnyLocale) {
  // Linux names, then the Windows C runtime's.
  if (!setlocale(LC_ALL, "ru_RU.UTF-8") && !setlocale(LC_ALL, "de_DE.UTF-8") &&
      !setlocale(LC_ALL, "Russian_Russia.1251"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  // Under a decimal-comma locale the C library writes 1,0, so a pass shows Format keeps the point.
  // C is restored afterwards for the tests that follow.
  EXPECT_EQ(Format("%.1f", 1.0), "1.0");
  setlocale(LC_ALL, "C");
}
