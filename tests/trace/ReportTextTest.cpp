// The report text read back as the report server reads it: composed by the worker's own
// code, posted by the client's own sender to a server on loopback, decoded from the form
// body and read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "console/PendingLines.h"
#include "console/Stamps.h"
#include "net/ProblemReport.h"
#include "support/HttpServers.h"
#include "support/TempDir.h"
#include "trace/HopAnalysis.h"
#include "trace/MtrReport.h"
#include "trace/ReportText.h"
#include "trace/TraceTestSupport.h"
#include "trace/WorkerText.h"

namespace {

struct Hop {
  std::string Host;
  float Loss;
  int Snt;
  int Count = 0;  // 0: the hop's position
};

// One target as the worker meets it: the run's values and what mtr reports.
struct Case {
  std::string Name;
  std::string Target;  // the entry of the target list
  std::string Source;
  std::string Destination;
  std::vector<Hop> Hops;
  std::string Criteria = "Высокие ( Loss >= 1..4 % )";
  float LossLow = 1.0f, LossHigh = 4.0f;
  bool QueryPublicIP = true;
  bool KnownNetwork = true;  // the user's network block was looked up
  bool Force = false;
  // What the reader must find besides the header and rows.
  int FirstProblemIndex = -1;
  bool LossStopsAtHop = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

// Builds the JSON shape the report reader expects: report.mtr with src, dst and tests, plus
// report.hubs. Only count, host, Loss% and Snt differ between hops, and those are the columns
// ExpectFields compares; the timing columns are fixed.
std::string MtrJson(const Case& c) {
  nlohmann::json hubs = nlohmann::json::array();
  for (size_t i = 0; i < c.Hops.size(); ++i) {
    const Hop& hop = c.Hops[i];
    // An explicit Count lets a case skip hop numbers. For example, the medium case gives 1, 2, 5
    // and 12 where positions would give 1 to 4.
    hubs.push_back({{"count", hop.Count ? hop.Count : static_cast<int>(i + 1)},
                    {"host", hop.Host},
                    {"Loss%", hop.Loss},
                    {"Snt", hop.Snt},
                    {"Last", 1.5},
                    {"Avg", 1.5},
                    {"Best", 1.0},
                    {"Wrst", 2.0},
                    {"StDev", 0.25}});
  }
  nlohmann::json report = {
      {"report",
       {{"mtr", {{"src", c.Source}, {"dst", c.Destination}, {"tests", 30}}}, {"hubs", hubs}}}};
  return report.dump();
}

std::vector<Hop> LongTable() {
  std::vector<Hop> hops;
  hops.push_back({"192.168.1.1", 0.0f, 30});
  hops.push_back({"10.0.0.1", 0.0f, 30});
  for (int i = 3; i <= 30; ++i) {
    const bool lossy = i >= 17;
    hops.push_back({i == 9 ? "???" : "11." + std::to_string(i) + ".0." + std::to_string(i * 7),
                    i == 9 ? 100.0f : (lossy ? 33.3f : 0.0f), 30});
  }
  return hops;
}

// Each case here must send a report, since the round-trip test asserts that a text was posted.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  Case publicMiddle;
  publicMiddle.Name = "PublicMiddleHopCyrillicNames";
  publicMiddle.Target = "игра.рф";
  publicMiddle.Source = "игровой-пк";
  // Destination differs from Target here. The round-trip test checks the posted host against
  // Target, while ExpectFields checks the header's target against Destination, so the two cannot
  // be mixed up unnoticed.
  publicMiddle.Destination = "xn--80aa0aec.xn--p1ai";
  publicMiddle.Hops = {{"192.168.1.1", 0.0f, 30},
                       {"10.0.0.1", 0.0f, 30},
                       {"11.0.0.1", 6.0f, 30},
                       {"12.0.0.1", 0.0f, 30}};
  publicMiddle.FirstProblemIndex = 2;
  publicMiddle.LossStopsAtHop = true;
  cases.push_back(publicMiddle);

  Case longTable;
  longTable.Name = "ThirtyHopsLossToTheEnd";
  longTable.Target = "game1.korvane.test";
  longTable.Source = "client.test";
  longTable.Destination = "game1.korvane.test";
  longTable.Hops = LongTable();
  longTable.FirstProblemIndex = 16;
  cases.push_back(longTable);

