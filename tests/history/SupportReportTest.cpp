// The report for the provider's support, built from a real history file.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "history/Database.h"
#include "history/Export.h"
#include "history/HistoryTestSupport.h"
#include "history/Queries.h"
#include "history/RunRecorder.h"
#include "history/SupportReport.h"
#include "support/TempDir.h"

namespace {

using namespace History;
namespace fs = std::filesystem;

using HistoryTest::kHour;
using HistoryTest::kT0;

// Snt is always 30 and Last, Best and Wrst follow avg: for avg 22, Wrst is 32, as the path row for
// hop 5 shows.
HopRecord Hop(int number, const std::string& host, const std::string& name, double loss, double avg,
              bool problem = false) {
  HopRecord h;
  h.Number = number;
  h.Host = host;
  h.Name = name;
  h.Loss = loss;
  h.Snt = 30;
  h.Avg = avg;
  h.Last = avg + 0.4;
  h.Best = avg - 0.5;
  h.Wrst = avg + 10;
  h.StDev = 1.25;
  h.Problem = problem;
  return h;
}

// Six hops: the home router, the provider's door (inside the user's block), the
// provider's private core, two transit hops, the target. middle is the loss at hop 4,
// from is where a loss of fromLoss begins and carries on to the target.
TraceRecord Trace(int64_t time, double hop4Loss, int from, double fromLoss) {
  TraceRecord t;
  t.Time = time;
  t.Target = "game.example";
  t.Destination = "192.0.2.10";
  const std::vector<std::pair<std::string, std::string>> path = {
      {"192.168.1.1", "gw.home.test"},
      {"203.0.113.1", "door.example-telecom.net"},
      {"10.20.0.1", ""},
      {"198.51.100.3", "core3.transit.example"},
      {"198.51.100.4", "<b>edge</b>.transit.example"},
      {"192.0.2.10", "game.example"}};
  for (int i = 0; i < 6; ++i) {
    double loss = i == 3 ? hop4Loss : 0;
    // from counts hops from 1: with from = 5, hops 5 and 6 take fromLoss and are flagged, and when
    // from is 4 or less its loss overrides hop4Loss.
    if (from > 0 && i + 1 >= from) loss = fromLoss;
    const bool problem = from > 0 && i + 1 >= from;
    // Avg is 2 + 5 * i, so the target averages 27 ms in every trace and its Wrst is 37.
    t.Hops.push_back(Hop(i + 1, path[i].first, path[i].second, loss, 2.0 + 5 * i, problem));
  }
  // Traces without a starting loss keep the default verdict and send outcome.
  if (from > 0) {
    t.TraceVerdict = Verdict::Further;
    t.Send = SendOutcome::Sent;
  }
  return t;
}

class SupportReportTest : public ::testing::Test {
 protected:
  // Two runs and three traces; the report request covers all three.
  void SetUp() override {
    path = HistoryFilePath(dir.Dir());
    {
      RunRecorder run(path);
      RunInfo info = HistoryTest::MakeRun(kT0);
      ASSERT_TRUE(run.Record(info, Trace(kT0 + 60, 0, 0, 0)).empty());
      // Loss of 12 % from hop 5 to the target makes this the worst trace.
      ASSERT_TRUE(run.Record(info, Trace(kT0 + 120, 0, 5, 12)).empty());  // the worst
    }
    {
      // A later run from another address of another block.
      RunRecorder run(path);
      RunInfo info = HistoryTest::MakeRun(kT0 + kHour);
      info.PublicIP = "198.18.7.9";
      info.Network = "";
      // Hop 4 loses 20 % and the loss does not continue.
      ASSERT_TRUE(run.Record(info, Trace(kT0 + kHour + 60, 20, 0, 0)).empty());  // the latest
    }
    // The reader stays open for the whole test; traces added later through a new recorder are read
    // through it.
    ASSERT_TRUE(db.Open(path, Database::Role::Reader).Ok);
    request.Target = "game.example";
    request.From = kT0;
    // To is exclusive, so the report shows kT0 + 2 h - 1 as the range's end.
    request.To = kT0 + 2 * kHour;
    request.Made = kT0 + 2 * kHour + 5;
    request.AppVersion = "0.1.0.141";
    // 21 bytes, the whole literal, given as the chart the window drew; the report must embed them
    // unchanged.
    request.ChartPng = std::string("\x89PNG\r\n\x1a\n-chart-bytes\xff", 21);
  }

