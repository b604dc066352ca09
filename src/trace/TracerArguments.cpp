/*
 * Turns the tracer's argument list into a TracerArguments value in one pass: each argument is
 * taken as the host, an accepted no-op flag, the version switch or a count, and the first error
 * ends parsing with its message in Error. ParseCount checks counts and IsFlag holds the accepted
 * flags.
 */
#include "trace/TracerArguments.h"

#include <charconv>

namespace Trace {
namespace {

// Leading spaces are dropped, then from_chars must use up the whole rest, so "10x", "", "0" and
// "-3" fail while " 5" gives 5; count is written only on success.
bool ParseCount(std::string text, int32_t& count) {
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 1) return false;
  count = value;
  return true;
}

bool IsFlag(const std::string& a) {
  static const char* const kFlags[] = {"-4",       "-n",          "-r",         "-w",    "-j",
                                       "--report", "--no-dns",    "--report-wide", "--json"};
  for (const char* f : kFlags)
    if (a == f) return true;
  return false;
}

}  // namespace

TracerArguments ParseTracerArguments(const std::vector<std::string>& args) {
  TracerArguments r;
  bool optionsEnded = false;
  // Sets Ok false and the message and returns a copy of r, so each error ends parsing at once.
  auto fail = [&r](std::string why) {
    r.Ok = false;
    r.Error = std::move(why);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // After "--", or for any argument not starting with '-', or a lone "-", the argument is the
    // host; a second host is an error.
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      if (!r.Target.empty()) return fail("more than one host: " + a);
      r.Target = a;
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
    } else if (IsFlag(a)) {
    } else if (a == "-v" || a == "--version") {
      r.Version = true;
    } else if (a == "-c" || a == "--report-cycles") {
      if (i + 1 >= args.size()) return fail("option " + a + " needs a count");
      // The ++i consumes the count so it is not read again as the host.
      if (!ParseCount(args[++i], r.Count)) return fail("bad count: " + args[i]);
    } else if (a.rfind("--report-cycles=", 0) == 0) {
      // 16 is the length of "--report-cycles=", so "--report-cycles=5" parses "5".
      if (!ParseCount(a.substr(16), r.Count)) return fail("bad count: " + a);
    } else if (a.size() > 2 && a[0] == '-' && a[1] == 'c') {
      // Reached only after the exact "-c" test, so "-c5" parses "5" and "-cx" fails as a bad
      // count.
      if (!ParseCount(a.substr(2), r.Count)) return fail("bad count: " + a);
    } else {
      return fail("unknown option " + a);
    }
  }
  // Version succeeds even with no host given.
  if (r.Version) {
    r.Ok = true;
    return r;
  }
  if (r.Target.empty()) return fail("no host given");
  r.Ok = true;
  return r;
}

}  // namespace Trace