  Case forced;
  forced.Name = "ForcedClientProblemWithoutPublicAddress";
  forced.Target = "10.20.30.40";
  forced.Source = "client.test";
  forced.Destination = "10.20.30.40";
  // Loss sits only on the first hop. With QueryPublicIP and KnownNetwork off, the header's address
  // and network fields must read back empty.
  forced.Hops = {{"192.168.1.1", 2.0f, 10}, {"10.0.0.1", 0.0f, 10}, {"11.0.0.1", 0.0f, 10}};
  forced.QueryPublicIP = false;
  forced.KnownNetwork = false;
  forced.Force = true;
  forced.FirstProblemIndex = 0;
  forced.LossStopsAtHop = true;
  cases.push_back(forced);

  Case medium;
  medium.Name = "MediumCriterionGapsInHopNumbers";
  medium.Target = "target.test";
  medium.Source = "client.test";
  medium.Destination = "target.test";
  medium.Criteria = "Средние ( Loss >= 5..10 % )";
  medium.LossLow = 5.0f;
  medium.LossHigh = 10.0f;
  // The first hop's 4% is below LossLow 5, so the first problem is index 2 at 12.5%. The loss
  // continues with 100% on the last hop, so LossStopsAtHop stays false.
  medium.Hops = {{"192.168.1.1", 4.0f, 300, 1},
                 {"10.0.0.1", 0.0f, 300, 2},
                 {"11.0.0.1", 12.5f, 300, 5},
                 {"12.0.0.1", 100.0f, 300, 12}};
  medium.KnownNetwork = false;
  medium.FirstProblemIndex = 2;
  cases.push_back(medium);

  Case low;
  low.Name = "LowCriterionDestinationOnly";
  low.Target = "target.test";
  low.Source = "client.test";
  low.Destination = "target.test";
  low.Criteria = "Низкие   ( Loss >= 11..20 % )";
  low.LossLow = 11.0f;
  low.LossHigh = 20.0f;
  // Only the destination loses, at 20%, which equals LossHigh.
  low.Hops = {{"192.168.1.1", 0.0f, 5}, {"10.0.0.1", 0.0f, 5}, {"12.0.0.1", 20.0f, 5}};
  low.FirstProblemIndex = 2;
  cases.push_back(low);
  return cases;
}

// A report server on loopback that takes every post and keeps the raw bodies.
class ReportComposer : public ::testing::Test {
 protected:
  // The results of one run of Compose that the tests compare with what the reader finds.
  struct Composed {
    std::string Text;   // what the worker handed to the sender; empty when nothing was sent
    std::string Lines;  // every line of the target, posted or not
    std::string DateTime;
    std::vector<Trace::MtrRow> Rows;  // as judged
  };

  // Drives the worker's own analysis for one case. It reads the JSON through ReadMtrReport, which
  // calls onHeader for the header lines and onHop for each hub. It then prints the hop table and
  // lets ReportProblems decide whether to send.
  Composed Compose(const Case& c) {
    Trace::RunValues values;
    values.LossLow = c.LossLow;
    values.LossHigh = c.LossHigh;
    values.ForceSendReport = c.Force;
    values.CheckPubHosts = false;
    values.QueryPublicIP = c.QueryPublicIP;
    values.AppVersion = "0.1.0.141";
    values.DataDir = m_dataDir.Dir();
    // The sender posts to the fixture's loopback server, so RequestCount and LastRequest see
    // exactly what a report server would get.
    values.ReportURL = m_server.Url("/report");

    Trace::RunState run;
    // Left empty when the case does not query, so the header has no public address to print.
    if (c.QueryPublicIP) run.PublicIP.ip = "5.6.7.8";
    if (c.KnownNetwork)
      run.SourceNetwork = {"5.6.7.8", "5.6.0.0/16", "5.6.0.0", "5.6.255.255", "User", "ORG-USER"};

    Composed out;
    // Stamped once and passed to TargetHeader. ExpectFields compares TraceDate with this same
    // string, so no clock difference can creep in.
    out.DateTime = Console::DateTimeStamp(":");
    Console::PendingLines lines;
    Trace::AnalysisHooks hooks;
    hooks.ResolvedName = TraceTest::FakeName;
    hooks.LookupNetwork = [](Net::PublicCIDRInfo& info, const std::string&) {
      info.cidr = "11.0.0.0/8";
      info.organisation_id = "ORG-OTHER";
    };
    // Records the text before posting it with the real sender. If ReportProblems never calls this
    // hook, out.Text stays empty, which is how the clean-target test sees that nothing was sent.
    hooks.SendReport = [&out, &values](const std::string& target, const std::string& text) {
      out.Text = text;
      return Net::SendProblemReport(target, text, values.ReportURL, values.CheckPubHosts);
    };
    Trace::TargetAnalysis analysis(values, run, lines, hooks);
    // Composes the header from the source and destination that mtr reported, not from
    // Case::Target, and adds it to the same pending lines as the table.
    auto onHeader = [&](const std::string& source, const std::string& destination) {
      for (const auto& line : Trace::TargetHeader(
               run.PublicIP, run.SourceNetwork, values.QueryPublicIP, source, destination,
               out.DateTime, c.Criteria, values.AppVersion, values.ForceSendReport))
        lines.Add(line);
    };
    auto onHop = [&analysis](int i, int n, Trace::MtrRow& row) { analysis.JudgeHop(i, n, row); };
    const auto report = Trace::ReadMtrReport(MtrJson(c), onHeader, onHop, analysis.Rows);
    EXPECT_TRUE(report.Complete);
    // Copied after judging, so each row's IsProblem flag is set and can be compared with what the
    // reader finds.
    out.Rows = analysis.Rows;
    analysis.PrintHopTable();
    analysis.ReportProblems(c.Target, report.Destination);
    // All the target's lines, whether posted or not; the clean-target test reads these because no
    // post exists.
    out.Lines = lines.Text();
    return out;
  }

