/*
 * Checks the tokenizer that turns a console line written in a small HTML subset into styled runs.
 * A run is text with optional foreground and background colours and bold, heading, small and emoji
 * flags. Known tags and span styles change the style and numeric references are decoded, while
 * anything else stays as text. Open tags stack, so an inner span overrides one colour and keeps
 * the other. MarkupTokenizer also carries open tags from line to line until Reset.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/ConsoleMarkup.h"

// Readable failures: gtest finds this by argument-dependent lookup.
namespace Console {
// Prints the text, each colour as #RRGGBB or - when unset, then the flags that are set, e.g. {"x"
// fg #FF0000 bg - b}.
inline void PrintTo(const StyledRun& r, std::ostream* os) {
  auto colour = [](const std::optional<Console::Rgb>& c) {
    char buf[16];
    if (!c) return std::string("-");
    // Sixteen bytes hold the seven characters of #RRGGBB and the terminator.
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c->R, c->G, c->B);
    return std::string(buf);
  };
  *os << "{\"" << r.Text << "\" fg " << colour(r.Foreground) << " bg " << colour(r.Background)
      << (r.Bold ? " b" : "") << (r.Heading ? " h3" : "") << (r.Small ? " small" : "")
      << (r.Emoji ? " emoji" : "") << "}";
}

}  // namespace Console

namespace {

using Console::Rgb;
using Console::StyledRun;

// kRed stands for both #FF0000 and the named colour red in the cases below.
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
constexpr Rgb kRed{0xFF, 0, 0};

// A run with no colour and no flags. The helpers below each set one property and nest, as in
// Heading(Bold(Coloured(...))).
StyledRun Plain(std::string text) {
  StyledRun r;
  r.Text = std::move(text);
  return r;
}
StyledRun Coloured(std::string text, std::optional<Rgb> fg, std::optional<Rgb> bg = std::nullopt) {
  StyledRun r = Plain(std::move(text));
  r.Foreground = fg;
  r.Background = bg;
  return r;
}
StyledRun Bold(StyledRun r) {
  r.Bold = true;
  return r;
}
StyledRun Heading(StyledRun r) {
  r.Heading = true;
  return r;
}
StyledRun Small(StyledRun r) {
  r.Small = true;
  return r;
}
StyledRun Emoji(StyledRun r) {
  r.Emoji = true;
  return r;
}

// Line is the input and Runs the runs expected from it, in order; Name becomes the test's name.
struct TokenCase {
  const char* Name;
  std::string Line;
  std::vector<StyledRun> Runs;
};

class Tokenizer : public ::testing::TestWithParam<TokenCase> {};

// Runs are compared field by field, and a failure prints both lists through PrintTo.
TEST_P(Tokenizer, Runs) { EXPECT_EQ(Console::ParseMarkupLine(GetParam().Line), GetParam().Runs); }

// Tag names and styles match in any case, and adjacent text of one style forms a single run. So a
// break, which becomes a newline, and a span without style both leave one plain run.
INSTANTIATE_TEST_SUITE_P(
    Vocabulary, Tokenizer,
    ::testing::Values(
        TokenCase{"Empty", "", {}},
        TokenCase{"PlainKeepsSpaces", "   5 10.0.0.1   0.0%", {Plain("   5 10.0.0.1   0.0%")}},
        TokenCase{"Green",
                  "<span style=\"color:#269926;\">Доступен</span>",
                  {Coloured("Доступен", Rgb{0x26, 0x99, 0x26})}},
        TokenCase{"RedCapitals",
                  "<SPAN STYLE=\"COLOR:#FF0000;\">x</SPAN>y",
                  {Coloured("x", kRed), Plain("y")}},
        TokenCase{"LightGreen",
                  "<span style=\"color:#67E667;\">OK</span>",
                  {Coloured("OK", Rgb{0x67, 0xE6, 0x67})}},
        TokenCase{"WhiteOnRed",
                  "<span style=\"color:white; background:red;\"> #1</span>",
                  {Coloured(" #1", kWhite, kRed)}},
        TokenCase{"WhiteOnBlue",
                  "<span style=\"color:white; background:blue;\"> end </span>",
                  {Coloured(" end ", kWhite, Rgb{0, 0, 0xFF})}},
        TokenCase{"DarkRed",
                  "<span style=\"color:#FFFFFF;background:#990000;\">v</span>",
                  {Coloured("v", kWhite, Rgb{0x99, 0, 0})}},
        TokenCase{
            "Small", "1.1.1.1 <small>(one)</small>", {Plain("1.1.1.1 "), Small(Plain("(one)"))}},
        TokenCase{"BreakIsNewline", "a<br>b<BR>", {Plain("a\nb\n")}},
        TokenCase{"PlainSpanChangesNothing", "a<span>b</span>c", {Plain("abc")}},
        TokenCase{"StrayClosersIgnored", "</span></b></h3></small>x", {Plain("x")}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each run takes the style of every open tag. Here the spaces around the bold word are runs of
// their own because only the word is bold.
INSTANTIATE_TEST_SUITE_P(
    Nesting, Tokenizer,
    ::testing::Values(
        TokenCase{
            "RunStartBanner",
            "<h3><span style=\"color:#000000;background:#FFCC66;\"> <b>Старт</b> </span></h3>",
            {Heading(Coloured(" ", Rgb{0, 0, 0}, Rgb{0xFF, 0xCC, 0x66})),
             Heading(Bold(Coloured("Старт", Rgb{0, 0, 0}, Rgb{0xFF, 0xCC, 0x66}))),
             Heading(Coloured(" ", Rgb{0, 0, 0}, Rgb{0xFF, 0xCC, 0x66}))}},
        TokenCase{"SpanInBold",
                  "<b>a<span style=\"color:#FF0000;\">b</span>c</b>",
                  {Bold(Plain("a")), Bold(Coloured("b", kRed)), Bold(Plain("c"))}},
        TokenCase{"InnerSpanClosesFirst",
                  "<span style=\"color:white; background:red;\">a<span "
                  "style=\"color:#67E667;\">b</span>c</span>d",
                  {Coloured("a", kWhite, kRed), Coloured("b", Rgb{0x67, 0xE6, 0x67}, kRed),
                   Coloured("c", kWhite, kRed), Plain("d")}},
        TokenCase{"ProblemRowWithSmallName",
                  "<span style=\"color:white; background:red;\">#   5 Loss: 6.0% 10.0.0.5 "
                  "<small>(r5)</small></span>",
                  {Coloured("#   5 Loss: 6.0% 10.0.0.5 ", kWhite, kRed),
                   Small(Coloured("(r5)", kWhite, kRed))}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Text from outside: a < or & that does not start a known tag or a valid numeric reference stays
// as it is. A span with an unknown style stays as text while its closer is dropped. A decoded < is
// plain text, never a tag.
INSTANTIATE_TEST_SUITE_P(
    OutsideData, Tokenizer,
    ::testing::Values(
        TokenCase{"LessThanAndAmpersand", "a < b & c", {Plain("a < b & c")}},
        TokenCase{
            "ScriptStaysText", "<script>alert(1)</script>", {Plain("<script>alert(1)</script>")}},
        TokenCase{"UnknownSpanStyleStays",
                  "<span style=\"color:green;\">x</span>",
                  {Plain("<span style=\"color:green;\">x")}},
        TokenCase{"NamedReferenceStays", "&amp;&lt;b&gt;", {Plain("&amp;&lt;b&gt;")}},
        TokenCase{"TooBigReferenceStays", "&#99999999;", {Plain("&#99999999;")}},
        TokenCase{"UnterminatedReferenceStays", "&#65 &#x; &#;", {Plain("&#65 &#x; &#;")}},
        TokenCase{"SurrogateAndZeroStay", "&#xD800;&#0;", {Plain("&#xD800;&#0;")}},
        TokenCase{"DecodedLessThanIsText", "&#60;b&#x3E;", {Plain("<b>")}},
        TokenCase{"Ampersand At End", "x&", {Plain("x&")}},
        TokenCase{"LessThanAtEnd", "x<", {Plain("x<")}}),
    [](const auto& info) {
      std::string n = info.param.Name;
      // Spaces are dropped because gtest test names may hold only letters, digits and underscores.
      std::erase(n, ' ');
      return n;
    });

// References decode to UTF-8. A flag, or an arrow followed by the variation selector U+FE0F,
// becomes a separate run marked emoji and keeps the colours around it, while the arrow alone stays
// plain.
INSTANTIATE_TEST_SUITE_P(
    References, Tokenizer,
    ::testing::Values(
        TokenCase{"Decimal", "&#1046;", {Plain("Ж")}},
        TokenCase{"Hex", "&#x416;&#X416;", {Plain("ЖЖ")}},
        TokenCase{"Flag", "   9 host &#127937;", {Plain("   9 host "), Emoji(Plain("\U0001F3C1"))}},
        TokenCase{"ReturnArrowWithSelector",
                  "x &#8617;&#65039; y",
                  {Plain("x "), Emoji(Plain("\u21A9\uFE0F")), Plain(" y")}},
        TokenCase{"ArrowWithoutSelectorIsText", "&#8617;", {Plain("\u21A9")}},
        TokenCase{"FlagInsideRedRow",
                  "<span style=\"color:white; background:red;\">h &#127937;</span>",
                  {Coloured("h ", kWhite, kRed), Emoji(Coloured("\U0001F3C1", kWhite, kRed))}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(MarkupTokenizer, OpenTagsCarryToFollowingLines) {
  // A rejected report prints the server's reply in red over several lines.
  Console::MarkupTokenizer t;
  // The span opened on this line stays open after it ends.
  EXPECT_EQ(t.Line("<span style=\"color:#FF0000;\">500"),
            (std::vector<StyledRun>{Coloured("500", kRed)}));
  EXPECT_EQ(t.Line("reply line"), (std::vector<StyledRun>{Coloured("reply line", kRed)}));
  // The closer ends the red, so the rest of the line is plain.
  EXPECT_EQ(t.Line("</span>after"), (std::vector<StyledRun>{Plain("after")}));

  t.Line("<b><h3>open");
  // Reset drops the still-open bold and heading, so the next line starts plain.
  t.Reset();
  EXPECT_EQ(t.Line("fresh"), (std::vector<StyledRun>{Plain("fresh")}));
}

}  // namespace
