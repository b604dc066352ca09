/*
 * Checks the text helpers, the service overrides and the run option rules. The text helpers are
 * first-delimiter splits, a strict dotted IPv4 test, line splitting and CR LF joining, and number
 * formatting that keeps a decimal point.
 */
#include <gtest/gtest.h>

#include "app/RunOptions.h"
#include "app/Services.h"
#include "app/Text.h"

using namespace App;

TEST(Text, BeforeAndAfterFirstDelimiter) {
  EXPECT_EQ(TextBefore("a b c", " "), "a");
  EXPECT_EQ(TextBefore("abc", " "), "abc");
  EXPECT_EQ(TextAfter("key: https://x:1", ":"), " https://x:1");
  EXPECT_EQ(TextAfter("abc", ":"), "");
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
  // Each of the four parts must be a number up to 255 with nothing around it. A part padded with
  // zeros to four digits, an empty part, a trailing dot, a fifth part or a space at either end all
  // fail.
  for (const auto& c : cases) EXPECT_EQ(IsDottedIPv4(c.text), c.dotted) << c.text;
}

TEST(Text, SplitLinesAtAnyBreak) {
  // CR LF, LF and CR each end a line. A final break adds no empty line, but two breaks in a row
  // keep the empty line between them.
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
  // Every line, the last included, gets CR LF, so an empty last line still adds its own break.
  EXPECT_EQ(JoinCrLf({"a", ""}), "a\r\n\r\n");
}

TEST(Text, FormatPrintsAPointUnderAnyLocale) {
  // Under either locale the C library writes 1.0 as 1,0, so a pass shows Format ignores the global
  // locale. The locale is then set back to C so later tests run as before.
  if (!setlocale(LC_ALL, "ru_RU.UTF-8") && !setlocale(LC_ALL, "de_DE.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(Format("%.1f", 1.0), "1.0");
  setlocale(LC_ALL, "C");
}

TEST(Services, OverridesKeyByKeyAndKeepsBuiltInForEmptyValues) {
  ServiceSettings s = BuiltInServices();
  const std::string builtInKey = s.NetworkDbApiKey;
  ApplyServiceOverrides(s, {{"DefaultReportURL", "https://127.0.0.1:8443"},
                            {"NetworkDbApiKey", "  "},
                            {"PublicSites", "http://127.0.0.1:1, http://127.0.0.1:2"}});
  EXPECT_EQ(s.DefaultReportURL, "https://127.0.0.1:8443");
  EXPECT_EQ(s.NetworkDbApiKey, builtInKey);
  EXPECT_EQ(s.PublicSites, (std::vector<std::string>{"http://127.0.0.1:1", "http://127.0.0.1:2"}));
  EXPECT_EQ(BuiltInServices().PublicSites.size(), 6u);
  EXPECT_EQ(BuiltInServices().DefaultTargets.size(), 2u);
}

TEST(RunOptions, CriterionThresholdsAndLabelRule) {
  float low = -1, high = -1;
  EXPECT_TRUE(CriterionThresholds(1, low, high));
  EXPECT_FLOAT_EQ(low, 5.0f);
  EXPECT_FLOAT_EQ(high, 10.0f);
  EXPECT_FALSE(CriterionThresholds(3, low, high));
  EXPECT_FLOAT_EQ(low, 5.0f);

  RunOptionsT o;
  EXPECT_EQ(ReportServerLabel(o, "https://d"), "https://d");
  o.ReportURL = "http://mine/";
  EXPECT_EQ(ReportServerLabel(o, "https://d"), "http://mine/");
  o.SendReport = false;
  EXPECT_EQ(ReportServerLabel(o, "https://d"), "Отчёты не отправляются");
}
