/*
 * Checks Console::DateTimeStamp and DateStamp. Given a std::tm, they must produce year.month.day
 * with zero-padded fields and the requested separator between the time fields. Without a time,
 * they read the clock, so only the shape of the output can be checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/Stamps.h"

namespace {

// Converts calendar values to std::tm offsets: years since 1900 and months counted from 0. Every
// other field stays zero.
std::tm Tm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

struct StampCase {
  std::tm Time;
  std::string Separator;
  std::string DateTime;
  std::string Date;
};

TEST(Stamps, FixedTimes) {
  // The year is padded to at least four digits but never cut, so 999 gives 0999 and 12345 stays
  // whole.
  const StampCase cases[] = {
      {Tm(2024, 5, 7, 9, 3, 41), ".", "2024.05.07 09.03.41", "2024.05.07"},
      {Tm(2024, 5, 7, 9, 3, 41), ":", "2024.05.07 09:03:41", "2024.05.07"},
      {Tm(2024, 12, 31, 23, 59, 59), ".", "2024.12.31 23.59.59", "2024.12.31"},
      {Tm(2025, 1, 1, 0, 0, 0), ":", "2025.01.01 00:00:00", "2025.01.01"},
      {Tm(999, 1, 2, 3, 4, 5), ".", "0999.01.02 03.04.05", "0999.01.02"},
      {Tm(12345, 10, 10, 10, 10, 10), ".", "12345.10.10 10.10.10", "12345.10.10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Console::DateTimeStamp(c.Separator, c.Time), c.DateTime);
    EXPECT_EQ(Console::DateStamp(c.Time), c.Date);
  }
}

// "9" in the shape stands for any digit; every other character must match itself.
bool HasShape(const std::string& text, const std::string& shape) {
  // The length check comes first, so the loop below never indexes past the end of text.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

TEST(Stamps, NowHasTheShape) {
  // The separator is used only between hours, minutes and seconds; the date part always uses dots.
  EXPECT_TRUE(HasShape(Console::DateTimeStamp(":"), "9999.99.99 99:99:99"));
  EXPECT_TRUE(HasShape(Console::DateTimeStamp("."), "9999.99.99 99.99.99"));
  EXPECT_TRUE(HasShape(Console::DateStamp(), "9999.99.99"));
}

}  // namespace