  // Compares every field the reader returns with the composed run. Hop fields are compared with
  // the judged rows, and loss thresholds must come back as exactly equal floats.
  static void ExpectFields(const Trace::ReportTextFields& fields, const Case& c,
                           const Composed& composed) {
    EXPECT_TRUE(fields.Parsed);
    EXPECT_EQ(fields.PublicIP, c.QueryPublicIP ? "5.6.7.8" : "");
    EXPECT_EQ(fields.SourceCidr, c.KnownNetwork ? "5.6.0.0/16" : "");
    EXPECT_EQ(fields.SourceFirstIP, c.KnownNetwork ? "5.6.0.0" : "");
    EXPECT_EQ(fields.SourceLastIP, c.KnownNetwork ? "5.6.255.255" : "");
    EXPECT_EQ(fields.SourceName, c.Source);
    EXPECT_EQ(fields.Target, c.Destination);
    EXPECT_EQ(fields.TraceDate, composed.DateTime);
    EXPECT_EQ(fields.Criteria, c.Criteria);
    EXPECT_EQ(fields.LossLow, c.LossLow);
    EXPECT_EQ(fields.LossHigh, c.LossHigh);
    EXPECT_EQ(fields.ClientVersion, "0.1.0.141");
    EXPECT_EQ(fields.ForceSendReport, c.Force);
    // Asserted rather than expected, so the loop below never indexes past the reader's hops.
    ASSERT_EQ(fields.Hops.size(), composed.Rows.size());
    for (size_t i = 0; i < composed.Rows.size(); ++i) {
      const Trace::MtrRow& row = composed.Rows[i];
      SCOPED_TRACE("hop " + std::to_string(i + 1));
      EXPECT_EQ(fields.Hops[i].Count, row.Count);
      EXPECT_EQ(fields.Hops[i].Host, row.Host);
      EXPECT_EQ(fields.Hops[i].Loss, row.Loss);
      EXPECT_EQ(fields.Hops[i].Snt, row.Snt);
      EXPECT_EQ(fields.Hops[i].IsProblem, row.IsProblem);
    }
    EXPECT_EQ(fields.FirstProblemIndex, c.FirstProblemIndex);
    EXPECT_EQ(fields.LossStopsAtHop, c.LossStopsAtHop);
  }

  TestSupport::TempDir m_dataDir;
  // Answers each post with a fixed two-line body, whatever it contains.
  TestSupport::HttpServer m_server{[](httplib::Server& s) {
    s.Post("/report", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("email:1\r\ntelegram:1\r\n", "text/plain");
    });
  }};
};

class ReportTextRoundTrip : public ReportComposer, public ::testing::WithParamInterface<Case> {};

