/*
 * Checks Trace::ReadMtrReport against stored mtr JSON outputs and built inputs, and checks the
 * helpers that build mtr's arguments, locate the mtr program and run it. Each fixture case is read
 * twice, once as stored and once rejoined with CR LF breaks. Each read goes into a row vector
 * seeded with a stale row, while a StepLog records the header and hop steps in the order they ran.
 * Failure cases fix the contract: Complete is false, source and destination come back empty, and
 * rows already filled stay. The run tests place a shell script at <exe dir>/mtr/mtr, and the
 * global run options are restored after each test.
 */
#include "trace/MtrReport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <stdexcept>

#include "app/RunOptions.h"
#include "base/Text.h"
#include "support/TempDir.h"

using Trace::HopRows;
using Trace::MtrRow;

namespace {

// Fixture files live in the mtr subfolder of the folder named by the compile-time
// MTRK_TEST_FIXTURES macro.
std::string Fixture(const std::string& name) {
  return TestSupport::ReadFile(std::string(MTRK_TEST_FIXTURES) + "/mtr/" + name);
}

// What the two steps saw, in the order they ran.
struct StepLog {
  std::vector<std::string> calls;
  // Records "header <source> <destination>" in the same list as the hop calls, so a case can check
  // that the header step ran before any hop step.
  Trace::HeaderStep Header() {
    return [this](const std::string& s, const std::string& d) { calls.push_back("header " + s + " " + d); };
  }
  Trace::HopStep Hop() {
    // Besides logging "hop <index>/<total> <host>", this step sets IsProblem when Loss is above
    // zero. The expected IsProblem column therefore comes from this step, not from the reader: a
    // Loss of FLT_MAX gives true.
    return [this](int i, int n, MtrRow& row) {
      calls.push_back(Base::Format("hop %d/%d %s", i, n, row.Host.c_str()));
      row.IsProblem = row.Loss > 0;
    };
  }
};

// The row fields each case compares; the other MtrRow members are checked in the tests further
// down.
struct Expected {
  int32_t Count;
  std::string Host;
  float Loss;
  int32_t Snt;
  bool IsProblem;
};

// One fixture file with the full outcome expected from it. An empty calls or rows list means that
// no step may run or that no row may remain.
struct ReportCase {
  std::string file;
  bool complete;
  std::string source, destination;  // as returned
  std::vector<std::string> calls;   // steps, in order
  std::vector<Expected> rows;
};

class ReadMtrReportCases : public ::testing::TestWithParam<ReportCase> {};

// In nonobject-hop.json the reader sizes rows to the four hubs, runs the step for hubs 0 and 1,
// then meets a hub that is not an object and fails. Rows 2 and 3 stay default (Count 0, empty
// host). In odd-members.json the fourth hop's Loss and Snt come back as FLT_MAX and INT32_MAX.
const ReportCase kCases[] = {
    {"real-mtr-0.95.json",
     true,
     "vm",
     "10.20.2.2",
     {"header vm 10.20.2.2", "hop 0/3 10.20.0.2", "hop 1/3 10.20.1.2", "hop 2/3 10.20.2.2"},
     {{1, "10.20.0.2", 0, 10, false}, {2, "10.20.1.2", 20, 10, true}, {3, "10.20.2.2", 0, 10, false}}},
    {"real-mtr-0.95-unreachable.json",
     true,
     "vm",
     "10.20.9.9",
     {"header vm 10.20.9.9", "hop 0/2 10.20.0.2", "hop 1/2 10.20.1.2"},
     {{1, "10.20.0.2", 0, 2, false}, {2, "10.20.1.2", 0, 2, false}}},
    {"empty-hubs.json", true, "client", "10.0.0.9", {"header client 10.0.0.9"}, {}},
    // A member of another JSON type counts as absent.
    {"odd-members.json",
     true,
     "client",
     "10.0.0.9",
     {"header client 10.0.0.9", "hop 0/4 10.0.0.1", "hop 1/4 ", "hop 2/4 ", "hop 3/4 10.0.0.9"},
     {{1, "10.0.0.1", 0, 10, false},
      {2, "", 50, 10, true},
      {3, "", 0, 0, false},
      {4, "10.0.0.9", FLT_MAX, INT32_MAX, true}}},
    {"scalar-texts.json", true, "42", "true", {"header 42 true", "hop 0/1 10.0.0.9"}, {{1, "10.0.0.9", 0, 10, false}}},
    // Failures: source and destination come back empty, rows read so far stay.
    {"nonobject-hop.json",
     false,
     "",
     "",
     {"header client 10.0.0.9", "hop 0/4 10.0.0.1", "hop 1/4 10.0.0.5"},
     {{1, "10.0.0.1", 0, 10, false}, {2, "10.0.0.5", 30, 10, true}, {0, "", 0, 0, false}, {0, "", 0, 0, false}}},
    {"hubs-missing.json", false, "", "", {"header client 10.0.0.9"}, {}},
    {"hubs-not-array.json", false, "", "", {"header client 10.0.0.9"}, {}},
    {"missing-src.json", false, "", "", {}, {}},
    {"src-not-text.json", false, "", "", {}, {}},
    {"text-before.txt", false, "", "", {}, {}},
    {"text-after.txt", false, "", "", {}, {}},
    {"cut-short.txt", false, "", "", {}, {}},
    {"error-text.txt", false, "", "", {}, {}},
    {"empty.txt", false, "", "", {}, {}},
    {"only-break.txt", false, "", "", {}, {}},
};

}  // namespace

