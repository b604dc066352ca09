/*
 * Turns the stored verdict and send-outcome numbers into enum values and plain names, and derives
 * one trace's chart figures from its hop list.
 */
#include "history/Records.h"

#include <algorithm>

namespace History {

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Client:
      return "client";
    case Verdict::Provider:
      return "provider";
    case Verdict::Further:
      return "further";
    case Verdict::None:
      break;
  }
  return "none";
}

const char* SendOutcomeName(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::Sent:
      return "sent";
    case SendOutcome::AlreadySent:
      return "already_sent";
    case SendOutcome::Off:
      return "off";
    case SendOutcome::Failed:
      return "failed";
    case SendOutcome::NotNeeded:
      break;
  }
  return "not_needed";
}

// A number outside 0..3, such as -1 or 7, reads as None rather than becoming an enumerator with no
// name.
Verdict VerdictFromInt(int64_t value) {
  return value >= 0 && value <= 3 ? static_cast<Verdict>(value) : Verdict::None;
}

SendOutcome SendOutcomeFromInt(int64_t value) {
  return value >= 0 && value <= 4 ? static_cast<SendOutcome>(value) : SendOutcome::NotNeeded;
}

TraceSummary Summarise(const std::vector<HopRecord>& hops) {
  TraceSummary summary;
  if (hops.empty()) return summary;
  summary.HasHops = true;
  // With five hops the target figures come from the fifth, and the middle loss from the third and
  // fourth; with three hops or fewer the loop never runs and WorstMiddleLoss stays 0.
  summary.TargetLoss = hops.back().Loss;
  summary.TargetAvg = hops.back().Avg;
  // The middle hops are judged by the higher threshold: neither the user's own
  // equipment (first) nor the provider's door (second) nor the target (last).
  for (size_t i = 2; i + 1 < hops.size(); ++i)
    summary.WorstMiddleLoss = std::max(summary.WorstMiddleLoss, hops[i].Loss);
  return summary;
}

}  // namespace History