TEST_P(ReportTextRoundTrip, PostedTextIsDecodedByteForByteAndReadBack) {
  const Case& c = GetParam();
  const Composed composed = Compose(c);
  ASSERT_FALSE(composed.Text.empty()) << "the case must send its report";
  // The text is the worker's CR LF text with its markup.
  EXPECT_NE(composed.Text.find("\r\n"), std::string::npos);
  // RedSpan is the markup for problem rows. Every case has a problem, so the text must contain it.
  EXPECT_NE(composed.Text.find(Trace::RedSpan), std::string::npos);

  ASSERT_EQ(m_server.RequestCount(), 1u);
  const std::string body = m_server.LastRequest().body;
  // On failure, only the first 200 bytes of the body are printed to keep the log short.
  const std::optional<Net::ReportForm> form = Net::DecodeReportForm(body);
  ASSERT_TRUE(form.has_value()) << body.substr(0, 200);
  EXPECT_EQ(form->Host, c.Target);
  // Equality of whole strings, so any byte the form encoding changed or lost fails here.
  EXPECT_EQ(form->Text, composed.Text);

  ExpectFields(Trace::ReadReportText(form->Text), c, composed);
}

TEST_P(ReportTextRoundTrip, TextWithLineFeedsOnlyReadsTheSame) {
  // Another client, or a copy through a tool that drops the CR.
  const Case& c = GetParam();
  const Composed composed = Compose(c);
  std::string text;
  // Strips every CR, leaving LF-only line ends for the same reader.
  for (char ch : composed.Text)
    if (ch != '\r') text += ch;
  ExpectFields(Trace::ReadReportText(text), c, composed);
}

// Case::Name becomes the test name, so each name must stay a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Reports, ReportTextRoundTrip, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.Name; });

// A target without a problem sends nothing; its lines still read as a report.
TEST_F(ReportComposer, CleanTargetReadsWithoutProblem) {
  // The first case with its one lossy hop set to 0%, so no hop is a problem and nothing is sent.
  Case clean = Cases()[0];
  clean.Hops[2].Loss = 0.0f;
  clean.FirstProblemIndex = -1;
  clean.LossStopsAtHop = false;
  const Composed composed = Compose(clean);
  EXPECT_TRUE(composed.Text.empty());
  EXPECT_EQ(m_server.RequestCount(), 0u);
  ExpectFields(Trace::ReadReportText(composed.Lines), clean, composed);
}

// Reads every prefix of a posted text, from length 0 up to the whole. Hops may only shrink, and
// any parsed prefix must name the same target.
TEST_F(ReportComposer, EveryCutOfARealTextReadsWithoutFault) {
  // A post cut anywhere: fields found are those of the whole text or fewer.
  const Composed composed = Compose(Cases()[1]);
  const std::string& text = composed.Text;
  ASSERT_FALSE(text.empty());
  const Trace::ReportTextFields whole = Trace::ReadReportText(text);
  for (size_t length = 0; length <= text.size(); ++length) {
    const Trace::ReportTextFields part =
        Trace::ReadReportText(std::string_view(text).substr(0, length));
    ASSERT_LE(part.Hops.size(), whole.Hops.size()) << length;
    if (part.Parsed) {
      ASSERT_EQ(part.Target, whole.Target) << length;
    }
    // The last hop read from a prefix is left unchecked. The one before it must match the whole
    // text's hop at the same index.
    if (part.Hops.size() > 1) {
      const size_t last = part.Hops.size() - 1;
      ASSERT_EQ(part.Hops[last - 1].Host, whole.Hops[last - 1].Host) << length;
    }
  }
}