TEST_P(ReadMtrReportCases, ReadsRowsAndRunsStepsInOrder) {
  const auto& c = GetParam();
  // RunMtr hands over the output with CR LF breaks; read both forms.
  const std::string raw = Fixture(c.file);
  // The same fixture is read with its own line breaks and with every line rejoined by CR LF, so
  // every expectation must hold for both forms.
  for (const std::string& output : {raw, Base::JoinCrLf(Base::SplitLines(raw))}) {
    StepLog log;
    // The stale row shows that the reader replaces the previous contents of rows. Where a case
    // expects no rows, this row must be gone even when reading fails.
    HopRows rows = {MtrRow{7, "stale", "stale", 99, 9, 1, 1, 1, 1, 1, true}};
    auto r = Trace::ReadMtrReport(output, log.Header(), log.Hop(), rows);
    EXPECT_EQ(r.Complete, c.complete);
    EXPECT_EQ(r.Source, c.source);
    EXPECT_EQ(r.Destination, c.destination);
    EXPECT_EQ(log.calls, c.calls);
    // ASSERT leaves this iteration before the indexed loop can read past the shorter vector.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i].Count, c.rows[i].Count);
      EXPECT_EQ(rows[i].Host, c.rows[i].Host);
      EXPECT_EQ(rows[i].Loss, c.rows[i].Loss);
      EXPECT_EQ(rows[i].Snt, c.rows[i].Snt);
      EXPECT_EQ(rows[i].IsProblem, c.rows[i].IsProblem);
    }
  }
}

// Each instance is named after its file, with every character that is not alphanumeric turned into
// '_'. For example, "empty-hubs.json" becomes "empty_hubs_json".
INSTANTIATE_TEST_SUITE_P(Fixtures, ReadMtrReportCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name;
                           // The cast to unsigned char keeps isalnum defined for bytes above 127.
                           for (char ch : info.param.file) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// Both steps are nullptr, so the reader must run without steps and still store every figure as
// float.
TEST(ReadMtrReportTest, StoresEveryFieldNarrowedToFloat) {
  HopRows rows;
  auto r = Trace::ReadMtrReport(Fixture("odd-members.json"), nullptr, nullptr, rows);
  ASSERT_TRUE(r.Complete);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Count, 1) << "a count written as a string reads 1";
  EXPECT_FLOAT_EQ(rows[0].Last, 0.1f);
  EXPECT_FLOAT_EQ(rows[0].Avg, 0.2f);
  EXPECT_FLOAT_EQ(rows[0].Best, 0.05f);
  EXPECT_FLOAT_EQ(rows[0].Wrst, 0.4f);
  EXPECT_FLOAT_EQ(rows[0].StDev, 0.03f);
  EXPECT_EQ(rows[2].ASN, "AS64500");
  EXPECT_EQ(rows[2].Avg, 0.0f) << "true is not a number";
  EXPECT_EQ(rows[3].Count, 4) << "a fractional count is cut to its whole part";
  EXPECT_EQ(rows[3].Last, -3.0f);
}

