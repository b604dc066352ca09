#pragma once
// What the history keeps: runs, the traces of their targets and the hops of each trace.
#include <cstdint>
#include <string>
#include <vector>

namespace History {

// Where the fault of a trace was placed. Stored as these numbers; never renumber.
enum class Verdict : int { None = 0, Client = 1, Provider = 2, Further = 3 };

// What became of the problem report of a trace. Stored as these numbers; never renumber.
enum class SendOutcome : int {
  NotNeeded = 0,    // no problem, or one the report does not go out for
  Sent = 1,         // the report server was reached
  AlreadySent = 2,  // the same result went out before
  Off = 3,          // it would have gone out, but sending is switched off
  Failed = 4,       // it was to go out and could not be delivered
};

// Plain names for files meant to be read back by programs ("none", "client", ...).
const char* VerdictName(Verdict verdict);
const char* SendOutcomeName(SendOutcome outcome);
// Verdict from a stored number; anything unknown reads as None.
Verdict VerdictFromInt(int64_t value);
SendOutcome SendOutcomeFromInt(int64_t value);

// One run: what every trace of it was judged by and where it started from.
struct RunInfo {
  int64_t StartTime = 0;  // seconds since the epoch (UTC)
  std::string Criteria;   // caption of the criterion
  double LossLow = 0;
  double LossHigh = 0;
  std::string PublicIP;  // empty when not known
  std::string Network;   // the user's network block (CIDR text), empty when not known
  std::string Provider;  // empty when not known
};

struct HopRecord {
  int Number = 0;    // position in the trace, from 1
  std::string Host;  // address text as mtr gave it ("???" for a silent hop)
  std::string Name;  // resolved name; empty when none was found
  double Loss = 0;
  int Snt = 0;
  double Last = 0;
  double Avg = 0;
  double Best = 0;
  double Wrst = 0;
  double StDev = 0;
  bool Problem = false;
};

struct TraceRecord {
  int64_t Time = 0;  // seconds since the epoch (UTC), when the target's trace ended
  std::string Target;
  std::string Destination;
  Verdict TraceVerdict = Verdict::None;
  SendOutcome Send = SendOutcome::NotNeeded;
  std::vector<HopRecord> Hops;
};

// The figures the chart draws, derived from the hops of one trace. A trace without
// hops has none of them.
struct TraceSummary {
  bool HasHops = false;
  double TargetLoss = 0;       // loss at the last hop
  double TargetAvg = 0;        // average delay at the last hop, ms
  double WorstMiddleLoss = 0;  // greatest loss of the hops between the second and the last
};
TraceSummary Summarise(const std::vector<HopRecord>& hops);

}  // namespace History
