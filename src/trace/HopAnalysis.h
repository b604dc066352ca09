#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "console/PendingLines.h"
#include "net/ProblemReport.h"
#include "net/PublicIPInfo.h"
#include "trace/MtrReport.h"
#include "trace/RunValues.h"
#include "trace/TargetResult.h"

namespace Trace {

// One problem hop with the verdict flags that decide whether the report goes out.
struct ReportOfProblemHops {
  std::string Text;  // the console line of the hop, markup included
  bool PublicAddress = false;
  bool ClientProblem = false;
  bool ProviderProblem = false;
};

// What one run keeps across its targets.
struct RunState {
  Net::PublicIPInfo PublicIP;
  Net::PublicCIDRInfo SourceNetwork;  // the user's network block; empty when not looked up
  std::vector<std::string> ProblemTargets;
  bool AnyProblem = false;
};

// What the analysis asks of the run around it. Every member has a working default,
// so that a test sets only what it wants to observe or replace.
struct AnalysisHooks {
  std::function<bool()> StopRequested = [] { return false; };
  std::function<void(const std::string&)> SetCurrentObject = [](const std::string&) {};
  std::function<void()> ShowCurrentObject = [] {};
  // The name of a hop, or the address text itself when it has none.
  std::function<std::string(const std::string&)> ResolvedName;
  // Empty: the network database, with the run's data folder for its cache.
  std::function<void(Net::PublicCIDRInfo&, const std::string&)> LookupNetwork;
  std::function<std::string()> Today;
  // Empty: the report server the run started with.
  std::function<std::string(const std::string&, const std::string&)> SendReport;
  // The line about other players with the same problem for a target whose report the
  // server took; empty for none. Empty: the run's report server is asked when the report
  // went there (SendReport empty), else nothing.
  std::function<std::string(const std::string&)> AskCrowd;
};

// Markup pieces of the hop lines.
extern const char* const RedSpan;
extern const char* const DarkRedSpan;
extern const char* const SpanEnd;
extern const char* const CarriedOverMarker;
extern const char* const DestinationMarker;
extern const char* const SendingCaption;

// The judgement, table and report of one target. A fresh object per target keeps
// nothing of the previous one.
class TargetAnalysis {
 public:
  TargetAnalysis(const RunValues& values, RunState& run, Console::PendingLines& lines,
                 const AnalysisHooks& hooks);

  std::vector<ReportOfProblemHops> ProblemHops;
  bool TargetHasProblem = false;
  size_t HostWidth = 0;
  std::string DigestText;
  HopRows Rows;
  // Set by ReportProblems.
  SendOutcome Send = SendOutcome::NotNeeded;

  TargetVerdict Verdict() const;

  // Judges hop index of hopCount right after it was read; may mark the row a problem.
  void JudgeHop(int index, int hopCount, MtrRow& row);
  // Adds the table to the lines and builds DigestText; empties Rows.
  void PrintHopTable();
  // Adds the problem lines and verdicts and sends or skips the report.
  void ReportProblems(const std::string& target, const std::string& destination);

 private:
  bool ProviderNetwork(const std::string& host) const;
  void SendOrSkip(const std::string& target);
  std::string Post(const std::string& target, const std::string& text) const;
  void AddCrowdLine(const std::string& target, const std::string& reply);

  const RunValues& m_values;
  RunState& m_run;
  Console::PendingLines& m_lines;
  const AnalysisHooks& m_hooks;
};

// The verdict the problem hops come to: the client's when any hop is the client's, else
// the provider's when any is the provider's, else further out when there is any.
TargetVerdict VerdictOf(const std::vector<ReportOfProblemHops>& problemHops);

// The lines that follow everything else printed for a target: what reached the target
// (its last hop's loss and delay, or that it did not answer), then a note for every
// problem hop between the first and the last whose loss does not reach an answering
// target (the target's loss below lossLow), then an empty line. Nothing when the report
// was not read or has no hops. They are for the user only: never part of the digest,
// the marker or the posted report.
std::vector<std::string> TargetSummaryLines(const HopRows& rows, bool reportRead, float lossLow);

// The red line of a target whose report could not be read or has no hops, or (some hops
// read) broke off before its end.
std::string ReportNotReadLine(bool someHopsRead);

// 32 lowercase hexadecimal digits of the MD5 of text.
std::string Md5Hex(const std::string& text);

// The marker file of a target: dataDir + target + ".md5" for a plain name; a target
// that could reach outside dataDir or is not a valid file name gets a name derived
// from it (a readable prefix and a hash of the whole text).
std::string ReportMarkerFile(const std::string& dataDir, const std::string& target);
// The lines of the marker joined without breaks; empty when the file does not exist.
std::string ReadReportMarker(const std::string& path);
// Writes digest + CR LF through a temporary file; false when it could not.
bool WriteReportMarker(const std::string& path, const std::string& digest);

}  // namespace Trace
