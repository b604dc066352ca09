// mtr's JSON report on its whole way through the worker: the early collection of hop
// addresses for the name lookups, the report model with the hop judgement as its hop
// step, the hop table and the problem lines, and the view and the result file reading
// the lines that came of it. Names, network lookups and the clock are fixed stand-ins;
// reports are not sent.
#include "FuzzSupport.h"
#include "console/ConsoleLog.h"
#include "console/ConsoleMarkup.h"
#include "console/PendingLines.h"
#include "trace/HopAnalysis.h"
#include "trace/MtrReport.h"
#include "trace/ReverseLookup.h"

namespace {

Trace::AnalysisHooks StandInHooks() {
  Trace::AnalysisHooks hooks;
  hooks.ResolvedName = [](const std::string& host) {
    return host.size() > 4 && host[0] == '1' ? "hop-" + host + ".isp.test" : host;
  };
  hooks.LookupNetwork = [](Net::PublicCIDRInfo& info, const std::string& host) {
    info.ip = host;
    info.cidr = host.rfind("10.77.", 0) == 0 ? "10.77.0.0/16" : "11.0.0.0/8";
    info.organisation_id = host.rfind("10.", 0) == 0 ? "ORG-HOME" : "ORG-OTHER";
  };
  hooks.Today = [] { return std::string("2024.03.05"); };
  hooks.SendReport = [](const std::string&, const std::string&) { return std::string(); };
  return hooks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output = Fuzz::Text(data, size);
  const std::vector<std::string> earlyHosts = Trace::ReportHubHosts(output);

  static const Trace::AnalysisHooks hooks = StandInHooks();
  static const Trace::RunValues values = [] {
    Trace::RunValues v;
    v.SendReport = false;
    v.ForceSendReport = false;
    return v;
  }();
  Trace::RunState run;
  run.SourceNetwork.cidr = "10.77.0.0/16";
  run.SourceNetwork.organisation_id = "ORG-HOME";
  Console::PendingLines lines;
  Trace::TargetAnalysis analysis(values, run, lines, hooks);

  std::string headerSource, headerDestination;
  int headers = 0;
  int nextHop = 0;
  const Trace::MtrReportResult result = Trace::ReadMtrReport(
      output,
      [&](const std::string& source, const std::string& destination) {
        ++headers;
        headerSource = source;
        headerDestination = destination;
        lines.Add("Имя источника  : " + source);
        lines.Add("Объект трассировки : " + destination);
      },
      [&](int index, int hopCount, Trace::MtrRow& row) {
        Fuzz::Check(index == nextHop++, "hops are read in order");
        Fuzz::Check(static_cast<size_t>(hopCount) == analysis.Rows.size(), "rows are sized first");
        analysis.JudgeHop(index, hopCount, row);
      },
      analysis.Rows);
  Fuzz::Check(headers <= 1, "the header step runs at most once");
  if (result.Complete) {
    Fuzz::Check(headers == 1, "a complete report ran the header step");
    Fuzz::Check(result.Source == headerSource && result.Destination == headerDestination,
                "the result names what the header step saw");
    Fuzz::Check(static_cast<size_t>(nextHop) == analysis.Rows.size(), "every hop was read");
    Fuzz::Check(earlyHosts.size() == analysis.Rows.size(), "the early lookups see every hop");
    for (size_t i = 0; i < earlyHosts.size(); ++i)
      Fuzz::Check(earlyHosts[i] == analysis.Rows[i].Host,
                  "the early lookups see each hop's address");
  } else {
    Fuzz::Check(result.Source.empty() && result.Destination.empty(),
                "a failed reading returns no names");
  }

  analysis.PrintHopTable();
  analysis.ReportProblems("target.test", result.Destination);

  const std::string text = lines.Text();
  Console::MarkupTokenizer view;
  for (const std::string& entry : lines.Entries()) view.Line(entry);
  Console::MarkupToPlainText(text);
  return 0;
}
