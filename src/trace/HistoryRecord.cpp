/*
 * Turns the worker's run values, run state and per-target results into the history's records.
 * HistoryRunOf copies the thresholds, the criterion, the public address, the network block and the
 * provider. HistoryTraceOf maps the verdict and the send outcome through the two private switches,
 * then builds one hop record per row in order. Each hop is numbered by its position, and a hop
 * keeps a name only when the resolver gives something other than the address.
 */
#include "trace/HistoryRecord.h"

namespace Trace {

History::RunInfo HistoryRunOf(const RunValues& values, const std::string& criteria,
                              const RunState& run, int64_t startTime) {
  History::RunInfo info;
  info.StartTime = startTime;
  info.Criteria = criteria;
  info.LossLow = values.LossLow;
  info.LossHigh = values.LossHigh;
  info.PublicIP = run.PublicIP.ip;
  // The network database marks what it does not know with "???".
  if (run.SourceNetwork.cidr != "???") info.Network = run.SourceNetwork.cidr;
  // An empty organisation name, or "Not Public", falls back to the autonomous system organisation
  // of the public address.
  info.Provider = run.SourceNetwork.organisation_name.empty() ||
                          run.SourceNetwork.organisation_name == "Not Public"
                      ? run.PublicIP.asn_org
                      : run.SourceNetwork.organisation_name;
  return info;
}

namespace {

// Any value not matched by a returning case, None included, ends as History::Verdict::None.
History::Verdict VerdictOf(TargetVerdict verdict) {
  switch (verdict) {
    case TargetVerdict::Client:
      return History::Verdict::Client;
    case TargetVerdict::Provider:
      return History::Verdict::Provider;
    case TargetVerdict::FurtherOut:
      return History::Verdict::Further;
    case TargetVerdict::None:
      break;
  }
  return History::Verdict::None;
}

// NotNeeded, and any value not matched above, ends as History::SendOutcome::NotNeeded.
History::SendOutcome SendOf(SendOutcome send) {
  switch (send) {
    case SendOutcome::Off:
      return History::SendOutcome::Off;
    case SendOutcome::Sent:
      return History::SendOutcome::Sent;
    case SendOutcome::AlreadySent:
      return History::SendOutcome::AlreadySent;
    case SendOutcome::Failed:
      return History::SendOutcome::Failed;
    case SendOutcome::NotNeeded:
      break;
  }
  return History::SendOutcome::NotNeeded;
}

}  // namespace

History::TraceRecord HistoryTraceOf(const TargetResult& result, int64_t time,
                                    const std::function<std::string(const std::string&)>& nameOf) {
  History::TraceRecord trace;
  trace.Time = time;
  trace.Target = result.Target;
  trace.Destination = result.Destination;
  trace.TraceVerdict = VerdictOf(result.Verdict);
  trace.Send = SendOf(result.Send);
  for (size_t i = 0; i < result.Rows.size(); ++i) {
    const MtrRow& row = result.Rows[i];
    History::HopRecord hop;
    // The position, as the problem lines print it (mtr's own count may skip).
    hop.Number = static_cast<int>(i + 1);
    hop.Host = row.Host;
    // Without nameOf the name is empty text. A name equal to the host text is not stored, so a
    // resolver that echoes the address leaves Name untouched.
    const std::string name = nameOf ? nameOf(row.Host) : std::string();
    if (name != row.Host) hop.Name = name;
    hop.Loss = row.Loss;
    hop.Snt = row.Snt;
    hop.Last = row.Last;
    hop.Avg = row.Avg;
    hop.Best = row.Best;
    hop.Wrst = row.Wrst;
    hop.StDev = row.StDev;
    hop.Problem = row.IsProblem;
    trace.Hops.push_back(std::move(hop));
  }
  return trace;
}

}  // namespace Trace
