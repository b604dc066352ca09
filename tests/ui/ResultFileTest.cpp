#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"
#include "ui/ResultFile.h"

namespace {

TEST(ResultFile, PlainTextWithCrLfReplacingAnOlderFile) {
  TestSupport::TempDir dir;
  const std::string log =
      "<span style=\"color:white; background:blue;\"> Проверка завершена </span>\r\n"
      "<SPAN STYLE=\"COLOR:#FF0000;\">red</SPAN>\r\n\r\nrow &#127937;\r\n";
  TestSupport::WriteFile(dir.Path() / "MTR-Result-2024.05.07 09.03.41.txt",
                         "old and longer content");
  const auto outcome = Ui::WriteResultFile(dir.Dir(), "2024.05.07 09.03.41", log);
  ASSERT_TRUE(outcome.Written);
  EXPECT_EQ(outcome.Path, dir.Dir() + "MTR-Result-2024.05.07 09.03.41.txt");
  EXPECT_EQ(TestSupport::ReadFile(outcome.Path),
            " Проверка завершена \r\nred\r\n\r\nrow &#127937;\r\n");
  // Nothing but the result file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ResultFile, UnwritableFolderLeavesNothing) {
  TestSupport::TempDir dir;
  const auto outcome = Ui::WriteResultFile(dir.Dir() + "missing/", "2024.05.07 09.03.41", "x\r\n");
  EXPECT_FALSE(outcome.Written);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));

  // A folder in the way of the name: the old entry stays, no temporary file remains.
  std::filesystem::create_directories(dir.Path() / "MTR-Result-s.txt" / "inner");
  EXPECT_FALSE(Ui::WriteResultFile(dir.Dir(), "s", "x\r\n").Written);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "MTR-Result-s.txt" / "inner"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