// The first read throws in the header step. No hop step runs, rows stay empty and the source is
// cleared.
TEST(ReadMtrReportTest, ExceptionInAStepIsAReadingFailure) {
  const std::string output = Fixture("real-mtr-0.95.json");
  HopRows rows;
  int hops = 0;
  auto r = Trace::ReadMtrReport(
      output, [](const std::string&, const std::string&) { throw std::runtime_error("header"); },
      [&](int, int, MtrRow&) { ++hops; }, rows);
  EXPECT_FALSE(r.Complete);
  EXPECT_EQ(r.Source, "");
  EXPECT_EQ(hops, 0);
  EXPECT_TRUE(rows.empty());

  // The same rows vector is reused, with no header step. The hop step marks each row and then
  // throws at index 1. Row 0 keeps its host and mark, row 1 is left default, and row 2 keeps Count
  // 0 because rows were already sized to three.
  r = Trace::ReadMtrReport(
      output, nullptr,
      [](int i, int, MtrRow& row) {
        row.IsProblem = true;
        if (i == 1) throw 42;
      },
      rows);
  EXPECT_FALSE(r.Complete);
  EXPECT_EQ(r.Destination, "");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Host, "10.20.0.2");
  EXPECT_TRUE(rows[0].IsProblem);
  EXPECT_EQ(rows[1].Host, "") << "the hop whose step failed is not stored";
  EXPECT_FALSE(rows[1].IsProblem);
  EXPECT_EQ(rows[2].Count, 0);
}

