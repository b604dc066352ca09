// The tracer's JSON writer against the reader the worker uses: what one writes the other
// reads back, and the per-hop figures are mtr's.
#include "trace/MtrReportWriter.h"

#include <gtest/gtest.h>

#include <clocale>

#include "support/TempDir.h"
#include "trace/MtrReport.h"

using Trace::HopRows;
using Trace::HopTally;
using Trace::MtrRow;

namespace {

// Empty std::function steps are passed, so only the rows and the result are checked.
HopRows ReadBack(const std::string& json, Trace::MtrReportResult& result) {
  HopRows rows;
  result = Trace::ReadMtrReport(json, {}, {}, rows);
  return rows;
}

// The ASSERT on size leaves only this helper; the caller's test goes on after it. The tolerances
// are half the last written digit: 0.05 for loss with one decimal, 0.0005 for times with three.
void ExpectSameRows(const HopRows& expected, const HopRows& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("hop " + std::to_string(i + 1));
    EXPECT_EQ(expected[i].Count, actual[i].Count);
    EXPECT_EQ(expected[i].Host, actual[i].Host);
    EXPECT_EQ(expected[i].Snt, actual[i].Snt);
    // The report carries one decimal of loss and three of every time.
    EXPECT_NEAR(expected[i].Loss, actual[i].Loss, 0.05);
    EXPECT_NEAR(expected[i].Last, actual[i].Last, 0.0005);
    EXPECT_NEAR(expected[i].Avg, actual[i].Avg, 0.0005);
    EXPECT_NEAR(expected[i].Best, actual[i].Best, 0.0005);
    EXPECT_NEAR(expected[i].Wrst, actual[i].Wrst, 0.0005);
    EXPECT_NEAR(expected[i].StDev, actual[i].StDev, 0.0005);
  }
}

// Members not set here, such as ASN and IsProblem, keep their MtrRow defaults.
MtrRow Row(int32_t count, std::string host, float loss, int32_t snt, float last, float avg, float best,
           float wrst, float stdev) {
  MtrRow r;
  r.Count = count;
  r.Host = std::move(host);
  r.Loss = loss;
  r.Snt = snt;
  r.Last = last;
  r.Avg = avg;
  r.Best = best;
  r.Wrst = wrst;
  r.StDev = stdev;
  return r;
}

struct RoundTripCase {
  const char* name;
  Trace::MtrReportHeader header;
  HopRows rows;
};

class WriterRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(WriterRoundTrip, TheReaderGetsBackWhatWasWritten) {
  const auto& c = GetParam();
  Trace::MtrReportResult result;
  // The header given to the writer must come back unchanged through the reader, together with
  // every row within the written precision.
  const HopRows rows = ReadBack(Trace::WriteMtrReport(c.header, c.rows), result);
  ASSERT_TRUE(result.Complete);
  EXPECT_EQ(c.header.Source, result.Source);
  EXPECT_EQ(c.header.Destination, result.Destination);
  ExpectSameRows(c.rows, rows);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, WriterRoundTrip,
    ::testing::Values(
        RoundTripCase{"ThreeHopsWithLossAtTheMiddleOne",
                      {"DESKTOP-1", "10.20.2.2", 10},
                      {Row(1, "10.20.0.2", 0, 10, 0.1f, 0.128f, 0.1f, 0.157f, 0.039f),
                       Row(2, "10.20.1.2", 30, 10, 1.25f, 1.5f, 0.9f, 2.75f, 0.5f),
                       Row(3, "10.20.2.2", 0, 10, 12.345f, 15.5f, 10.001f, 99.999f, 20.25f)}},
        RoundTripCase{"SilentHopBetweenTwoThatAnswer",
                      {"host", "example.test", 5},
                      {Row(1, "192.168.0.1", 0, 5, 1, 1, 1, 1, 0), Row(2, "???", 100, 5, 0, 0, 0, 0, 0),
                       Row(3, "203.0.113.9", 20, 5, 40, 41, 39.5f, 44, 1.9f)}},
        // A host name the user typed and a machine name in Cyrillic travel as UTF-8;
        // quotes and backslashes are escaped, not cut.
        RoundTripCase{"NamesThatNeedEscaping",
                      {"ПК-Вася", "\"odd\\name\".test", 1},
                      {Row(1, "10.0.0.1", 0, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0)}},
        RoundTripCase{"NoHopAnswered", {"host", "10.9.9.9", 3}, {}},
        RoundTripCase{"LongRunHighDelays",
                      {"host", "10.0.0.9", 1000},
                      {Row(1, "10.0.0.1", 0.1f, 1000, 2999.999f, 1500.5f, 0.001f, 5000, 1234.567f)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Read, write, read again: rows from a real mtr report must survive the writer unchanged. The 10
// given as the header's third value matches the fixture's Snt of 10.
TEST(MtrReportWriter, RealMtrReportSurvivesReadWriteRead) {
  const std::string real =
      TestSupport::ReadFile(std::string(MTRK_TEST_FIXTURES) + "/mtr/real-mtr-0.95.json");
  Trace::MtrReportResult first;
  const HopRows rows = ReadBack(real, first);
  ASSERT_TRUE(first.Complete);
  ASSERT_FALSE(rows.empty());
  Trace::MtrReportResult second;
  const HopRows again = ReadBack(Trace::WriteMtrReport({first.Source, first.Destination, 10}, rows), second);
  ASSERT_TRUE(second.Complete);
  EXPECT_EQ(first.Source, second.Source);
  EXPECT_EQ(first.Destination, second.Destination);
  ExpectSameRows(rows, again);
}

TEST(MtrReportWriter, FiguresUseAPointUnderACommaLocale) {
  // The tracer never sets a locale, but a writer that printed "0,5" would break the reader.
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  const std::string keep = saved ? saved : "C";
  // Two names are tried because locale names differ between platforms. The test is skipped when
  // neither name is known.
  if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") && !std::setlocale(LC_NUMERIC, "Russian_Russia.1251"))
    GTEST_SKIP() << "NOT RUN: no Russian locale";
  const std::string json = Trace::WriteMtrReport({"h", "10.0.0.1", 1}, {Row(1, "10.0.0.1", 0, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0)});
  // The locale is restored before reading, so that only the writer runs under the comma locale.
  std::setlocale(LC_NUMERIC, keep.c_str());
  Trace::MtrReportResult result;
  const HopRows rows = ReadBack(json, result);
  ASSERT_TRUE(result.Complete);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FLOAT_EQ(rows[0].Avg, 0.5f);
}

struct TallyCase {
  const char* name;
  int sent;
  std::vector<double> replies;  // ms, in order
  MtrRow expected;
};

class HopTallyFigures : public ::testing::TestWithParam<TallyCase> {};

// Each Sent counts one probe, and each Replied adds one reply time from the host. Row(1) makes the
// figures for hop 1. In ThreeOfTenLost, seven replies out of ten give 30% loss, the average is 48
// / 7 = 6.857, and Last is 6, the final reply.
TEST_P(HopTallyFigures, AreMtrs) {
  const auto& c = GetParam();
  HopTally tally;
  for (int i = 0; i < c.sent; ++i) tally.Sent();
  for (double ms : c.replies) tally.Replied("10.0.0.1", ms);
  ExpectSameRows({c.expected}, {tally.Row(1)});
}

INSTANTIATE_TEST_SUITE_P(
    Samples, HopTallyFigures,
    ::testing::Values(
        // mtr's own figures for two probes of 0.100 and 0.157 ms (sample deviation).
        TallyCase{"TwoReplies", 2, {0.100, 0.157}, Row(1, "10.0.0.1", 0, 2, 0.157f, 0.1285f, 0.1f, 0.157f, 0.0403f)},
        TallyCase{"ThreeOfTenLost", 10, {5, 7, 9, 5, 7, 9, 6}, Row(1, "10.0.0.1", 30, 10, 6, 6.857f, 5, 9, 1.676f)},
        TallyCase{"OneReplyHasNoDeviation", 4, {3.5}, Row(1, "10.0.0.1", 75, 4, 3.5f, 3.5f, 3.5f, 3.5f, 0)},
        TallyCase{"NothingAnswered", 6, {}, Row(1, "???", 100, 6, 0, 0, 0, 0, 0)},
        TallyCase{"LastIsTheLatestNotTheWorst", 3, {9, 1, 4}, Row(1, "10.0.0.1", 0, 3, 4, 4.667f, 1, 9, 4.041f)}),
    [](const auto& info) { return std::string(info.param.name); });

// Hops by TTL: "d" the destination answered, "r" another router answered, "-" silence.
HopRows RowsFor(const std::string& pattern) {
  // One probe for each TTL. A reply comes from the destination for 'd', from 10.0.<i>.1 for 'r',
  // and no reply comes for '-'.
  std::vector<HopTally> hops(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    hops[i].Sent();
    if (pattern[i] == 'd') hops[i].Replied("10.9.9.9", 1);
    if (pattern[i] == 'r') hops[i].Replied("10.0." + std::to_string(i) + ".1", 1);
  }
  return Trace::ReportRows(hops, "10.9.9.9");
}

TEST(MtrReportWriter, ReportEndsAtTheDestinationOrTheLastHopThatAnswered) {
  const struct {
    std::string pattern;
    std::vector<std::string> hosts;
  } cases[] = {
      {"rrd", {"10.0.0.1", "10.0.1.1", "10.9.9.9"}},
      // Probes with a TTL beyond the destination's hop come back from it too.
      {"rdddd", {"10.0.0.1", "10.9.9.9"}},
      {"r-d", {"10.0.0.1", "???", "10.9.9.9"}},
      {"rr--------", {"10.0.0.1", "10.0.1.1"}},
      {"r-r--", {"10.0.0.1", "???", "10.0.2.1"}},
      {"-----", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const HopRows rows = RowsFor(c.pattern);
    std::vector<std::string> hosts;
    for (const auto& r : rows) hosts.push_back(r.Host);
    EXPECT_EQ(c.hosts, hosts);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].Count, static_cast<int32_t>(i + 1));
  }
}

}  // namespace
