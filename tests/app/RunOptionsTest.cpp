/*
 * Checks the built-in service settings and key-by-key overrides, the thresholds picked by
 * criterion number, and the label that names where reports go.
 */
#include <gtest/gtest.h>

#include "app/RunOptions.h"
#include "app/Services.h"

using namespace App;

TEST(Services, OverridesKeyByKeyAndKeepsBuiltInForEmptyValues) {
  ServiceSettings s = BuiltInServices();
  const std::string builtInKey = s.NetworkDbApiKey;
  // A value of only spaces counts as empty and keeps the built-in key, while a list value is split
  // at commas with each item trimmed.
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
  // An unknown criterion returns false and leaves low as it was.
  EXPECT_FALSE(CriterionThresholds(3, low, high));
  EXPECT_FLOAT_EQ(low, 5.0f);

  RunOptionsT o;
  EXPECT_EQ(ReportServerLabel(o, "https://d"), "https://d");
  o.ReportURL = "http://mine/";
  EXPECT_EQ(ReportServerLabel(o, "https://d"), "http://mine/");
  // Even with an own ReportURL set, turning SendReport off makes the label say that no reports are
  // sent.
  o.SendReport = false;
  EXPECT_EQ(ReportServerLabel(o, "https://d"), "Отчёты не отправляются");
}