TEST(ReadMtrReportTest, GarbageOfTenMegabytesIsAReadingFailure) {
  // Ten mebibytes (10 * 1024 * 1024 = 10485760 bytes) of pseudo-random bytes whose first byte is
  // '{', so the text opens like a JSON object.
  std::string garbage(10 * 1024 * 1024, '\0');
  uint32_t x = 12345;
  for (auto& ch : garbage) {
    // A fixed seed with a linear step gives the same bytes on every run. Each character takes the
    // top 8 bits of the 32-bit state.
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  garbage[0] = '{';
  HopRows rows;
  auto r = Trace::ReadMtrReport(garbage, nullptr, nullptr, rows);
  EXPECT_FALSE(r.Complete);
  EXPECT_TRUE(rows.empty());
}

// A report with one member nested deeper than any real one, or grown past any real
// size, is refused whole before anything is built from it: no step runs, no rows.
TEST(ReadMtrReportTest, DeeplyNestedOrOversizedReportIsAReadingFailure) {
  // NestedObjects(2) gives {"a":{"a":0}}: depth openings, one value, depth closings.
  auto NestedObjects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "0" + std::string(static_cast<size_t>(depth), '}');
  };
  const std::string real = Fixture("real-mtr-0.95.json");
  ASSERT_EQ(real.front(), '{');
  // Replaces the real report's opening brace with an object whose first member is the given value.
  // Everything after that member stays the real report, so only the added member can cause the
  // failure.
  auto withMember = [&real](const std::string& value) {
    return "{\"extra\":" + value + "," + real.substr(1);
  };
  struct Case {
    const char* name;
    std::string output;
  };
  // 40 nested arrays are refused, while 20 are read further down, so the depth limit lies between
  // them. 2 << 20 is 2097152 'x' characters inside a single string.
  const std::vector<Case> cases = {
      {"40 levels", withMember(std::string(40, '[') + std::string(40, ']'))},
      {"100000 levels", withMember(std::string(100000, '[') + std::string(100000, ']'))},
      {"100000 objects", withMember(NestedObjects(100000))},
      {"two megabytes", withMember('"' + std::string(2 << 20, 'x') + '"')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepLog log;
    HopRows rows;
    auto r = Trace::ReadMtrReport(c.output, log.Header(), log.Hop(), rows);
    EXPECT_FALSE(r.Complete);
    EXPECT_EQ(r.Source, "");
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(rows.empty());
  }
  // Brackets inside texts are no nesting; ordinary depth reads as before.
  HopRows rows;
  // One hundred '[' inside a JSON string are text, not nesting, so this report reads in full with
  // its three hops.
  EXPECT_TRUE(
      Trace::ReadMtrReport(withMember("\"" + std::string(100, '[') + "\""), nullptr, nullptr, rows)
          .Complete);
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_TRUE(Trace::ReadMtrReport(withMember(std::string(20, '[') + std::string(20, ']')), nullptr,
                                   nullptr, rows)
                  .Complete);
}

// --- running mtr ---------------------------------------------------------------------------

namespace {

// SetExeDir changes the global run options, so SetUp saves them and TearDown puts them back for
// the next test.
class MtrRunTest : public ::testing::Test {
 protected:
  void SetUp() override { m_saved = App::RunOptions(); }
  void TearDown() override {
    App::RunOptions() = m_saved;
  }
  // A stand-in mtr at <exe dir>/mtr/mtr.
  void FakeMtr(const std::string& body) {
    // This is the same <exe dir>/mtr/mtr path that MtrExecutable checks. Without the chmod to 0755
    // the script could not be run, which is the case MtrThatCannotStartIsReportedAsNotStarted
    // relies on.
    auto path = m_dir.Path() / "mtr" / "mtr";
    TestSupport::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    App::SetExeDir(m_dir.Dir());
  }
  TestSupport::TempDir m_dir;
  App::RunOptionsT m_saved;
};

}  // namespace

// The count travels as a single argument "-c N", not as two. When the target starts with '-', a
// "--" is placed before it, which makes eight arguments instead of seven.
TEST(MtrArgumentsTest, SevenArgumentsWithCountAsOne) {
  EXPECT_EQ(Trace::MtrArguments("10.0.0.9", 30),
            (std::vector<std::string>{"-4", "-n", "-r", "-w", "-c 30", "-j", "10.0.0.9"}));
  EXPECT_EQ(Trace::MtrArguments("host-with-dash-", 5),
            (std::vector<std::string>{"-4", "-n", "-r", "-w", "-c 5", "-j", "host-with-dash-"}));
  // A target that looks like an option is kept from being read as one.
  EXPECT_EQ(Trace::MtrArguments("-F/etc/shadow", 30),
            (std::vector<std::string>{"-4", "-n", "-r", "-w", "-c 30", "-j", "--", "-F/etc/shadow"}));
}

TEST_F(MtrRunTest, ProgramReceivesExactlySevenArguments) {
  // The script prints its argument count, then each argument in angle brackets. "7" together with
  // "<-c 30>" shows that the count and its value arrive as one argument.
  FakeMtr("echo \"$#\"\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n");
  auto run = Trace::RunMtr("10.0.0.9", 30, App::RunOptions().ExeDir);
  EXPECT_TRUE(run.Started);
  EXPECT_EQ(run.Executable, m_dir.Dir() + "mtr/mtr");
  EXPECT_EQ(run.Output, "7\r\n<-4>\r\n<-n>\r\n<-r>\r\n<-w>\r\n<-c 30>\r\n<-j>\r\n<10.0.0.9>\r\n");
}

TEST_F(MtrRunTest, EveryLineEndsWithCrLf) {
  // A bare LF becomes CR LF, an existing CR LF is not doubled, an empty line is kept, and a last
  // line without a break gets CR LF. Output that is empty stays empty.
  FakeMtr("printf 'a\\nb\\r\\n\\nc'\n");
  EXPECT_EQ(Trace::RunMtr("x", 1, App::RunOptions().ExeDir).Output, "a\r\nb\r\n\r\nc\r\n");
  FakeMtr("true\n");
  auto run = Trace::RunMtr("x", 1, App::RunOptions().ExeDir);
  EXPECT_TRUE(run.Started);
  EXPECT_EQ(run.Output, "");
}

TEST_F(MtrRunTest, ErrorTextInsteadOfJsonIsAReadingFailure) {
  // $7 is the script's seventh argument, which is the target, so the message names the host that
  // was asked for.
  FakeMtr("echo \"mtr: Failed to resolve host: $7: Name or service not known\"\nexit 1\n");
  auto run = Trace::RunMtr("no-such-host.invalid", 30, App::RunOptions().ExeDir);
  ASSERT_TRUE(run.Started);
  HopRows rows;
  int headers = 0;
  auto r = Trace::ReadMtrReport(run.Output, [&](const std::string&, const std::string&) { ++headers; }, nullptr, rows);
  EXPECT_FALSE(r.Complete);
  EXPECT_EQ(headers, 0);
  EXPECT_TRUE(rows.empty());
}

TEST_F(MtrRunTest, TenMegabytesOfGarbageIsReadAndRejected) {
  // 10485760 bytes of random data. GE rather than EQ, because every LF byte in the data grows to
  // CR LF.
  FakeMtr("head -c 10485760 /dev/urandom\n");
  auto run = Trace::RunMtr("10.0.0.9", 30, App::RunOptions().ExeDir);
  ASSERT_TRUE(run.Started);
  EXPECT_GE(run.Output.size(), 10485760u);
  HopRows rows;
  EXPECT_FALSE(Trace::ReadMtrReport(run.Output, nullptr, nullptr, rows).Complete);
  EXPECT_TRUE(rows.empty());
}

// A file without the execute bit counts as the program's own copy, yet it cannot start. RunMtr
// then reports Started false instead of trying another mtr.
TEST_F(MtrRunTest, MtrThatCannotStartIsReportedAsNotStarted) {
  // Not executable: the program's own copy is unusable, and it is not replaced by another.
  TestSupport::WriteFile(m_dir.Path() / "mtr" / "mtr", "#!/bin/sh\necho '{}'\n");
  App::SetExeDir(m_dir.Dir());
  auto run = Trace::RunMtr("10.0.0.9", 30, App::RunOptions().ExeDir);
  EXPECT_FALSE(run.Started);
  EXPECT_EQ(run.Output, "");

  // No mtr of our own and none on the PATH.
  TestSupport::TempDir empty;
  // With an empty exe dir and an empty folder as PATH, the name falls back to the bare "mtr" and
  // nothing can be found. PATH is restored right after the call, so later tests see the original.
  App::SetExeDir(empty.Dir());
  const char* oldPath = getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  setenv("PATH", empty.Path().c_str(), 1);
  run = Trace::RunMtr("10.0.0.9", 30, App::RunOptions().ExeDir);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(run.Executable, "mtr");
  EXPECT_FALSE(run.Started);
}

// The own copy is chosen only when <dir>mtr/mtr exists as a file; its content does not matter. A
// folder at that path, a missing file or an empty dir all give the bare "mtr".
TEST(MtrExecutableTest, OwnCopyOnlyWhenItIsAFile) {
  TestSupport::TempDir dir;
  EXPECT_EQ(Trace::MtrExecutable(dir.Dir()), "mtr");
  std::filesystem::create_directories(dir.Path() / "mtr" / "mtr");
  EXPECT_EQ(Trace::MtrExecutable(dir.Dir()), "mtr") << "a folder is not the program";
  std::filesystem::remove(dir.Path() / "mtr" / "mtr");
  TestSupport::WriteFile(dir.Path() / "mtr" / "mtr", "");
  EXPECT_EQ(Trace::MtrExecutable(dir.Dir()), dir.Dir() + "mtr/mtr");
  EXPECT_EQ(Trace::MtrExecutable(""), "mtr");
}