  // Tests change request before calling, and each call reads the history again.
  SupportReportFiles Build() { return RenderSupportReport(ReadSupportReport(db, request)); }

  TestSupport::TempDir dir;
  std::string path;
  Database db;
  SupportReportRequest request;
};

// The value after " : " on the text's line that starts with label.
std::string Value(const std::string& text, const std::string& label) {
  // Only labels after a CR LF are found, so the text's first line never matches.
  for (size_t at = text.find("\r\n" + label); at != std::string::npos;
       at = text.find("\r\n" + label, at + 1)) {
    const size_t end = text.find("\r\n", at + 2);
    const std::string line = text.substr(at + 2, end - at - 2);
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    // The name is the part before " : " with trailing spaces trimmed, so only an exact label
    // matches, not a longer one starting the same.
    std::string name = line.substr(0, colon);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == label) return line.substr(colon + 3);
  }
  // A missing line and an empty value both give an empty string.
  return {};
}

// The text's line that starts with start; empty when there is none.
std::string Line(const std::string& text, const std::string& start) {
  const size_t at = text.find("\r\n" + start);
  if (at == std::string::npos) return {};
  // Only the first matching line is taken; without a following CR LF it runs to the end of the
  // text.
  return text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
}

// The words of a line joined by "|".
std::string Words(const std::string& line) {
  std::string joined;
  size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    const size_t end = line.find(' ', at);
    joined += (joined.empty() ? "" : "|") + line.substr(at, end - at);
    at = end;
  }
  return joined;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moving on by one character also counts overlapping matches.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(SupportReportTest, BothFilesTellTheRangeTheSourcesTheFiguresTheTablesAndTheNotes) {
  const SupportReportFiles files = Build();
  for (const std::string* file : {&files.Html, &files.Text}) {
    const std::string& f = *file;
    SCOPED_TRACE(file == &files.Html ? "html" : "text");
    for (const std::string& expected : {
             std::string("Отчёт о качестве связи"),
             std::string("game.example"),
             LocalStamp(kT0),
             LocalStamp(kT0 + 2 * kHour - 1),
             std::string("203.0.113.57"),
             std::string("203.0.113.0/24"),
             std::string("Example Telecom"),
             std::string("198.18.7.9"),
             std::string("Трассировок"),
             std::string("проблема за пределами сети провайдера"),
             std::string("12.0 %"),
             std::string("Худшая трассировка"),
             std::string("Последняя трассировка"),
             LocalStamp(kT0 + 120) + "; вердикт: проблема за пределами сети провайдера; отчёт "
                                     "отправлен",
             LocalStamp(kT0 + kHour + 60) + "; вердикт: проблем нет; отчёт не требовался",
             std::string("gw.home.test"),
             std::string("core3.transit.example"),
             std::string("Потери начинаются на узле #5 (198.51.100.4) и сохраняются до объекта "
                         "(12.0 %)"),
             std::string("Потери 20.0 % на узле #4 (198.51.100.3) дальше не продолжаются"),
             std::string("0.1.0.141"),
         }) {
      EXPECT_NE(f.find(expected), std::string::npos) << expected;
    }
  }
  // Figures: three traces, one with a problem; delay at the target 27 ms, worst 37.
  EXPECT_EQ(Value(files.Text, "Трассировок"), "3");
  EXPECT_EQ(Value(files.Text, "С проблемами"), "1");
  EXPECT_EQ(Value(files.Text, "— проблема за пределами сети провайдера"), "1");
  // No trace has that verdict, so its line is absent.
  EXPECT_EQ(Value(files.Text, "— проблема в оборудовании клиента"), "") << "no such trace";
  EXPECT_EQ(Value(files.Text, "Наибольшие потери до объекта"), "12.0 %");
  // The target's 27 ms averaged over three traces.
  EXPECT_EQ(Value(files.Text, "Средняя задержка до объекта"), "27.0 мс");
  EXPECT_EQ(Value(files.Text, "Наибольшая задержка до объекта"), "37.0 мс");
  // HTML escapes ">" in the criteria; the text keeps it.
  EXPECT_NE(files.Html.find("Высокие ( Loss &gt;= 1..4 % )"), std::string::npos);
  EXPECT_NE(files.Text.find("Высокие ( Loss >= 1..4 % )"), std::string::npos);

  // The problem rows, marked as in the console: two in the worst trace, none in the
  // latest, and the same two addresses in the path over the range.
  EXPECT_EQ(Occurrences(files.Html, "<tr style=\"color:white; background:red;\">"), 4u);
  EXPECT_EQ(Occurrences(files.Text, "\r\n! "), 4u);
  // The exact layout of a problem row: mark, number, host, name, loss and Snt.
  EXPECT_NE(files.Text.find("\r\n! 5  198.51.100.4  <b>edge</b>.transit.example   12.0   30"),
            std::string::npos)
      << files.Text;

  // The chart, as the window gave it, inside the HTML only.
  EXPECT_NE(files.Html.find("src=\"data:image/png;base64,iVBORw0KGgotY2hhcnQtYnl0ZXP/\""),
            std::string::npos);
  EXPECT_NE(files.Text.find("График — в HTML-версии этого отчёта."), std::string::npos);

  // Outside texts cannot become markup.
  EXPECT_EQ(files.Html.find("<b>edge</b>"), std::string::npos);
  EXPECT_NE(files.Html.find("&lt;b&gt;edge&lt;/b&gt;.transit.example"), std::string::npos);
  EXPECT_NE(files.Text.find("<b>edge</b>.transit.example"), std::string::npos);

  // Plain text: every line ends in CR LF.
  EXPECT_EQ(files.Text.find('\n'), files.Text.find("\r\n") + 1);
  EXPECT_EQ(Occurrences(files.Text, "\n"), Occurrences(files.Text, "\r\n"));
  EXPECT_EQ(files.Text.substr(files.Text.size() - 2), "\r\n");
}

