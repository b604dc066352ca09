#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"
#include "ui/ResultFile.h"

namespace {

// The plain text, and an existing file of the same name (another copy of the program in
// the same folder finishing in the same second) is never replaced: each write keeps its
// own file under the next free numbered name.
TEST(ResultFile, PlainTextWithCrLfNeverReplacingAnotherFile) {
  TestSupport::TempDir dir;
  const std::string log =
      "<span style=\"color:white; background:blue;\"> Проверка завершена </span>\r\n"
      "<SPAN STYLE=\"COLOR:#FF0000;\">red</SPAN>\r\n\r\nrow &#127937;\r\n";
  const std::string plain = " Проверка завершена \r\nred\r\n\r\nrow &#127937;\r\n";
  const std::string first = dir.Dir() + "MTR-Result-2024.05.07 09.03.41.txt";
  TestSupport::WriteFile(first, "the other copy's content");

  const auto second = Ui::WriteResultFile(dir.Dir(), "2024.05.07 09.03.41", log);
  ASSERT_TRUE(second.Written);
  EXPECT_EQ(second.Path, dir.Dir() + "MTR-Result-2024.05.07 09.03.41-2.txt");
  EXPECT_EQ(TestSupport::ReadFile(second.Path), plain);
  EXPECT_EQ(TestSupport::ReadFile(first), "the other copy's content");

  const auto third = Ui::WriteResultFile(dir.Dir(), "2024.05.07 09.03.41", "third\r\n");
  ASSERT_TRUE(third.Written);
  EXPECT_EQ(third.Path, dir.Dir() + "MTR-Result-2024.05.07 09.03.41-3.txt");
  EXPECT_EQ(TestSupport::ReadFile(second.Path), plain);

  const auto own = Ui::WriteResultFile(dir.Dir(), "2024.05.07 09.03.42", log);
  EXPECT_EQ(own.Path, dir.Dir() + "MTR-Result-2024.05.07 09.03.42.txt");
  EXPECT_EQ(TestSupport::ReadFile(own.Path), plain);
  // Nothing but the result files is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            4);
}

TEST(ResultFile, UnwritableFolderLeavesNothing) {
  TestSupport::TempDir dir;
  const auto outcome = Ui::WriteResultFile(dir.Dir() + "missing/", "2024.05.07 09.03.41", "x\r\n");
  EXPECT_FALSE(outcome.Written);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));

  // A folder in the way of the name: the old entry stays, the result takes the next name,
  // and no temporary file remains.
  std::filesystem::create_directories(dir.Path() / "MTR-Result-s.txt" / "inner");
  const auto beside = Ui::WriteResultFile(dir.Dir(), "s", "x\r\n");
  EXPECT_TRUE(beside.Written);
  EXPECT_EQ(beside.Path, dir.Dir() + "MTR-Result-s-2.txt");
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "MTR-Result-s.txt" / "inner"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            2);

}

}  // namespace
