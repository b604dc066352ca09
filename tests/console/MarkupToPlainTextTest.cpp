/*
 * Table-driven check of Console::MarkupToPlainText, where each PlainCase pairs a markup string
 * with the exact plain text expected. The cases cover coloured spans in any letter case, heading,
 * bold, small and bare span tags, and br turning into CRLF. They also show what must stay as it
 * is: character references, tags outside the handled set, and angle brackets that start no tag.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/ConsoleLog.h"

namespace {

// Name becomes part of the gtest case name through the naming lambda, so it must hold only
// letters, digits and underscores.
struct PlainCase {
  const char* Name;
  std::string Markup;
  std::string Plain;
};

class MarkupToPlainText : public ::testing::TestWithParam<PlainCase> {};

// The comparison is exact, so one space left over or taken away fails the case; the banner cases
// depend on this for their leading and trailing spaces.
TEST_P(MarkupToPlainText, StripsExactlyTheVocabulary) {
  EXPECT_EQ(Console::MarkupToPlainText(GetParam().Markup), GetParam().Plain);
}

// UnknownTagsStay shows that a span with an unhandled colour keeps its opening tag while its
// closing tag is still removed, and that br with a slash is not turned into CRLF. In
// RemovalJoinsLaterTag, taking out the closing span joins the text into an opening span tag, which
// a later removal then takes out. In RemovalDoesNotRepeatItself, removing one closing b tag leaves
// another closing b tag that stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupToPlainText,
    ::testing::Values(
        PlainCase{"Green", "<span style=\"color:#269926;\">Доступен</span>", "Доступен"},
        PlainCase{"Red", "<span style=\"color:#FF0000;\">Не доступен</span>", "Не доступен"},
        PlainCase{"RedCapitals", "<SPAN STYLE=\"COLOR:#FF0000;\">x</SPAN>", "x"},
        PlainCase{"RedMixedCase", "<Span style=\"color:#ff0000;\">x</sPaN>", "x"},
        PlainCase{"LightGreen", "<span style=\"color:#67E667;\">OK</span>", "OK"},
        PlainCase{"WhiteOnRed",
                  "<span style=\"color:white; background:red;\"> #   5 Loss: 6.0%</span>",
                  " #   5 Loss: 6.0%"},
        PlainCase{"BannerKeepsSpaces",
                  "<span style=\"color:white; background:blue;\"> Проверка завершена </span>",
                  " Проверка завершена "},
        PlainCase{
            "HeadingBanner",
            "<h3><span style=\"color:#000000;background:#FFCC66;\"> <b>Старт</b> </span></h3>",
            " Старт "},
        PlainCase{"DarkRed", "<span style=\"color:#FFFFFF;background:#990000;\">v</span>", "v"},
        PlainCase{"SmallAndPlainSpan", "1.2.3.4 <small>(host)</small><span>s</span>",
                  "1.2.3.4 (host)s"},
        PlainCase{"BreakBecomesCrLf", "a<br>b<BR>c", "a\r\nb\r\nc"},
        PlainCase{"ReferencesStay", "x &#8617;&#65039; &#127937; &amp;",
                  "x &#8617;&#65039; &#127937; &amp;"},
        PlainCase{"UnknownTagsStay", "<i>x</i><span style=\"color:green;\">y</span><br/>",
                  "<i>x</i><span style=\"color:green;\">y<br/>"},
        PlainCase{"OutsideLessThanStays", "a < b > c", "a < b > c"},
        // Removals run one after the other over the whole text, each once.
        PlainCase{"RemovalJoinsLaterTag", "<sp</span>an>x", "x"},
        PlainCase{"RemovalDoesNotRepeatItself", "<</b>/b>", "</b>"}, PlainCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