TEST_F(SupportReportTest, HtmlRefersToNothingOutsideItself) {
  const std::string html = Build().Html;
  // The chart's data is base64, where "//" may occur: look at everything else.
  const std::string prefix = "data:image/png;base64,";
  std::string rest;
  for (size_t i = 0; i < html.size();) {
    // The base64 payload after the data prefix is skipped and only "data:" is kept, so "//" or "+"
    // inside it cannot trip the checks.
    if (html.compare(i, prefix.size(), prefix) == 0) {
      rest += "data:";
      i += prefix.size();
      while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) ||
                                 html[i] == '+' || html[i] == '/' || html[i] == '='))
        ++i;
    } else {
      rest += html[i++];
    }
  }
  // None of these ways to load something from outside may appear.
  for (const char* outside : {"http:", "https:", "//", "url(", "@import", "href=", "<link",
                              "<script", "<iframe", "<object", "ftp:", "file:"}) {
    EXPECT_EQ(rest.find(outside), std::string::npos) << outside;
  }
  size_t sources = 0;
  // Each src must read src="data:" once the payload is stripped, and only the chart has one.
  for (size_t at = rest.find("src="); at != std::string::npos; at = rest.find("src=", at + 1)) {
    ++sources;
    EXPECT_EQ(rest.compare(at, 11, "src=\"data:\""), 0) << rest.substr(at, 40);
  }
  EXPECT_EQ(sources, 1u);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
}

