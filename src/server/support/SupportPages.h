#pragma once
// The support team's pages, JSON and CSV, drawn from what the store returns. Every text
// that came from a player is escaped; a report's console colours go through the
// console's own markup reader and come out as fixed classes of the style sheet.
#include <ctime>
#include <string>
#include <vector>

#include "server/store/Store.h"

namespace Server::Pages {

// Who is looking, for the page's head: his name and the logout form's CSRF token.
struct Viewer {
  std::string User;
  std::string Csrf;
};

std::string StyleSheet();
// The login page; `message` is shown above the form (empty: none).
std::string LoginPage(const std::string& message, const std::string& loginCsrf);

// The list filters as the form sends them (times "YYYY-MM-DD HH:MM", UTC).
struct ListQuery {
  std::string Target, Network, Address, From, To;
  bool OpenOnly = false;  // only incidents still open (a report in the last 30 minutes)
  int64_t Before = 0;
};
// The list refreshes itself every minute (a meta refresh: no script) and says when.
std::string IncidentListPage(const Viewer& viewer, const ListQuery& query,
                             const std::vector<IncidentSummary>& incidents, int limit,
                             std::time_t now);

// What the incident page shows.
struct IncidentView {
  IncidentSummary Incident;
  std::vector<TimelineBucket> Timeline;
  std::optional<StoredReport> FirstReport;  // the first whose loss reaches the target
  std::vector<StoredReport> Reports;
  std::vector<IncidentNote> Notes;
  // The failing hop's view when players of other networks lose packets there too.
  std::optional<HopNetworkView> Hop;
};
std::string IncidentPage(const Viewer& viewer, const IncidentView& view, int pageSize,
                         std::time_t now);
std::string HopsPage(const Viewer& viewer, const std::vector<HopNetworkView>& hops,
                     std::time_t now);
std::string ProvidersPage(const Viewer& viewer, const std::vector<ProviderView>& providers,
                          std::time_t now);

// The export for the provider's engineers: the route as most players see it, the time
// span, the networks affected (counts only), three sample reports with the players'
// addresses hidden.
struct ExportData {
  IncidentSummary Incident;
  std::vector<StoredReport> Reports;  // newest first
  std::optional<HopNetworkView> Hop;
};
std::string ExportText(const ExportData& data);
std::string ExportHtml(const Viewer& viewer, const ExportData& data);

// The caller search: an address or a network; the open incidents of the networks that
// hold it, then its reports.
struct CallerView {
  std::string Query;
  std::string Error;  // the input is neither an address nor a network
  std::string Networks;  // the networks looked at, for the heading
  std::vector<IncidentSummary> Incidents;
  std::vector<StoredReport> Reports;
};
std::string SearchPage(const Viewer& viewer, const CallerView& view, std::time_t now);

std::string ReportPage(const Viewer& viewer, const StoredReport& report);

std::string OutboxPage(const Viewer& viewer, const std::string& state,
                       const std::vector<OutboxEntry>& entries);
std::string NotFoundPage(const Viewer& viewer);

// A report's text as lines of console-coloured HTML, through the console's reader.
std::string ConsoleHtml(const std::string& text);
// The SVG chart of reports (bars) and distinct players (line) per bucket.
std::string TimelineSvg(const std::vector<TimelineBucket>& timeline, int bucketSeconds);

// CSV (UTF-8 with a byte order mark, CR LF) of the lists.
std::string IncidentsCsv(const std::vector<IncidentSummary>& incidents, std::time_t now);
std::string ReportsCsv(const std::vector<StoredReport>& reports);
std::string OutboxCsv(const std::vector<OutboxEntry>& entries);

// JSON of the API.
std::string IncidentsJson(const std::vector<IncidentSummary>& incidents);
std::string IncidentJson(const IncidentSummary& incident,
                         const std::vector<TimelineBucket>& timeline, int64_t reportsListed,
                         const std::vector<IncidentNote>& notes = {});
std::string ReportsJson(const std::vector<StoredReport>& reports);
std::string ReportJson(const StoredReport& report);
std::string OutboxJson(const std::vector<OutboxEntry>& entries);

// "YYYY-MM-DD HH:MM:SS" in UTC; "—" for 0.
std::string UtcText(std::time_t t);
// A form's "YYYY-MM-DDTHH:MM[:SS]" or "YYYY-MM-DD HH:MM[:SS]" or "YYYY-MM-DD" in UTC;
// 0 when empty or malformed.
std::time_t ParseUtc(const std::string& text);

}  // namespace Server::Pages
