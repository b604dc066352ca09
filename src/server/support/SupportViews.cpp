/*
 * Request handlers for the staff listener turn store reads and writes into a Reply holding a
 * status, a content type, a body and a redirect target. Read handlers gather everything a page
 * needs from ISupportStore and pass it to Pages. Some of them render the same data as compact JSON
 * when the API form is asked for. Write handlers (state change, note) answer with a 303 back to
 * the incident page, so a reload does not repeat the post. An unknown id gives 404 with the
 * not-found page.
 */
#include "server/support/SupportViews.h"

#include <nlohmann/json.hpp>

#include "server/store/Cidr.h"
#include "server/store/NoticeRules.h"
#include "server/support/PageParts.h"

namespace Server::Views {

namespace {

Reply NotFound(const Pages::Viewer& viewer) { return {404, "text/html; charset=utf-8", Pages::NotFoundPage(viewer), ""}; }

Reply Html(std::string body) { return {200, "text/html; charset=utf-8", std::move(body), ""}; }

// The fourth field of Reply carries the Location target; the body is left empty.
Reply SeeOther(const std::string& to) { return {303, "text/plain; charset=utf-8", "", to}; }

// The failing hop's view of the incident's hop network and target, when open.
std::optional<HopNetworkView> HopOf(ISupportStore& store, const IncidentSummary& s,
                                    std::time_t now) {
  // Without a hop network the incident has no hop view and the store is not queried.
  if (s.HopNetwork.empty()) return std::nullopt;
  std::vector<HopNetworkView> hops = store.ListHopNetworks(now, s.HopNetwork, s.Target);
  if (hops.empty()) return std::nullopt;
  // Only the first view the store returns for this hop network and target is kept.
  return std::move(hops.front());
}

std::string Dump(const nlohmann::json& value) {
  // Compact output; replace substitutes invalid UTF-8 from player text instead of letting dump
  // throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Reply IncidentPage(ISupportStore& store, const Pages::Viewer& viewer, int64_t id,
                   int64_t beforeReport, std::time_t now) {
  const std::optional<IncidentSummary> incident = store.GetIncident(id);
  if (!incident) return NotFound(viewer);
  Pages::IncidentView view;
  view.Incident = *incident;
  ReportFilter filter;
  filter.IncidentId = id;
  // Reports come a page at a time: at most kIncidentReports, before the given report id, with 0 as
  // the starting point. The timeline uses 300-second buckets.
  filter.Limit = kIncidentReports;
  filter.BeforeId = beforeReport;
  view.Reports = store.ListReports(filter);
  view.Timeline = store.IncidentTimeline(id, 300);
  view.Notes = store.IncidentNotes(id);
  view.Hop = HopOf(store, *incident, now);
  // The route shown is the first report whose loss reaches the target, when there is one.
  for (const StoredReport& r : view.Reports)
    if (!r.Row.LossStopsAtHop) view.FirstReport = r;
  // The loop above overwrites on every match, so it keeps the last report in the listed order
  // whose loss reaches the target. When the page has none, the incident's recorded first report is
  // fetched, provided its id is non-zero.
  if (!view.FirstReport && incident->FirstReportId)
    view.FirstReport = store.GetReport(incident->FirstReportId);
  return Html(Pages::IncidentPage(viewer, view, kIncidentReports, now));
}

Reply ChangeState(ISupportStore& store, const Pages::Viewer& viewer, int64_t id,
                  const std::string& state, std::time_t now) {
  const std::optional<IncidentState> to = IncidentStateFromName(state);
  // An unrecognised state name is answered with 400, not 404, though the body is the same
  // not-found page.
  if (!to) return {400, "text/html; charset=utf-8", Pages::NotFoundPage(viewer), ""};
  // A false return from the store is treated as the incident not existing.
  if (!store.SetIncidentState(id, *to, viewer.User, now)) return NotFound(viewer);
  return SeeOther("/incidents/" + std::to_string(id));
}

Reply AddNote(ISupportStore& store, const Pages::Viewer& viewer, int64_t id,
              const std::string& text, std::time_t now) {
  // The note is cut to its first 4000 bytes and then stripped of trailing spaces, CR and LF;
  // leading whitespace is kept.
  std::string note = text.substr(0, 4000);
  while (!note.empty() && (note.back() == ' ' || note.back() == '\n' || note.back() == '\r'))
    note.pop_back();
  // A blank note is silently dropped with the same redirect as a stored one.
  if (note.empty()) return SeeOther("/incidents/" + std::to_string(id));
  if (!store.AddIncidentNote(id, viewer.User, note, now)) return NotFound(viewer);
  return SeeOther("/incidents/" + std::to_string(id));
}

Reply Export(ISupportStore& store, const Pages::Viewer& viewer, int64_t id, bool plainText,
             std::time_t now) {
  const std::optional<IncidentSummary> incident = store.GetIncident(id);
  if (!incident) return NotFound(viewer);
  Pages::ExportData data;
  data.Incident = *incident;
  ReportFilter filter;
  filter.IncidentId = id;
  // The export draws on at most 1000 of the incident's reports.
  filter.Limit = 1000;
  data.Reports = store.ListReports(filter);
  data.Hop = HopOf(store, *incident, now);
  if (plainText) return {200, "text/plain; charset=utf-8", Pages::ExportText(data), ""};
  return Html(Pages::ExportHtml(viewer, data));
}

Reply Hops(ISupportStore& store, const Pages::Viewer& viewer, const std::string& hopNetwork,
           const std::string& target, bool api, std::time_t now) {
  const std::vector<HopNetworkView> hops = store.ListHopNetworks(now, hopNetwork, target);
  // The same store result feeds both forms; the JSON nests each hop's incidents with their state
  // name.
  if (!api) return Html(Pages::HopsPage(viewer, hops, now));
  nlohmann::json list = nlohmann::json::array();
  for (const HopNetworkView& h : hops) {
    nlohmann::json incidents = nlohmann::json::array();
    for (const IncidentSummary& s : h.Incidents)
      incidents.push_back({{"id", s.Id},
                           {"source_network", s.SourceNetwork},
                           {"players", s.Players},
                           {"reports", s.Reports},
                           {"reach_reports", s.ReachReports},
                           {"state", IncidentStateName(s.State)}});
    list.push_back({{"hop_network", h.HopNetwork},
                    {"hop_address", h.HopAddress},
                    {"target", h.Target},
                    {"networks", h.Networks},
                    {"players", h.Players},
                    {"reports", h.Reports},
                    {"incidents", incidents}});
  }
  return {200, "application/json", Dump({{"hops", list}}), ""};
}

Reply Providers(ISupportStore& store, const Pages::Viewer& viewer, bool api, std::time_t now) {
  const std::vector<ProviderView> providers = store.ListProviders(now);
  if (!api) return Html(Pages::ProvidersPage(viewer, providers, now));
  nlohmann::json list = nlohmann::json::array();
  for (const ProviderView& p : providers)
    list.push_back({{"source_network", p.SourceNetwork},
                    {"open_incidents", p.OpenIncidents},
                    {"incidents", p.Incidents},
                    {"players", p.Players},
                    {"reports", p.Reports}});
  // The API wraps the list in an object under "providers", just as Hops uses "hops".
  return {200, "application/json", Dump({{"providers", list}}), ""};
}

Reply CallerSearch(ISupportStore& store, const Pages::Viewer& viewer, const std::string& query,
                   std::time_t now) {
  Pages::CallerView view;
  view.Query = query;
  const std::string q = query;
  if (!q.empty()) {
    // Whether the query is a single address is judged only by the absence of a slash; this decides
    // whether the /24 fallback applies.
    const bool address = q.find('/') == std::string::npos;
    // ParseCidr has to accept both a bare address and a network; anything it rejects gets a 400
    // with the search page showing the error.
    if (!ParseCidr(q)) {
      view.Error =
          "Это не адрес и не сеть. Введите адрес игрока (например, 5.6.7.8) или сеть "
          "(например, 5.6.0.0/16).";
      return {400, "text/html; charset=utf-8", Pages::SearchPage(viewer, view, now), ""};
    }
    // The open incidents of the players' networks that hold the address; when none of
    // them does, those of its /24.
    IncidentFilter filter;
    filter.Network = q;
    filter.OpenOnly = true;
    filter.Now = now;
    filter.Limit = 50;
    view.Networks = q;
    view.Incidents = store.ListIncidents(filter);
    // An incident is kept only when its players' network range overlaps the queried range. For
    // example, an address inside a /16 players' network is kept. An incident that matched only
    // through its hop network, or whose range cannot be parsed, is dropped.
    std::erase_if(view.Incidents, [&](const IncidentSummary& s) {
      // The list's filter also matches hop networks; only the players' networks count here.
      const std::optional<IPv4Range> mine = IPv4RangeOf(q), theirs = IPv4RangeOf(s.SourceNetwork);
      return !mine || !theirs || theirs->First > mine->Last || theirs->Last < mine->First;
    });
    // Only for a bare address with no overlapping incident: the open incidents of its /24 are
    // listed instead, as the store returns them, and the heading names that /24.
    if (view.Incidents.empty() && address && !Slash24(q).empty()) {
      filter.Network = Slash24(q);
      view.Networks = filter.Network;
      view.Incidents = store.ListIncidents(filter);
    }
    // Reports are searched by the query itself, up to 200, whichever incident list was shown. An
    // empty query skips all lookups and renders the blank search page.
    ReportFilter reports;
    reports.AddressOrNetwork = q;
    reports.Limit = 200;
    view.Reports = store.ListReports(reports);
  }
  return Html(Pages::SearchPage(viewer, view, now));
}

}  // namespace Server::Views