TEST_F(SupportReportTest, HidingMyNetworkLeavesNoneOfItsAddressesInEitherFile) {
  request.HideMyNetwork = true;
  const SupportReportFiles files = Build();
  for (const std::string* file : {&files.Html, &files.Text}) {
    SCOPED_TRACE(file == &files.Html ? "html" : "text");
    // The home router, the provider's door inside the user's block, the private core and both
    // public addresses.
    for (const char* hidden : {"192.168.1.1", "gw.home.test", "203.0.113.1", "door.example-telecom",
                               "10.20.0.1", "203.0.113.57", "198.18.7.9"})
      EXPECT_EQ(file->find(hidden), std::string::npos) << hidden;
    // The public address becomes its network; the hops outside stay as they are.
    EXPECT_NE(file->find("203.0.113.0/24"), std::string::npos);
    // The second run gave no network, so its address becomes its /24.
    EXPECT_NE(file->find("198.18.7.0/24"), std::string::npos);
    EXPECT_NE(file->find(kHiddenAddress), std::string::npos);
    EXPECT_NE(file->find("198.51.100.3"), std::string::npos);
    EXPECT_NE(file->find("core3.transit.example"), std::string::npos);
    EXPECT_NE(file->find("192.0.2.10"), std::string::npos);
    // The first transit hop with loss keeps its address in the note.
    EXPECT_NE(file->find("Потери начинаются на узле #5 (198.51.100.4)"), std::string::npos);
  }
  // Three hidden hops in each of the three tables.
  EXPECT_EQ(Occurrences(files.Text, std::string("  ") + kHiddenAddress), 9u) << files.Text;
}

TEST_F(SupportReportTest, HidingMyNetworkHidesATargetOfMyNetworkInTheTitleHeaderAndName) {
  const struct {
    const char* Target;
    bool Hidden;
  } cases[] = {
      {"203.0.113.57", true},   // the user's own public address
      {"203.0.113.99", true},   // inside his block
      {"192.168.1.20", true},   // private
      {"10.0.0.1", true},
      {"198.51.100.3", false},  // out in the world
      {"game.example", false},
  };
  {
    // One trace per case target at kT0 + 90, through a new recorder on the same file, read through
    // the fixture's connection.
    RunRecorder run(path);
    for (const auto& c : cases) {
      TraceRecord t = Trace(kT0 + 90, 0, 0, 0);
      t.Target = c.Target;
      ASSERT_TRUE(run.Record(HistoryTest::MakeRun(kT0), t).empty());
    }
  }
  for (const auto& c : cases) {
    for (bool hide : {false, true}) {
      SCOPED_TRACE(std::string(c.Target) + (hide ? " hidden" : " shown"));
      request.Target = c.Target;
      request.HideMyNetwork = hide;
      const SupportReportData data = ReadSupportReport(db, request);
      // game.example already had the fixture's three traces; every other target has only this one.
      EXPECT_EQ(data.Summary.Traces, std::string(c.Target) == "game.example" ? 4 : 1);
      // Only own, same-block or private targets are hidden, and only when hiding is asked for.
      const bool gone = hide && c.Hidden;
      // ReadSupportReport replaces the target in its own copy of the request.
      EXPECT_EQ(data.Request.Target, gone ? kHiddenAddress : c.Target);
      const SupportReportFiles files = RenderSupportReport(data);
      EXPECT_EQ(files.Html.find(c.Target) == std::string::npos, gone);
      EXPECT_EQ(files.Text.find(c.Target) == std::string::npos, gone);
      EXPECT_EQ(Value(files.Text, "Объект трассировки"), gone ? kHiddenAddress : c.Target);
      // Built from the possibly hidden target: the hidden placeholder gives a name with no target
      // part at all.
      const std::string name = SupportReportBaseName(data.Request.Target, kT0);
      EXPECT_EQ(name, gone ? "Отчёт для поддержки " + LocalStamp(kT0).substr(0, 10)
                           : "Отчёт для поддержки " + FileNamePart(c.Target) + " " +
                                 LocalStamp(kT0).substr(0, 10));
    }
  }
}

