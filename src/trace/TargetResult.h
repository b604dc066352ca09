#pragma once
#include <string>

#include "trace/MtrReport.h"

namespace Trace {

// Where the target's problem lies, as the verdict lines tell it.
enum class TargetVerdict {
  None,        // no problem hop
  Client,      // the user's own equipment
  Provider,    // the user's provider
  FurtherOut,  // beyond both
};

// What became of the target's problem report.
enum class SendOutcome {
  NotNeeded,    // no problem hop, or the send rule does not call for a report
  Off,          // the rule calls for a report but sending is off for this run
  Sent,         // posted, and the server took it on at least one channel
  AlreadySent,  // the same result was reported before; declined
  Failed,       // posted (or tried), but the server did not take it
};

// One traced target as the worker has it at the end of the target: the place every
// later use of a target's outcome reads from.
struct TargetResult {
  std::string Target;       // the entry of the target list
  std::string Destination;  // as mtr reported it; empty when the report was not read
  bool MtrStarted = false;
  bool ReportRead = false;  // the whole report was read and it has hops
  HopRows Rows;             // every hop as read, with its figures and IsProblem
  TargetVerdict Verdict = TargetVerdict::None;
  SendOutcome Send = SendOutcome::NotNeeded;
};

}  // namespace Trace
