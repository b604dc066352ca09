#pragma once
// What a notice to the support team is made of: plain values the store keeps in its
// outbox and the channels compose their texts from.
#include <cstdint>
#include <ctime>
#include <string>

namespace Server {

enum class NoticeKind {
  Opened,     // the incident's first report
  Milestone,  // its distinct players reached 10, 100, 1000, ...
  Summary,    // the hourly cap of the channel was reached: one notice for what was held back
  Closed,     // the incident ended: no report for 30 minutes, or resolved by the team
};

// What a notice says. Every text here came from outside (a player's report) and is
// treated as plain text by the composers.
struct NoticeContent {
  NoticeKind Kind = NoticeKind::Opened;
  int64_t IncidentId = 0;
  std::string Target;         // the report's target
  std::string SourceNetwork;  // the players' provider network, e.g. "198.51.100.0/24"
  std::string HopAddress;     // the hop where the loss starts; empty when unknown
  std::string HopNetwork;     // its /24
  bool LossStopsAtHop = false;  // the hop only rate-limits its answers (not a real loss)
  int64_t Players = 0;        // distinct players so far
  int64_t Reports = 0;        // reports so far
  std::time_t FirstSeen = 0;  // UTC
  std::time_t LastSeen = 0;   // UTC
  int64_t ReachReports = 0;   // reports whose loss reaches the target
  std::string FirstReportText;  // the first report's text as posted (console markup)
  // Of the quoted report: its sender, the public address and the source name it names,
  // hidden in the notice's quote.
  std::string FirstReportSender;
  std::string FirstReportPublicIP;
  std::string FirstReportSourceName;
  bool Resolved = false;      // Closed: the team marked it resolved
  std::string Assignee;       // who took it, when somebody did
  int64_t HeldBack = 0;       // Summary: how many notices the cap held back this hour
  std::string DashboardUrl;   // optional link to the incident; empty when not configured
};

}  // namespace Server