TEST_F(SupportReportTest, PathTellsHowEachAddressAtEachHopDidOverTheRange) {
  {
    // The route changes at hop 4 for one later trace.
    RunRecorder run(path);
    // A later trace takes another address at hop 4, with the other hops as in the fixture.
    TraceRecord t = Trace(kT0 + kHour + 120, 0, 0, 0);
    t.Hops[3].Host = "198.51.100.33";
    t.Hops[3].Name = "core33.transit.example";
    ASSERT_TRUE(run.Record(HistoryTest::MakeRun(kT0 + kHour), t).empty());
  }
  // Four traces fall in the range: the fixture's three and this one.
  const std::vector<PathHop> all = PathInRange(db, request.Target, request.From, request.To);
  // Hops 1 to 3, two addresses at hop 4, then hops 5 and 6: 7 rows.
  ASSERT_EQ(all.size(), 7u);
  // Numbers run 1, 2, 3, 4, 4, 5, 6.
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(all[i].Number, static_cast<int>(i < 4 ? i + 1 : i)) << i;
  // At hop 4 the address seen most often comes first; each keeps its own figures.
  EXPECT_EQ(all[3].Host, "198.51.100.3");
  EXPECT_EQ(all[3].Name, "core3.transit.example");
  EXPECT_EQ(all[3].Traces, 3);
  EXPECT_EQ(all[3].WithLoss, 1);
  EXPECT_EQ(all[3].Problems, 0);
  // Losses 0, 0 and 20 give a mean of 20 / 3, shown as 6.7; avg is 2 + 5 * 3 = 17 and Wrst 27.
  EXPECT_NEAR(all[3].MeanLoss, 20.0 / 3, 1e-9);
  EXPECT_DOUBLE_EQ(all[3].MaxLoss, 20.0);
  EXPECT_DOUBLE_EQ(all[3].MeanAvg, 17.0);
  EXPECT_DOUBLE_EQ(all[3].MaxWrst, 27.0);
  EXPECT_EQ(all[4].Host, "198.51.100.33");
  EXPECT_EQ(all[4].Traces, 1);
  EXPECT_EQ(all[4].WithLoss, 0);
  // Hop 5 lost 12 % in one trace of four, where it was a problem hop.
  EXPECT_EQ(all[5].Host, "198.51.100.4");
  EXPECT_EQ(all[5].Traces, 4);
  EXPECT_EQ(all[5].WithLoss, 1);
  EXPECT_EQ(all[5].Problems, 1);
  // 12 % in one trace of four gives a mean loss of 3.0.
  EXPECT_DOUBLE_EQ(all[5].MeanLoss, 3.0);

  const SupportReportFiles files = Build();
  for (const std::string* file : {&files.Html, &files.Text}) {
    EXPECT_NE(file->find("Путь за период"), std::string::npos);
    EXPECT_NE(file->find("core33.transit.example"), std::string::npos);
  }
  // The text's rows, word by word: the mark, the figures.
  const std::string pathPart = files.Text.substr(files.Text.find("Путь за период"));
  // The row starts with two spaces where a problem row has "! ".
  EXPECT_EQ(Words(Line(pathPart, "  4  198.51.100.3 ")),
            "4|198.51.100.3|core3.transit.example|3|1|0|6.7|20.0|17.0|27.0");
  EXPECT_EQ(Words(Line(pathPart, "! 5  198.51.100.4 ")),
            "!|5|198.51.100.4|<b>edge</b>.transit.example|4|1|1|3.0|12.0|22.0|32.0");

  // Only the range's traces count.
  const std::vector<PathHop> later = PathInRange(db, request.Target, kT0 + kHour, request.To);
  ASSERT_EQ(later.size(), 7u);
  EXPECT_EQ(later[5].Traces, 2);
  EXPECT_EQ(later[5].Problems, 0);
  EXPECT_TRUE(PathInRange(db, request.Target, kT0 + 10 * kHour, kT0 + 11 * kHour).empty());
  // A long range is summed over its latest traces only, and the report says so.
  const std::vector<PathHop> latestTwo =
      PathInRange(db, request.Target, request.From, request.To, 2);
  ASSERT_EQ(latestTwo.size(), 7u);
  EXPECT_EQ(latestTwo[3].Traces, 1);
  EXPECT_EQ(latestTwo[4].Traces, 1);
  EXPECT_EQ(latestTwo[5].Traces, 2);
  EXPECT_EQ(latestTwo[5].Problems, 0);
  // Four traces are under the cap, so the report says the path covers all of them.
  EXPECT_NE(files.Text.find("по всем трассировкам периода"), std::string::npos);
  SupportReportData data = ReadSupportReport(db, request);
  // Rendering decides on the cap from Summary.Traces alone, so raising it shows the capped wording
  // with both numbers.
  data.Summary.Traces = kPathMaxTraces + 5;
  const std::string capped = RenderSupportReport(data).Text;
  EXPECT_NE(capped.find("по последним " + std::to_string(kPathMaxTraces) +
                        " трассировкам периода (всего их " + std::to_string(kPathMaxTraces + 5) +
                        ")"),
            std::string::npos);
}

