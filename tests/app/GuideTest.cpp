// The players' guide stays in step with the program: every option the command line
// accepts or the help box names is explained, and every picture it shows exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {

const std::filesystem::path kDocs =
    std::filesystem::path(MTRK_TEST_FIXTURES) / ".." / ".." / "docs";

std::string ReadGuide() {
  std::ifstream in(kDocs / "guide.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An option counts as explained where it stands as code: `-c n`, `-c` or `--count`.
bool Explains(const std::string& guide, const std::string& word) {
  return guide.find("`" + word + "`") != std::string::npos ||
         guide.find("`" + word + " ") != std::string::npos;
}

// The option words of the help box: its lines such as "--count n|-c n".
std::vector<std::string> HelpOptionWords() {
  std::vector<std::string> words;
  std::istringstream help(App::CommandLineHelpText(true, "https://report.example"));
  for (std::string line; std::getline(help, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || (line[0] != '-' && line[0] != '/')) continue;
    std::istringstream forms(line);
    for (std::string form; std::getline(forms, form, '|');)
      words.push_back(form.substr(0, form.find(' ')));
  }
  return words;
}

}  // namespace

TEST(Guide, ExplainsEveryOptionTheProgramAccepts) {
  const std::string guide = ReadGuide();
  ASSERT_FALSE(guide.empty()) << "no " << (kDocs / "guide.md");
  for (const std::string& word : App::CommandLineOptionWords())
    EXPECT_TRUE(Explains(guide, word)) << word << " is not in the guide";
}

TEST(Guide, ExplainsEveryOptionOfTheHelpBox) {
  const std::string guide = ReadGuide();
  const std::vector<std::string> words = HelpOptionWords();
  ASSERT_GE(words.size(), 16u);
  for (const std::string& word : words)
    EXPECT_TRUE(Explains(guide, word)) << word << " is not in the guide";
}

TEST(Guide, EveryPictureItShowsExists) {
  const std::string guide = ReadGuide();
  int pictures = 0;
  for (size_t at = guide.find("!["); at != std::string::npos; at = guide.find("![", at + 2)) {
    const size_t open = guide.find("](", at);
    const size_t close = guide.find(')', open);
    ASSERT_NE(close, std::string::npos) << "a picture left open at byte " << at;
    const std::string name = guide.substr(open + 2, close - open - 2);
    ++pictures;
    EXPECT_TRUE(std::filesystem::is_regular_file(kDocs / name)) << name << " is missing";
  }
  EXPECT_GE(pictures, 6);
}
