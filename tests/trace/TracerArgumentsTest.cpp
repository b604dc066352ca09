// Our tracer's command line: whatever the worker gives mtr, the tracer reads the same way.
#include "trace/TracerArguments.h"

#include <gtest/gtest.h>

#include "trace/MtrReport.h"

namespace {

// Round trip: each target, including one that starts with a dash, a bare "--" and a non-ASCII
// name, must come back unchanged with its count after MtrArguments builds the command line and
// ParseTracerArguments reads it back.
TEST(TracerArguments, TheWorkersOwnArgumentsGiveItsTargetAndCount) {
  const struct {
    std::string target;
    int32_t count;
  } cases[] = {{"10.20.2.2", 10}, {"example.test", 1}, {"-F/etc/passwd", 30}, {"--", 5}, {"пример.рф", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto parsed = Trace::ParseTracerArguments(Trace::MtrArguments(c.target, c.count));
    ASSERT_TRUE(parsed.Ok) << parsed.Error;
    EXPECT_EQ(c.target, parsed.Target);
    EXPECT_EQ(c.count, parsed.Count);
  }
}

// Without -c the count is 10, as the bare {"host"} case shows. A count given as "-c7", "-c 2" in
// one argument, or the long --report-cycles form is accepted. Refused are: no target at all, a
// zero or non-numeric count, -c with nothing after it, the unknown -T, and two targets.
TEST(TracerArguments, SpellingsMtrAcceptsAndOnesItRefuses) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::string target;
    int32_t count;
  } cases[] = {
      {{"host"}, true, "host", 10},
      {{"-c", "3", "host"}, true, "host", 3},
      {{"-c7", "host"}, true, "host", 7},
      {{"--report-cycles=4", "-j", "host"}, true, "host", 4},
      {{"--report-cycles", "6", "host"}, true, "host", 6},
      {{"host", "-c 2"}, true, "host", 2},
      {{"-4", "-n", "-r", "-w", "-j"}, false, "", 10},
      {{"-c 0", "host"}, false, "", 10},
      {{"-c x", "host"}, false, "", 10},
      {{"-c"}, false, "", 10},
      {{"-T", "host"}, false, "", 10},
      {{"one", "two"}, false, "", 10},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Each argument is bracketed, so a trace of "[-c 2]" can be told apart from "[-c][2]".
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const auto parsed = Trace::ParseTracerArguments(c.args);
    EXPECT_EQ(c.ok, parsed.Ok) << parsed.Error;
    // Refused cases only need a non-empty Error; their target and count fields are not checked.
    if (!c.ok) {
      EXPECT_FALSE(parsed.Error.empty());
      continue;
    }
    EXPECT_EQ(c.target, parsed.Target);
    EXPECT_EQ(c.count, parsed.Count);
  }
}

}  // namespace