TEST_F(SupportReportTest, EmptyRangeStillMakesAReport) {
  request.From = kT0 + 10 * kHour;
  request.To = kT0 + 11 * kHour;
  // Without chart bytes the HTML has no image.
  request.ChartPng.clear();
  const SupportReportFiles files = Build();
  EXPECT_EQ(Value(files.Text, "Трассировок"), "0") << files.Text;
  // With no traces there is no worst-trace section.
  EXPECT_EQ(files.Text.find("Худшая трассировка"), std::string::npos);
  EXPECT_EQ(files.Html.find("<img"), std::string::npos);
  EXPECT_NE(files.Html.find("Не определено."), std::string::npos);
}

TEST_F(SupportReportTest, FilesAreWrittenWholeBesideEachOther) {
  const SupportReportFiles files = Build();
  const std::string html = dir.Dir() + "report.html";
  // An empty result means both files were written; the text goes beside the HTML under
  // TextPathFor's name.
  EXPECT_EQ(WriteSupportReport(files, html), "");
  EXPECT_EQ(TestSupport::ReadFile(html), files.Html);
  EXPECT_EQ(TestSupport::ReadFile(dir.Dir() + "report.txt"), files.Text);

  // A folder that is not there: the failing path comes back and nothing is left.
  const std::string missing = dir.Dir() + "missing/report.html";
  // The failing path is returned and no folder is created for it.
  EXPECT_EQ(WriteSupportReport(files, missing), missing);
  EXPECT_FALSE(fs::exists(dir.Path() / "missing"));
  // The text's place is taken by a folder: neither file is put in place.
  fs::create_directories(dir.Path() / "second.txt" / "inner");
  // The text's path is a folder, so the text path is returned, the folder is left as it was, and
  // neither file is put in place.
  EXPECT_EQ(WriteSupportReport(files, dir.Dir() + "second.html"), dir.Dir() + "second.txt");
  EXPECT_TRUE(fs::is_directory(dir.Path() / "second.txt" / "inner"));
  size_t leftovers = 0;
  // No name containing ".part-" may be left in the folder after either failure.
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    leftovers += entry.path().filename().string().find(".part-") != std::string::npos;
  EXPECT_EQ(leftovers, 0u);

  EXPECT_EQ(TextPathFor("/a/b/report.html"), "/a/b/report.txt");
  // A dot in a folder name is not an extension; ".txt" is appended.
  EXPECT_EQ(TextPathFor("/a/b.c/report"), "/a/b.c/report.txt");

  // A name ending in ".txt" is the text's; the HTML goes beside it, not under it.
  const std::string chosen = dir.Dir() + "chosen.TXT";
  // ".TXT" is matched regardless of case, and both files get lowercase extensions.
  EXPECT_EQ(WriteSupportReport(files, chosen), "");
  EXPECT_EQ(TestSupport::ReadFile(dir.Dir() + "chosen.html"), files.Html);
  EXPECT_EQ(TestSupport::ReadFile(dir.Dir() + "chosen.txt"), files.Text);
  const struct {
    const char* Chosen;
    const char* Html;
  } names[] = {
      {"/a/report.html", "/a/report.html"}, {"/a/report.txt", "/a/report.html"},
      {"/a/report.Txt", "/a/report.html"},  {"/a/report", "/a/report"},
      {"/a/.txt", "/a/.txt.html"},               {"/a/report.txt.html", "/a/report.txt.html"},
  };
  for (const auto& n : names) {
    EXPECT_EQ(HtmlPathFor(n.Chosen), n.Html) << n.Chosen;
    // For every chosen name the text's path differs from the HTML's, so one cannot overwrite the
    // other.
    EXPECT_NE(TextPathFor(HtmlPathFor(n.Chosen)), HtmlPathFor(n.Chosen)) << n.Chosen;
  }

  // A very long target still makes a name the file system takes.
  const std::string longName = SupportReportBaseName(std::string(300, 'a') + ".example", kT0);
  // The 300-character target is shortened so the name plus ".html" fits in 255 bytes.
  EXPECT_LE(longName.size() + std::string(".html").size(), 255u);
  EXPECT_EQ(WriteSupportReport(files, dir.Dir() + longName + ".html"), "");
  // Disallowed characters become '_' and the part is cut to kFileNamePartMax.
  EXPECT_EQ(FileNamePart(std::string(300, '#')), std::string(kFileNamePartMax, '_'));
  // Slashes and spaces become '_'; dots are kept.
  EXPECT_EQ(SupportReportBaseName("game/../x y", kT0),
            "Отчёт для поддержки game_.._x_y " + LocalStamp(kT0).substr(0, 10));
}