// Judging by these expectations, Parsed needs a target line and at least one table row after the
// heading. A row needs its percent sign, a closed span and a Snt that fits, and the first bad row
// ends the table.
TEST(ReportTextTest, ForeignTextsGiveNoTableOrAPartOfIt) {
  struct Foreign {
    std::string Name;
    std::string Text;
    bool Parsed;
    size_t Hops;
    std::string Target;
  };
  // A header with the real labels and CR LF line ends, reused by most cases below.
  const std::string header =
      "Объект трассировки     : target.test\r\n"
      "Критерии качества сети : Высокие ( Loss >= 1..4 % )\r\n\r\n";
  const std::string heading = "     Host        Loss%    Snt \r\n";
  const std::vector<Foreign> cases = {
      {"empty", "", false, 0, ""},
      {"garbage", "\x01\xff\xfe<span>%%%\r\n\r\n\n\r", false, 0, ""},
      {"nul bytes",
       std::string(Trace::HeaderLabel::Target) + std::string("a\0b\r\n", 5) + heading +
           "   1 10.0.0.1    0.0%     10 \r\n",
       true, 1, std::string("a\0b", 3)},
      {"header only", header, false, 0, "target.test"},
      {"heading without rows", header + heading, false, 0, "target.test"},
      {"table without header", heading + "   1 10.0.0.1    0.0%     10 \r\n", false, 1, ""},
      {"half row ends the table",
       header + heading + "   1 10.0.0.1    0.0%     10 \r\n   2 11.0.0.1   ", true, 1,
       "target.test"},
      {"row without its percent sign",
       header + heading + "   1 10.0.0.1    0.0%     10 \r\n   2 11.0.0.1    6.0     10 \r\n", true,
       1, "target.test"},
      {"unclosed red span",
       header + heading + "<span style=\"color:white; background:red;\">   1 a    6.0%     10 \r\n",
       false, 0, "target.test"},
      {"rows before the heading are not a table",
       "   1 10.0.0.1    0.0%     10 \r\n" + header + heading, false, 0, "target.test"},
      {"number too large", header + heading + "   1 10.0.0.1    0.0% 99999999999 \r\n", false, 0,
       "target.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Trace::ReportTextFields fields = Trace::ReadReportText(c.Text);
    EXPECT_EQ(fields.Parsed, c.Parsed);
    EXPECT_EQ(fields.Hops.size(), c.Hops);
    EXPECT_EQ(fields.Target, c.Target);
    // None of these texts may report loss stopping at a hop.
    EXPECT_FALSE(fields.LossStopsAtHop);
  }
}

// Thresholds come only from a caption of the form "( Loss >= a..b % )" with two finite numbers,
// decimals allowed. Otherwise both stay empty while Criteria keeps the caption whole.
TEST(ReportTextTest, CriteriaThresholdsAreReadWhenTheCaptionHasThem) {
  struct Criterion {
    std::string Caption;
    std::optional<float> Low, High;
  };
  const std::vector<Criterion> cases = {
      {"Высокие ( Loss >= 1..4 % )", 1.0f, 4.0f},
      {"Средние ( Loss >= 5..10 % )", 5.0f, 10.0f},
      {"Низкие   ( Loss >= 11..20 % )", 11.0f, 20.0f},
      {"Свои ( Loss >= 2.5..7.5 % )", 2.5f, 7.5f},
      {"", std::nullopt, std::nullopt},
      {"Высокие", std::nullopt, std::nullopt},
      {"Высокие ( Loss >= 1 % )", std::nullopt, std::nullopt},
      {"Высокие ( Loss >= x..4 % )", std::nullopt, std::nullopt},
      {"Высокие ( Loss >= 1.. % )", std::nullopt, std::nullopt},
      {"Высокие ( Loss >= nan..inf % )", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Caption);
    const auto fields =
        Trace::ReadReportText(std::string(Trace::HeaderLabel::Criteria) + c.Caption + "\r\n");
    EXPECT_EQ(fields.Criteria, c.Caption);
    EXPECT_EQ(fields.LossLow, c.Low);
    EXPECT_EQ(fields.LossHigh, c.High);
  }
}

// About 300 KiB of identical rows. The reader stops at 256 hops and still counts the text as
// parsed.
TEST(ReportTextTest, AnEndlessTableStopsAtItsBound) {
  std::string text = "Объект трассировки     : target.test\r\n     Host        Loss%    Snt \r\n";
  while (text.size() < 300 * 1024) text += "   1 10.0.0.1    0.0%     10 \r\n";
  const Trace::ReportTextFields fields = Trace::ReadReportText(text);
  EXPECT_TRUE(fields.Parsed);
  EXPECT_EQ(fields.Hops.size(), 256u);
}

// When a label repeats, its first line counts. A ForceSendReport value that is not understood
// leaves the field unset rather than false.
TEST(ReportTextTest, FirstHeaderLineOfEachLabelCounts) {
  const auto fields = Trace::ReadReportText(
      "Объект трассировки     : first.test\r\nОбъект трассировки     : second.test\r\n"
      "Режим ForceSendReport  : maybe\r\n");
  EXPECT_EQ(fields.Target, "first.test");
  EXPECT_FALSE(fields.ForceSendReport.has_value());
}

}  // namespace
