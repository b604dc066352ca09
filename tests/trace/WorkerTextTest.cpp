#include <gtest/gtest.h>

#include "trace/WorkerText.h"

namespace {

// "#.#####" is a digit-placeholder pattern: no digit is printed that the value does not
// need, so zero prints as nothing and a value below one has no leading zero.
TEST(FormatCoordinateTest, DigitPlaceholderPattern) {
  struct Case {
    float Value;
    const char* Text;
  };
  const Case cases[] = {
      {55.75f, "55.75"},
      {37.6173f, "37.6173"},
      {-122.41942f, "-122.41942"},
      {55.755826f, "55.75583"},
      {1.000004f, "1"},
      {12.0f, "12"},
      {0.5f, ".5"},
      {-0.25f, "-.25"},
      {0.0f, ""},
      {0.000001f, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Trace::FormatCoordinate(c.Value), c.Text) << c.Value;
}

TEST(WorkerTextTest, CycleBlockCountsTheRunningCycle) {
  EXPECT_NE(Trace::CycleBlock(3, 3).find("Текущий цикл <span style=\"color:#67E667;\">1</span> [ "
                                         "всего <span style=\"color:#269926;\">3</span> ]\r\n"),
            std::string::npos);
  EXPECT_NE(Trace::CycleBlock(3, 1).find(">3</span> [ всего"), std::string::npos);
}

TEST(WorkerTextTest, SummaryNamesEveryProblemTargetInOrder) {
  const auto lines = Trace::ProblemSummary({"a.test", "b.test"});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "<span style=\"color:#FF0000;\">a.test</span>");
  EXPECT_EQ(lines[3], "<span style=\"color:#FF0000;\">b.test</span>");
  EXPECT_EQ(lines[4], "");
}

}  // namespace