TEST(SupportReportAddresses, PrivateBlocksAndNetworkParts) {
  struct Case {
    const char* address;
    bool isPrivate;
  };
  const Case cases[] = {
      {"10.1.2.3", true},    {"172.16.0.1", true}, {"172.31.255.255", true}, {"172.32.0.1", false},
      {"192.168.0.1", true}, {"100.64.0.1", true}, {"100.128.0.1", false},   {"127.0.0.1", true},
      {"169.254.1.1", true}, {"8.8.8.8", false},   {"???", false},           {"10.1.2", false},
      {"10.1.2.3.4", false}, {"256.1.1.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPrivateIPv4(c.address), c.isPrivate) << c.address;

  EXPECT_TRUE(InNetworkBlock("203.0.113.77", "203.0.113.0/24"));
  EXPECT_FALSE(InNetworkBlock("203.0.114.1", "203.0.113.0/24"));
  EXPECT_TRUE(InNetworkBlock("5.6.200.1", "5.6.0.0/16"));
  EXPECT_FALSE(InNetworkBlock("5.6.200.1", "???"));
  EXPECT_FALSE(InNetworkBlock("???", "5.6.0.0/16"));
  // A prefix longer than 32 bits is rejected, as is an address or network that does not parse.
  EXPECT_FALSE(InNetworkBlock("5.6.200.1", "5.6.0.0/33"));

  // The given network is kept when the address is in it; otherwise the address's /24 is used,
  // empty stays empty and IPv6 becomes the placeholder.
  EXPECT_EQ(NetworkPartOf("5.6.7.8", "5.6.0.0/16"), "5.6.0.0/16");
  EXPECT_EQ(NetworkPartOf("5.6.7.8", ""), "5.6.7.0/24");
  EXPECT_EQ(NetworkPartOf("5.6.7.8", "9.9.0.0/16"), "5.6.7.0/24");
  EXPECT_EQ(NetworkPartOf("", ""), "");
  EXPECT_EQ(NetworkPartOf("2001:db8::1", ""), kHiddenAddress);
}

TEST(SupportReportNotes, WhereLossStartsAndWhereItStops) {
  std::vector<HopRecord> hops = {Hop(1, "192.168.1.1", "", 0, 1), Hop(2, "10.0.0.1", "", 0, 2),
                                 Hop(3, "???", "", 100, 0),       Hop(4, "11.0.0.1", "", 30, 9),
                                 Hop(5, "12.0.0.1", "", 0, 10),   Hop(6, "13.0.0.1", "", 0, 11)};
  auto notes = LossNotes(hops);
  ASSERT_EQ(notes.size(), 1u) << "a silent hop is no loss; a hop's own loss that stops is";
  // rfind at 0 tests only that the note starts with this text.
  EXPECT_EQ(notes[0].rfind("Потери 30.0 % на узле #4 (11.0.0.1) дальше не продолжаются", 0), 0u);

  hops[4].Loss = 8;
  hops[5].Loss = 8;
  // Hops 5 and 6 now lose 8 %, so loss starts at hop 4 and the note gives the target's 8.0 %, not
  // hop 4's 30.
  notes = LossNotes(hops);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("Потери начинаются на узле #4 (11.0.0.1) и сохраняются до объекта "
                           "(8.0 %)",
                           0),
            0u);

  hops[3].Loss = 0;
  hops[4].Loss = 0;
  // Only the target loses now, since the silent hop 3 still does not count.
  notes = LossNotes(hops);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("Потери есть только на самом объекте (8.0 %)", 0), 0u);
  EXPECT_TRUE(LossNotes({}).empty());
}

}  // namespace
