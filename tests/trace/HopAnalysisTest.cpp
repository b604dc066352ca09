/*
 * Checks hop judgement, the hop table, problem reporting and the target summary of
 * Trace::TargetAnalysis against canned mtr reports. The fixture points the analysis services at a
 * temporary data directory, a fake report server and a fake network database, and fixes the user's
 * network and the day text. Judge reads a fixture the way the worker does, judging each hop as it
 * is read. Tests then call PrintHopTable, which builds the digest and empties Rows, and after it
 * ReportProblems. Two parameter tables drive most checks: fixtures with their problem rows and hop
 * verdicts, and hand-built rows with their expected summary lines.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <functional>

#include "app/CurrentValues.h"
#include "app/RunOptions.h"
#include "support/HttpServers.h"
#include "support/TempDir.h"
#include "trace/HopAnalysis.h"
#include "trace/MtrReport.h"
#include "trace/TraceTestSupport.h"

namespace {

using Trace::CarriedOverMarker;
using Trace::DarkRedSpan;
using Trace::DestinationMarker;
using Trace::RedSpan;

// This is the expected verdict of one problem hop: its console text and three flags, each compared
// with the matching entry of ProblemHops.
struct ExpectedHop {
  std::string Text;
  bool PublicAddress;
  bool ClientProblem;
  bool ProviderProblem;
};

// ProblemRows holds one flag per row of the fixture, Hops the expected problem hops in order, and
// NetworkRequests how many lookups the fake network database must have served.
struct JudgeCase {
  const char* Name;
  const char* Fixture;
  std::vector<bool> ProblemRows;
  std::vector<ExpectedHop> Hops;
  size_t NetworkRequests;
};

// Characters of a UTF-8 text.
size_t CharCount(const std::string& text) {
  size_t n = 0;
  // Every byte that is not a continuation byte (10xxxxxx) starts a character. For example, "Узел"
  // is 8 bytes and counts as 4.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The span openings come from Trace; the closing tag is part of rest.
std::string Red(const std::string& rest) { return std::string(RedSpan) + rest; }
std::string DarkRed(const std::string& rest) { return std::string(DarkRedSpan) + rest; }

const std::string kGwName = " <small>(gw.home.test)</small>";
const std::string kCoreName = " <small>(core.isp-b.test)</small>";

// LossLow 1.0 and LossHigh 4.0; the user's network is 5.6.0.0/16 of ORG-USER.
const std::vector<JudgeCase> kJudgeCases = {
    {"FirstHopExactlyLowIsClient",
     "first-hop-exactly-low",
     {true, false, false},
     {{Red(" #   1 Loss: 1.0% 192.168.1.1" + kGwName + "</span>"), false, true, false}},
     0},
    {"FirstHopBelowLowIsNone", "first-hop-below-low", {false, false, false}, {}, 0},
    {"MiddleBelowHighIsNone", "middle-below-high", {false, false, false, false}, {}, 0},
    {"MiddleExactlyHighIsProblem",
     "middle-exactly-high",
     {false, false, true, false},
     {{DarkRed("#   3 Loss: 4.0% 11.0.0.1" + kCoreName + "</span>"), true, false, false}},
     1},
    {"UnansweredFirstHopCountsSecondDoesNot",
     "unanswered-first-and-second",
     {true, false, false, false},
     {{Red(" #   1 Loss: 100.0% ??? <small>(0.0.0.0)</small></span>"), false, true, false}},
     0},
    {"UnansweredMiddleIsNone", "unanswered-middle", {false, false, false, false}, {}, 0},
    {"FirstAndLastHop",
     "first-and-last",
     {true, false, false, true},
     {{Red(" #   1 Loss: 50.0% 192.168.1.1" + kGwName + "</span>"), false, true, false},
      {DarkRed("#   4 Loss: 10.0% 12.0.0.1</span>") + CarriedOverMarker + DestinationMarker, true,
       false, false}},
     0},
    {"FirstAndSecondHop",
     "first-and-second",
     {true, true, false},
     {{Red(" #   1 Loss: 5.0% 192.168.1.1" + kGwName + "</span>"), false, true, false},
      {Red("#   2 Loss: 5.0% 10.0.0.1</span>") + CarriedOverMarker, false, false, true}},
     0},
    {"MiddleInUserNetworkByCidr",
     "provider-by-cidr",
     {false, false, true, false},
     {{Red("#   3 Loss: 5.0% 5.6.9.9</span>"), true, false, true}},
     1},
    {"MiddleInUserNetworkByOrganisation",
     "provider-by-organisation",
     {false, false, true, false},
     {{Red("#   3 Loss: 5.0% 13.0.0.1</span>"), true, false, true}},
     1},
    {"PrivateMiddleHop",
     "private-middle",
     {false, false, true, false},
     {{DarkRed("#   3 Loss: 20.0% 10.20.0.1</span>"), false, false, false}},
     0},
    // Only the first problem hop is checked: 13.0.0.1 belongs to the user's organisation
    // but stays dark red.
    {"LaterMiddleHopIsNotChecked",
     "two-middle-problems",
     {false, false, true, true, false},
     {{DarkRed("#   3 Loss: 6.0% 11.0.0.1" + kCoreName + "</span>"), true, false, false},
      {DarkRed("#   4 Loss: 8.0% 13.0.0.1</span>") + CarriedOverMarker, true, false, false}},
     1},
    {"ReportOfOneHopUsesFirstHopRule",
     "one-hop",
     {true},
     {{Red(" #   1 Loss: 2.0% 12.0.0.1</span>"), true, true, false}},
     0},
    {"ReportOfTwoHopsUsesSecondHopRule",
     "two-hops",
     {false, true},
     {{Red("#   2 Loss: 2.0% 12.0.0.1</span>"), true, false, true}},
     0},
};

// m_lines collects the console lines of every analysis made in one test. m_values is copied once
// in SetUp, so a test that changes run options must copy it again, as the verdict-note test does.
class HopAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake report server and network database replace the real services for every test of the
    // fixture.
    TraceTest::UseAnalysisServices(m_dataDir.Dir(), m_reportServer.Url(), m_networkDb.Url());
    m_run.SourceNetwork.ip = "5.6.7.8";
    m_run.SourceNetwork.cidr = "5.6.0.0/16";
    m_run.SourceNetwork.organisation_id = "ORG-USER";
    m_hooks.ResolvedName = TraceTest::FakeName;
    // A fixed day text opens every digest, so digests can be compared exactly.
    m_hooks.Today = [] { return std::string("2026.12.15"); };
    m_values = App::CurrentRunValues();
  }

  // Reads a fixture the way the worker does: every hop judged right after it is read.
  std::unique_ptr<Trace::TargetAnalysis> Judge(const std::string& fixture) {
    // The analysis is held by unique_ptr, so the object stays where the raw pointer in the lambda
    // points while ownership moves to the caller.
    auto analysis = std::make_unique<Trace::TargetAnalysis>(m_values, m_run, m_lines, m_hooks);
    auto* a = analysis.get();
    // The two-string callback is left empty. Rows are collected in a->Rows, and each one is judged
    // with its index and the total count.
    Trace::ReadMtrReport(
        TraceTest::Report(fixture), [](const std::string&, const std::string&) {},
        [a](int i, int n, Trace::MtrRow& row) { a->JudgeHop(i, n, row); }, a->Rows);
    return analysis;
  }

  // Declared first, so it is destroyed after every other member.
  TraceTest::OptionsGuard m_guard;
  TestSupport::TempDir m_dataDir;
  TraceTest::NetworkDb m_networkDb{TraceTest::DefaultNetworks()};
  TraceTest::ReportServer m_reportServer;
  Trace::RunValues m_values;
  Trace::RunState m_run;
  Console::PendingLines m_lines;
  Trace::AnalysisHooks m_hooks;
};

// Each JudgeCase runs as its own test, named by Name.
class JudgeHopTest : public HopAnalysisTest, public ::testing::WithParamInterface<JudgeCase> {};

TEST_P(JudgeHopTest, MarksProblemHopsWithTheirVerdicts) {
  const JudgeCase& c = GetParam();
  auto analysis = Judge(c.Fixture);

  // The counts are checked first, so the loops that follow cannot index past either vector.
  ASSERT_EQ(analysis->Rows.size(), c.ProblemRows.size());
  for (size_t i = 0; i < c.ProblemRows.size(); ++i)
    EXPECT_EQ(analysis->Rows[i].IsProblem, c.ProblemRows[i]) << "row " << i;
  ASSERT_EQ(analysis->ProblemHops.size(), c.Hops.size());
  for (size_t i = 0; i < c.Hops.size(); ++i) {
    const auto& got = analysis->ProblemHops[i];
    EXPECT_EQ(got.Text, c.Hops[i].Text) << "hop " << i;
    EXPECT_EQ(got.PublicAddress, c.Hops[i].PublicAddress) << "hop " << i;
    EXPECT_EQ(got.ClientProblem, c.Hops[i].ClientProblem) << "hop " << i;
    EXPECT_EQ(got.ProviderProblem, c.Hops[i].ProviderProblem) << "hop " << i;
  }
  // A target has a problem exactly when at least one problem hop was recorded.
  EXPECT_EQ(analysis->TargetHasProblem, !c.Hops.empty());
  // In these cases, a lookup happens once when the first problem middle hop is public. None
  // happens for problems on the first, second or last hop or on a private address, and a later
  // middle hop adds none.
  EXPECT_EQ(m_networkDb.Requests(), c.NetworkRequests);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JudgeHopTest, ::testing::ValuesIn(kJudgeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// An empty source network and a lookup that fills nothing leave both sides with empty ids. These
// compare equal, so the public middle hop is blamed on the provider.
TEST_F(HopAnalysisTest, EmptyNetworkIdsOfUnknownSourceAndFailedLookupCountAsSameProvider) {
  m_run.SourceNetwork = {};
  m_hooks.LookupNetwork = [](Net::PublicCIDRInfo&, const std::string&) {};  // lookup fails
  auto analysis = Judge("public-middle");
  ASSERT_EQ(analysis->ProblemHops.size(), 1u);
  EXPECT_TRUE(analysis->ProblemHops[0].ProviderProblem);
}

TEST_F(HopAnalysisTest, TableHasExactColumnsAndDigestLeavesOutNumbersAndMarkup) {
  auto analysis = Judge("first-and-last");
  EXPECT_EQ(analysis->HostWidth, 11u);
  analysis->PrintHopTable();

  // Each row is the hop number right-aligned in 4, a space, the host padded to HostWidth, the loss
  // right-aligned in 8 with one decimal then %, and the sent count right-aligned in 7 plus a
  // space. Problem rows are wrapped in the red span.
  const std::vector<std::string> expected = {
      "     Host           Loss%    Snt ",
      Red("   1 192.168.1.1    50.0%     10 </span>"),
      "   2 10.0.0.1        0.0%     10 ",
      "   3 11.0.0.1        0.0%     10 ",
      Red("   4 12.0.0.1       10.0%     10 </span>"),
      "",
  };
  EXPECT_EQ(m_lines.Entries(), expected);
  // The digest is the day line, then each row from the host onward, ending in CRLF, without the
  // hop number or any span.
  EXPECT_EQ(analysis->DigestText,
            "2026.12.15\r\n"
            "192.168.1.1    50.0%     10 \r\n"
            "10.0.0.1        0.0%     10 \r\n"
            "11.0.0.1        0.0%     10 \r\n"
            "12.0.0.1       10.0%     10 \r\n");
  // Printing the table consumes the rows.
  EXPECT_TRUE(analysis->Rows.empty());
}

// One very long host name must not widen every row: the column is as wide as the
// longest address text at most, and the long name itself is printed whole.
TEST_F(HopAnalysisTest, LongHostNameWidensOnlyItsOwnRow) {
  m_hooks.LookupNetwork = [](Net::PublicCIDRInfo&, const std::string&) {};
  const std::string longName = std::string(200, 'h') + ".test";
  const std::string address = "2001:db8:1234:5678:9abc:def0:1234:5678";  // 38 bytes
  Trace::TargetAnalysis analysis(m_values, m_run, m_lines, m_hooks);
  Trace::HopRows rows(3);
  rows[0].Host = "192.168.1.1";
  rows[1].Host = longName;
  rows[2].Host = address;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Count is the number printed at the start of the row, 1 to 3 here.
    rows[i].Count = static_cast<int32_t>(i + 1);
    rows[i].Snt = 10;
    analysis.JudgeHop(static_cast<int>(i), 3, rows[i]);
  }
  // No report was read, so the judged rows are handed over by hand.
  analysis.Rows = rows;
  analysis.PrintHopTable();
  // The heading pads Host to the cap, so the column is kHostColumnCap wide. The 38-byte address is
  // padded to it, while the longer name is printed whole and shifts only its own row.
  const std::string pad = std::string(Trace::kHostColumnCap - 4, ' ');
  const std::vector<std::string> expected = {
      "     Host " + pad + "   Loss%    Snt ",
      "   1 192.168.1.1" + std::string(Trace::kHostColumnCap - 11, ' ') + "     0.0%     10 ",
      "   2 " + longName + "     0.0%     10 ",
      "   3 " + address + std::string(Trace::kHostColumnCap - address.size(), ' ') +
          "     0.0%     10 ",
      "",
  };
  EXPECT_EQ(m_lines.Entries(), expected);
  // The digest keeps the whole long name as well.
  EXPECT_NE(analysis.DigestText.find(longName + "     0.0%     10 \r\n"), std::string::npos);
}

TEST_F(HopAnalysisTest, TableWithoutHopsIsHeadingAndEmptyLine) {
  Trace::TargetAnalysis analysis(m_values, m_run, m_lines, m_hooks);
  analysis.PrintHopTable();
  // With no rows the column is as wide as Host, 4 characters, and the digest is only the day line.
  EXPECT_EQ(m_lines.Entries(), (std::vector<std::string>{"     Host    Loss%    Snt ", ""}));
  EXPECT_EQ(analysis.DigestText, "2026.12.15\r\n");
}

TEST_F(HopAnalysisTest, StopEndsTheTableBeforeTheNextRow) {
  auto analysis = Judge("clean");
  int polls = 0;
  // The third poll returns true and only two rows are printed, so a poll precedes each row. The
  // empty line still closes the table, and the digest holds only the printed rows.
  m_hooks.StopRequested = [&polls] { return ++polls > 2; };
  analysis->PrintHopTable();
  ASSERT_EQ(m_lines.Entries().size(), 4u);  // heading, two rows, empty line
  EXPECT_EQ(m_lines.Entries()[2], "   2 10.0.0.1        0.0%     10 ");
  EXPECT_EQ(m_lines.Entries()[3], "");
  EXPECT_EQ(analysis->DigestText,
            "2026.12.15\r\n192.168.1.1     0.0%     10 \r\n10.0.0.1        0.0%     10 \r\n");
}

TEST_F(HopAnalysisTest, FirstAndLastHopGiveClientLinesOnlyAndNoReport) {
  auto analysis = Judge("first-and-last");
  m_lines.Clear();
  // Only the first problem hop gets the client lines. The target still counts as a problem target,
  // yet nothing is posted and no md5 file appears in the data directory.
  analysis->ReportProblems("target.test", "target.test");

  const std::vector<std::string> expected = {
      Red(" #   1 Loss: 50.0% 192.168.1.1" + kGwName + "</span>"),
      "",
      DarkRed(" Проблема в оборудовании клиента. </span>"),
      DarkRed(" Обратитесь за помощью к своему   </span>"),
      DarkRed(" системному администратору.       </span>"),
      "",
      DarkRed("#   4 Loss: 10.0% 12.0.0.1</span>") + CarriedOverMarker + DestinationMarker,
  };
  EXPECT_EQ(m_lines.Entries(), expected);
  EXPECT_EQ(m_run.ProblemTargets, std::vector<std::string>{"target.test"});
  EXPECT_TRUE(m_reportServer.Posts().empty());
  EXPECT_FALSE(std::filesystem::exists(m_dataDir.Path() / "target.test.md5"));
}

TEST_F(HopAnalysisTest, ProviderHopGivesProviderLinesAndNoReport) {
  auto analysis = Judge("provider-by-cidr");
  m_lines.Clear();
  // A problem inside the user's network gets the provider lines and, as in the client case, no
  // post.
  analysis->ReportProblems("target.test", "target.test");

  const std::vector<std::string> expected = {
      Red("#   3 Loss: 5.0% 5.6.9.9</span>"),
      "",
      DarkRed(" Проблема в оборудовании провайдера клиента. </span>"),
      DarkRed(" Обратитесь за помощью к своему провайдеру.  </span>"),
      "",
  };
  EXPECT_EQ(m_lines.Entries(), expected);
  EXPECT_TRUE(m_reportServer.Posts().empty());
}

TEST_F(HopAnalysisTest, PrivateProblemHopOnlySendsNoReport) {
  auto analysis = Judge("private-middle");
  analysis->PrintHopTable();
  // A private middle hop marks the target as a problem without posting.
  analysis->ReportProblems("target.test", "target.test");
  EXPECT_TRUE(m_reportServer.Posts().empty());
  EXPECT_EQ(m_run.ProblemTargets.size(), 1u);
}

TEST_F(HopAnalysisTest, PublicMiddleHopIsReportedWithTheWholeTargetText) {
  // Lines already in the console become the start of the posted text, joined with CRLF.
  m_lines.Add("Объект трассировки     : target.test");
  m_lines.Add("");
  auto analysis = Judge("public-middle");
  std::vector<std::string> captions;
  m_hooks.SetCurrentObject = [&captions](const std::string& text) { captions.push_back(text); };
  int shown = 0;
  m_hooks.ShowCurrentObject = [&shown] { ++shown; };
  analysis->PrintHopTable();
  // The first name goes out as the report's host; the second is the traced target.
  analysis->ReportProblems("list-entry", "target.test");

  EXPECT_EQ(captions, std::vector<std::string>{"Отправка отчёта"});
  EXPECT_EQ(shown, 1);
  auto posts = m_reportServer.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Host, "list-entry");
  EXPECT_EQ(posts[0].Text.rfind("Объект трассировки     : target.test\r\n\r\n", 0), 0u);
  // Problem hop lines are posted with their markup and CRLF endings.
  EXPECT_NE(posts[0].Text.find(DarkRed("#   3 Loss: 6.0% 11.0.0.1" + kCoreName + "</span>\r\n")),
            std::string::npos);
  // The reply is the last entry; no verdict lines.
  EXPECT_EQ(m_lines.Entries().back().rfind("<span style=\"color:#269926;\">Отчёт отправлен", 0),
            0u);
  EXPECT_EQ(m_lines.Text().find("Проблема в оборудовании"), std::string::npos);
}

// The calm lines after the problem lines: a problem further out is told as such with
// what became of its report; a trace with both the client's and the provider's verdicts
// says where to start. Other verdicts get none.
TEST_F(HopAnalysisTest, VerdictNotesTellAProblemFurtherOutAndWhereToStart) {
  // Every further-out case shares this first line and differs only in the second.
  const std::vector<std::string> furtherOut = {"Проблема дальше сети вашего провайдера:"};
  auto with = [&furtherOut](const std::string& outcome) {
    auto lines = furtherOut;
    lines.push_back(outcome);
    return lines;
  };
  struct Case {
    const char* name;
    const char* fixture;
    std::function<void()> before;
    std::vector<std::string> notes;
  };
  // A port that refuses connections makes the post fail.
  TestSupport::RefusedPort refused;
  // Cases run in order on one fixture. The second sends the same fixture again and so is told it
  // was sent before, and the failed case uses a changed fixture, whose report differs from the one
  // sent. Options set in before stay set for the later cases.
  const std::vector<Case> cases = {
      {"sent", "public-middle", [] {}, with("отчёт о ней отправлен.")},
      {"already sent", "public-middle", [] {}, with("отчёт о ней уже отправлялся ранее.")},
      {"failed", "public-middle-changed",
       [&refused] { App::RunOptions().ReportURL = refused.Url("/report"); },
       with("отчёт о ней отправить не удалось.")},
      {"sending off", "public-middle", [] { App::RunOptions().SendReport = false; },
       with("отправка отчётов выключена, отчёт не отправлен.")},
      {"no public address", "private-middle", [] {},
       with("у узла нет публичного адреса, отчёт не отправляется.")},
      {"client and provider", "first-and-second", [] {},
       {"Начните с узла 1 (192.168.1.1):", "на нём начинаются потери."}},
      {"client only", "first-and-last", [] {}, {}},
      {"provider only", "provider-by-cidr", [] {}, {}},
      {"no problem", "clean", [] {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    // Copied again after before(), so changed options reach this analysis.
    m_values = App::CurrentRunValues();
    auto analysis = Judge(c.fixture);
    analysis->PrintHopTable();
    analysis->ReportProblems("target.test", "target.test");
    const auto notes = analysis->VerdictNotes();
    EXPECT_EQ(notes, c.notes);
    for (const auto& line : notes) {
      // Width is counted in characters, not bytes, hence CharCount on the Cyrillic text.
      EXPECT_LE(CharCount(line), Trace::kConsoleTextWidth) << line;
      // Told to the user only: not among the lines a report is made of.
      EXPECT_EQ(m_lines.Text().find(line), std::string::npos) << line;
    }
  }
}

TEST_F(HopAnalysisTest, NumbersPrintWithPointUnderRussianLocale) {
  // A null argument only queries the locale. The name is copied because the returned string may be
  // overwritten by the next setlocale call.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr)
    GTEST_SKIP() << "ru_RU.UTF-8 is not installed";
  auto analysis = Judge("middle-exactly-high");
  analysis->PrintHopTable();
  // The locale is restored before any ASSERT, so a failed assertion cannot leave it changed.
  std::setlocale(LC_ALL, saved.c_str());

  ASSERT_EQ(analysis->ProblemHops.size(), 1u);
  EXPECT_NE(analysis->ProblemHops[0].Text.find("Loss: 4.0% "), std::string::npos);
  EXPECT_NE(m_lines.Text().find("    4.0%     10 "), std::string::npos);
  // No comma anywhere: the Russian locale's decimal comma must not reach the hop text or the
  // table.
  EXPECT_EQ(m_lines.Text().find(','), std::string::npos);
}

// What reaches the target, told after everything else of a target, from the hop rows
// as the judgement left them (LossLow 1.0, LossHigh 4.0).
struct SummaryCase {
  const char* Name;
  // Rows are judged before the summary is made. Read says whether the report could be read, and
  // Lines is the whole expected output.
  std::vector<Trace::MtrRow> Hops;
  bool Read;
  std::vector<std::string> Lines;
};

Trace::MtrRow Hop(const std::string& host, float loss, int32_t snt = 10) {
  Trace::MtrRow row;
  row.Host = host;
  row.Loss = loss;
  row.Snt = snt;
  // Every row has the same delays, so the delay line is the same in every case: 12.34 prints as
  // 12.3, 9.96 as 10.0, 15.51 as 15.5 and 1.26 as 1.3.
  row.Avg = 12.34f;
  row.Best = 9.96f;
  row.Wrst = 15.51f;
  row.StDev = 1.26f;
  return row;
}

// Each of the program's own lines fits the width of the console's fixed texts.
std::vector<std::string> Note(int hop) {
  // All three lines of a note are wrapped in the same span.
  const std::string open = "<span style=\"color:#67E667;\">";
  return {open + "Узел " + std::to_string(hop) + ": потери на нём не доходят до цели.</span>",
          open + "Вероятно, узел ограничивает ответы на пакеты</span>",
          open + "трассировки; обычно это не влияет на соединение.</span>"};
}

std::vector<std::string> Reached(const std::string& loss) {
  // loss is the last row's Loss with one decimal.
  return {"Итог до цели: потери " + loss + " %, задержка 12.3 мс",
          "(мин. 10.0, макс. 15.5, разброс 1.3)"};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::string kSilent = "Итог до цели: цель не ответила на пакеты трассировки";

const std::vector<SummaryCase> kSummaryCases = {
    {"MiddleLossTargetClean",
     {Hop("192.168.1.1", 0), Hop("10.0.0.1", 0), Hop("11.0.0.1", 30), Hop("12.0.0.1", 0)},
     true,
     Join({Reached("0.0"), Note(3), {""}})},
    {"MiddleLossReachesTheTarget",
     {Hop("192.168.1.1", 0), Hop("10.0.0.1", 0), Hop("11.0.0.1", 30), Hop("12.0.0.1", 30)},
     true,
     Join({Reached("30.0"), {""}})},
    {"TargetJustBelowLow",
     {Hop("192.168.1.1", 0), Hop("10.0.0.1", 0), Hop("11.0.0.1", 30), Hop("12.0.0.1", 0.9f)},
     true,
     Join({Reached("0.9"), Note(3), {""}})},
    {"TargetExactlyAtLow",
     {Hop("192.168.1.1", 0), Hop("10.0.0.1", 0), Hop("11.0.0.1", 30), Hop("12.0.0.1", 1.0f)},
     true,
     Join({Reached("1.0"), {""}})},
    {"FirstHopLossIsTheClientsAndGetsNoNote",
     {Hop("192.168.1.1", 20), Hop("10.0.0.1", 0), Hop("11.0.0.1", 0), Hop("12.0.0.1", 0)},
     true,
     Join({Reached("0.0"), {""}})},
    {"SecondAndMiddleHopsEachGetANote",
     {Hop("192.168.1.1", 0), Hop("10.0.0.1", 20), Hop("11.0.0.1", 0), Hop("13.0.0.1", 10),
      Hop("12.0.0.1", 0)},
     true,
     Join({Reached("0.0"), Note(2), Note(4), {""}})},
    {"SilentTarget",
     {Hop("192.168.1.1", 0), Hop("10.0.0.1", 0), Hop("11.0.0.1", 30), Hop("???", 100)},
     true,
     Join({{kSilent}, {""}})},
    {"TargetWithAllProbesLost",
     {Hop("192.168.1.1", 0), Hop("10.0.0.1", 0), Hop("11.0.0.1", 30), Hop("12.0.0.1", 100)},
     true,
     Join({{kSilent}, {""}})},
    {"TargetWithNoProbeSent",
     {Hop("192.168.1.1", 0), Hop("10.0.0.1", 0), Hop("12.0.0.1", 0, 0)},
     true,
     Join({{kSilent}, {""}})},
    {"UnreadableReport",
     {Hop("192.168.1.1", 0), Hop("10.0.0.1", 0), Hop("11.0.0.1", 30), Hop("12.0.0.1", 0)},
     false,
     {}},
    {"NoHops", {}, true, {}},
};

class TargetSummaryTest : public HopAnalysisTest,
                          public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(TargetSummaryTest, TellsWhatReachedTheTarget) {
  const SummaryCase& c = GetParam();
  // This lookup fills nothing, so no public hop reaches the network database.
  m_hooks.LookupNetwork = [](Net::PublicCIDRInfo&, const std::string&) {};
  Trace::TargetAnalysis analysis(m_values, m_run, m_lines, m_hooks);
  Trace::HopRows rows = c.Hops;
  for (size_t i = 0; i < rows.size(); ++i)
    analysis.JudgeHop(static_cast<int>(i), static_cast<int>(rows.size()), rows[i]);
  // LossLow from the run values is the threshold the target's loss is compared against.
  EXPECT_EQ(Trace::TargetSummaryLines(rows, c.Read, m_values.LossLow), c.Lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, TargetSummaryTest, ::testing::ValuesIn(kSummaryCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
