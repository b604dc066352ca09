/*
 * Checks the nesting count taken over JSON text and the parse wrapper built on it. The wrapper
 * returns a discarded value for text that is too deep, too long or not exactly one JSON value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/BoundedJson.h"

namespace {

// Arrays(3) gives [[[]]], depth 3.
std::string Arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BoundedJson, NestingIsCountedOutsideTextsOnly) {
  struct Case {
    std::string text;
    int maxDepth;
    bool within;
  };
  // Depth is the largest number of brackets open at once. An escaped backslash ends the escape, so
  // the next quote closes the text and the brackets after it count.
  const std::vector<Case> cases = {
      {"", 0, true},
      {"42", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {Arrays(32), 32, true},
      {Arrays(33), 32, false},
      {R"({"a":{"b":[1,{"c":[]}]}})", 5, true},
      {R"({"a":{"b":[1,{"c":[]}]}})", 4, false},
      // Siblings do not add up.
      {"[[],[],[[]],[]]", 3, true},
      {"[[],[],[[]],[]]", 2, false},
      // Brackets in texts, escaped quotes and backslashes included.
      {R"(["[[[[", "\"[[[[", "\\", [1]])", 2, true},
      {R"(["\\"[[[]]]])", 2, false},
      {R"({"k\"{{{{":{"{":"}"}})", 2, true},
      // Stray closing brackets cannot lend depth to what follows.
      {"]]]]" + Arrays(3), 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(Base::JsonNestingWithin(c.text, c.maxDepth), c.within);
  }
}

TEST(BoundedJson, RefusesWhatNoRealReplyLooksLike) {
  using nlohmann::json;
  EXPECT_EQ(Base::ParseOutsideJson<json>(R"({"a":[1,2]})"), json::parse(R"({"a":[1,2]})"));
  EXPECT_FALSE(Base::ParseOutsideJson<json>(Arrays(Base::kMaxOutsideJsonDepth)).is_discarded());
  EXPECT_TRUE(Base::ParseOutsideJson<json>(Arrays(Base::kMaxOutsideJsonDepth + 1)).is_discarded());
  // Far beyond the limit is refused too.
  EXPECT_TRUE(Base::ParseOutsideJson<json>(Arrays(1000000)).is_discarded());

  // A string of exactly kMaxOutsideJsonBytes is two quotes with the x's between them. One byte
  // more, even a space, is refused.
  const std::string fits = '"' + std::string(Base::kMaxOutsideJsonBytes - 2, 'x') + '"';
  EXPECT_FALSE(Base::ParseOutsideJson<json>(fits).is_discarded());
  EXPECT_TRUE(Base::ParseOutsideJson<json>(fits + " ").is_discarded());

  // Refused inputs are empty text, a lone space, unfinished values, trailing commas, two values,
  // text before or after a value, and an unknown escape.
  for (const char* bad : {"", " ", "{", "[1,]", "{} {}", "x{}", "{}x", "\"\\x\""})
    EXPECT_TRUE(Base::ParseOutsideJson<json>(bad).is_discarded()) << bad;

  // Members keep the order of the text.
  const auto ordered = Base::ParseOutsideJson<nlohmann::ordered_json>(R"({"b":1,"a":2})");
  // ordered_json keeps b first, as in the text, where plain json would order its keys.
  EXPECT_EQ(ordered.begin().key(), "b");
}

}  // namespace
