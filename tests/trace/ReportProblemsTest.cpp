/*
 * Checks that a problem report is not posted twice for an unchanged result. Each RunTarget call
 * builds a TargetAnalysis from the current run values and reads a fixture report through
 * ReadMtrReport, with JudgeHop as the hop step. It then prints the hop table, takes the MD5 of the
 * analysis's DigestText and calls ReportProblems. ReportProblems posts to a report server on
 * loopback and keeps a marker file for each target in the data folder. The tests change the day,
 * the fixture, the sending options, the report URL and the digest function, then count the posts
 * and read the marker. ReportMarkerFile, Md5Hex and the marker read and write helpers are also
 * checked directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/CurrentValues.h"
#include "support/TempDir.h"
#include "trace/HopAnalysis.h"
#include "trace/MtrReport.h"
#include "trace/TraceTestSupport.h"

namespace {

namespace fs = std::filesystem;

// The lines a run ends with when its report is skipped as already sent: a blank line, two message
// lines and another blank line.
const std::vector<std::string> kAlreadySent = {"", "Ранее отчёт об этой проблеме уже отправлялся.",
                                               "Отчёт не отправлен.", ""};
// The lines shown when forced sending posts a report that was sent before. The forced test expects
// them just before the server's reply line.
const std::vector<std::string> kForcedNotice = {
    "", "Ранее отчёт об этой проблеме уже отправлялся.", "Но т.к. активирован режим принудительной",
    "отправки отчётов о проблемах, то отчёт об этой", "проблеме будет отправлен ещё раз."};

bool EndsWith(const std::vector<std::string>& lines, const std::vector<std::string>& tail) {
  // The size check comes first, so that the iterator subtraction never goes before begin(). An
  // empty tail always matches.
  return lines.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), lines.end() - static_cast<long>(tail.size()));
}

// One target run through judgement, table and report, as the worker does it, against
// a report server on loopback that counts posts.
class ReportDedupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceTest::UseAnalysisServices(m_dataDir.Dir(), m_reportServer.Url(), m_networkDb.Url());
    m_run.SourceNetwork = {"5.6.7.8", "5.6.0.0/16", "5.6.0.0", "5.6.255.255", "User", "ORG-USER"};
  }

  std::vector<std::string> RunTarget(const std::string& fixture, const std::string& day,
                                     const std::string& target = "game.test") {
    Console::PendingLines lines;
    Trace::AnalysisHooks hooks;
    hooks.ResolvedName = TraceTest::FakeName;
    hooks.Today = [day] { return day; };
    hooks.Digest = m_digest;
    // Each call is a run of its own, with the options in force now.
    const Trace::RunValues values = App::CurrentRunValues();
    Trace::TargetAnalysis analysis(values, m_run, lines, hooks);
    // The header step is empty. The hop step lets the analysis judge each row as the reader stores
    // it into analysis.Rows.
    Trace::ReadMtrReport(
        TraceTest::Report(fixture), [](const std::string&, const std::string&) {},
        [&analysis](int i, int n, Trace::MtrRow& row) { analysis.JudgeHop(i, n, row); },
        analysis.Rows);
    analysis.PrintHopTable();
    // The test computes the expected marker content itself, with Md5Hex over the same DigestText.
    // It does not use the hook, so with an empty hook the marker can still be compared against a
    // real digest.
    m_lastDigest = Trace::Md5Hex(analysis.DigestText);
    analysis.ReportProblems(target, "target.test");
    return lines.Entries();
  }

  std::string Marker(const std::string& target = "game.test") const {
    return Trace::ReportMarkerFile(m_dataDir.Dir(), target);
  }

  // Files of the data folder other than the network database's ".json" caches.
  std::vector<std::string> MarkerFiles() const {
    std::vector<std::string> names;
    // The network database keeps its caches in the same folder with a .json extension, so those
    // files are left out.
    for (const auto& entry : fs::directory_iterator(m_dataDir.Path()))
      if (entry.path().extension() != ".json") names.push_back(entry.path().filename());
    return names;
  }

  TraceTest::OptionsGuard m_guard;
  TestSupport::TempDir m_dataDir;
  TraceTest::NetworkDb m_networkDb{TraceTest::DefaultNetworks()};
  TraceTest::ReportServer m_reportServer;
  Trace::RunState m_run;
  std::string m_lastDigest;
  // Empty: MD5, as the program computes it.
  std::function<std::string(const std::string&)> m_digest;
};

TEST_F(ReportDedupTest, UnchangedTableOnTheSameDayIsSentOnce) {
  // The first run posts once and writes the marker as the 32-character lowercase hex digest plus
  // CR LF. A second run with the same fixture on the same day posts nothing and ends with the
  // already-sent lines.
  RunTarget("public-middle", "2026.12.15");
  ASSERT_EQ(m_reportServer.Posts().size(), 1u);
  EXPECT_EQ(m_reportServer.Posts()[0].Host, "game.test");
  EXPECT_EQ(TestSupport::ReadFile(Marker()), m_lastDigest + "\r\n");
  ASSERT_EQ(m_lastDigest.size(), 32u);
  EXPECT_EQ(m_lastDigest.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto second = RunTarget("public-middle", "2026.12.15");
  EXPECT_EQ(m_reportServer.Posts().size(), 1u);
  EXPECT_TRUE(EndsWith(second, kAlreadySent));
}

// A changed table on the same day is posted, and the same changed table on the next day is posted
// again, so both cases lead to a new post.
TEST_F(ReportDedupTest, ChangedValueOrNextDayIsSentAgain) {
  RunTarget("public-middle", "2026.12.15");
  RunTarget("public-middle-changed", "2026.12.15");
  EXPECT_EQ(m_reportServer.Posts().size(), 2u);
  RunTarget("public-middle-changed", "2026.12.16");
  EXPECT_EQ(m_reportServer.Posts().size(), 3u);
}

TEST_F(ReportDedupTest, ForcedResendShowsNoticeButPostsTextWithoutIt) {
  // The second, forced run shows the notice but posts exactly the text of the first post, so the
  // notice never reaches the server.
  RunTarget("public-middle", "2026.12.15");
  App::RunOptions().ForceSendReport = true;
  auto lines = RunTarget("public-middle", "2026.12.15");

  auto posts = m_reportServer.Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].Text, posts[0].Text);
  EXPECT_EQ(posts[1].Text.find("Ранее отчёт"), std::string::npos);
  // The notice, then the server's reply.
  ASSERT_GE(lines.size(), kForcedNotice.size() + 1);
  EXPECT_TRUE(EndsWith({lines.begin(), lines.end() - 1}, kForcedNotice));
  // rfind with position 0 only matches at the start, so this checks that the last line begins with
  // the green sent message.
  EXPECT_EQ(lines.back().rfind("<span style=\"color:#269926;\">Отчёт отправлен", 0), 0u);
}

TEST_F(ReportDedupTest, ForcedSendingReportsEvenAClientProblem) {
  App::RunOptions().ForceSendReport = true;
  RunTarget("first-and-last", "2026.12.15");
  EXPECT_EQ(m_reportServer.Posts().size(), 1u);
}

// With sending off, nothing is posted and no file at all is written, not even a temporary one.
TEST_F(ReportDedupTest, SendingOffSendsNothingAndWritesNoMarker) {
  App::RunOptions().SendReport = false;
  auto lines = RunTarget("public-middle", "2026.12.15");
  EXPECT_TRUE(m_reportServer.Posts().empty());
  EXPECT_FALSE(fs::exists(Marker()));
  EXPECT_TRUE(MarkerFiles().empty());
}

TEST_F(ReportDedupTest, UnreachableServerStillRewritesTheMarker) {
  // The post fails against a port that refuses connections, yet the marker is still rewritten with
  // the digest, and the last line carries the not-sent text.
  TestSupport::RefusedPort refused;
  App::RunOptions().ReportURL = refused.Url("/report");
  auto lines = RunTarget("public-middle", "2026.12.15");
  EXPECT_EQ(TestSupport::ReadFile(Marker()), m_lastDigest + "\r\n");
  EXPECT_NE(lines.back().find("Отчёт не отправлен"), std::string::npos);
}

// Without MD5 (the library missing) the digest is empty, as is the marker of a target
// never reported: that must not read as "reported before". Every such run posts, and
// the marker an earlier run wrote stays as it was.
TEST_F(ReportDedupTest, DigestThatCannotBeComputedNeverCountsAsTheSameResult) {
  // An empty digest posts on every run and writes no marker. Later a real digest writes one, and a
  // following empty-digest run leaves that marker as it is, for four posts in all.
  m_digest = [](const std::string&) { return std::string(); };
  auto first = RunTarget("public-middle", "2026.12.15");
  EXPECT_EQ(m_reportServer.Posts().size(), 1u);
  EXPECT_FALSE(EndsWith(first, kAlreadySent));
  EXPECT_FALSE(fs::exists(Marker()));
  RunTarget("public-middle", "2026.12.15");
  EXPECT_EQ(m_reportServer.Posts().size(), 2u);

  m_digest = nullptr;
  RunTarget("public-middle", "2026.12.16");
  const std::string written = TestSupport::ReadFile(Marker());
  m_digest = [](const std::string&) { return std::string(); };
  RunTarget("public-middle", "2026.12.16");
  EXPECT_EQ(m_reportServer.Posts().size(), 4u);
  EXPECT_EQ(TestSupport::ReadFile(Marker()), written);
}

TEST_F(ReportDedupTest, TargetWithPathCharactersKeepsItsMarkerInsideTheDataFolder) {
  // A target of "../escape" must not create a file next to the data folder. The second run is
  // deduplicated, which shows that the marker is found again under its mapped name.
  const fs::path outside = m_dataDir.Path().parent_path() / "escape.md5";
  RunTarget("public-middle", "2026.12.15", "../escape");
  RunTarget("public-middle", "2026.12.15", "../escape");
  EXPECT_EQ(m_reportServer.Posts().size(), 1u);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(Marker("../escape")));
  // One marker and no temporary file left behind (the rest are network caches).
  EXPECT_EQ(MarkerFiles(), std::vector<std::string>{fs::path(Marker("../escape")).filename()});
}

// Plain host names and addresses keep their name with ".md5" added. Every other target must map to
// a stable name directly inside /data, without path or reserved characters, shorter than 100
// characters and distinct for each text.
TEST(ReportMarkerFileTest, PlainTargetsKeepTheirNameOthersGetASafeStableOne) {
  const std::string dir = "/data/";
  EXPECT_EQ(Trace::ReportMarkerFile(dir, "game1.korvane.net"), "/data/game1.korvane.net.md5");
  EXPECT_EQ(Trace::ReportMarkerFile(dir, "10.0.0.1"), "/data/10.0.0.1.md5");
  EXPECT_EQ(Trace::ReportMarkerFile(dir, "host-name_1"), "/data/host-name_1.md5");

  const std::vector<std::string> unsafe = {"a/b",
                                           "a\\b",
                                           "C:host",
                                           ".",
                                           "..",
                                           "../x",
                                           "/etc/passwd",
                                           "x\ny",
                                           std::string("a\0b", 3),
                                           "a*b",
                                           "a?b",
                                           "a\"b",
                                           "a<b",
                                           "a>b",
                                           "a|b",
                                           "a\tb",
                                           std::string(300, 'h')};
  std::set<std::string> names;
  for (const auto& target : unsafe) {
    const std::string path = Trace::ReportMarkerFile(dir, target);
    EXPECT_EQ(path, Trace::ReportMarkerFile(dir, target)) << "stable";
    EXPECT_EQ(fs::path(path).parent_path(), fs::path("/data")) << target;
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(name.find_first_of("/\\:*?\"<>|"), std::string::npos) << name;
    EXPECT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".md5") << name;
    EXPECT_LT(name.size(), 100u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), unsafe.size()) << "different texts, different names";
  // Same readable part, different text: the hash keeps them apart.
  EXPECT_NE(Trace::ReportMarkerFile(dir, "a/b"), Trace::ReportMarkerFile(dir, "a\\b"));
}

// The digest must be lowercase hex, and the same non-ASCII text must always give the same digest.
TEST(ReportMarkerFileTest, DigestIsLowercaseMd5) {
  EXPECT_EQ(Trace::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Trace::Md5Hex("Проверка\r\n"), Trace::Md5Hex("Проверка\r\n"));
  EXPECT_EQ(Trace::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ReportMarkerFileTest, PreviousDigestIsTheLinesJoined) {
  TestSupport::TempDir dir;
  // Reading joins the marker's lines without their breaks, so "0123" and "4567" give "01234567",
  // and a missing file gives "". Writing adds CR LF and returns false when the folder does not
  // exist.
  TestSupport::WriteFile(dir.Path() / "t.md5", "0123\r\n4567\r\n");
  EXPECT_EQ(Trace::ReadReportMarker(dir.Dir() + "t.md5"), "01234567");
  EXPECT_EQ(Trace::ReadReportMarker(dir.Dir() + "missing.md5"), "");
  EXPECT_TRUE(Trace::WriteReportMarker(dir.Dir() + "t.md5", "abcd"));
  EXPECT_EQ(TestSupport::ReadFile(dir.Path() / "t.md5"), "abcd\r\n");
  EXPECT_FALSE(Trace::WriteReportMarker(dir.Dir() + "no-such-folder/t.md5", "abcd"));
}

}  // namespace
