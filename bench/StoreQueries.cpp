// The support pages' queries timed straight on a store: the incident list with and
// without each filter, the search of reports by a player's address or network, one
// incident's page. Meant for a store filled by `report_tool dataset` (its providers are
// 5.(10+p).0.0/16, its players 5.(10+p).x.y, its targets game.test and three more).
//   storequeries --database postgresql://... | --data DIR [--runs N]
// Prints, per query, the rows it returned and the median and the longest of N runs.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "server/store/Store.h"

namespace {

struct Query {
  std::string Name;
  std::function<size_t()> Run;  // returns the rows it got
};

void Time(const Query& query, int runs) {
  std::vector<double> ms;
  size_t rows = 0;
  for (int i = 0; i < runs; ++i) {
    const auto began = std::chrono::steady_clock::now();
    rows = query.Run();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-46s rows %5zu  median %9.2f ms  max %9.2f ms\n", query.Name.c_str(), rows,
              ms[ms.size() / 2], ms.back());
  std::fflush(stdout);  // a slow query further down must not hide the figures so far
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"storequeries: the support pages' queries timed on a filled store"};
  std::string database, data;
  int runs = 7;
  app.add_option("--database", database, "postgresql://... of a shared database");
  app.add_option("--data", data, "the server's data folder (SQLite)");
  app.add_option("--runs", runs, "runs of each query (default 7)")->check(CLI::Range(1, 1000));
  CLI11_PARSE(app, argc, argv);
  if (database.empty() == data.empty()) {
    std::fprintf(stderr, "storequeries: give exactly one of --database and --data\n");
    return 2;
  }
  std::string error;
  std::unique_ptr<Server::IStore> store = Server::MakeStore(database, data, error);
  if (!store || !store->Open(error)) {
    std::fprintf(stderr, "storequeries: cannot open the store: %s\n", error.c_str());
    return 1;
  }
  const std::time_t now = std::time(nullptr);

  // An incident from the middle of the list, and the same incident's players, for the
  // lookups that start from one.
  Server::IncidentFilter all;
  all.Limit = 100;
  const std::vector<Server::IncidentSummary> newest = store->ListIncidents(all);
  if (newest.empty()) {
    std::fprintf(stderr, "storequeries: the store holds no incidents\n");
    return 1;
  }
  Server::IncidentFilter older = all;
  older.BeforeId = newest.back().Id;
  std::vector<Server::IncidentSummary> page2 = store->ListIncidents(older);
  const Server::IncidentSummary incident = page2.empty() ? newest.front() : page2.front();
  Server::ReportFilter ofIncident;
  ofIncident.IncidentId = incident.Id;
  ofIncident.Limit = 1;
  const std::vector<Server::StoredReport> one = store->ListReports(ofIncident);
  const std::string player = one.empty() ? "5.10.0.1" : one.front().Row.RemoteAddr;
  std::printf("storequeries: newest incident %lld, probing incident %lld (%lld reports), "
              "player %s\n",
              static_cast<long long>(newest.front().Id), static_cast<long long>(incident.Id),
              static_cast<long long>(incident.Reports), player.c_str());
  std::fflush(stdout);

  auto incidents = [&store](Server::IncidentFilter f) {
    return [&store, f] { return store->ListIncidents(f).size(); };
  };
  auto reports = [&store](Server::ReportFilter f) {
    return [&store, f] { return store->ListReports(f).size(); };
  };
  Server::IncidentFilter byTarget = all, byNetwork = all, byHop = all, byAddress = all,
                         byTime = all, open = all, paged = all;
  byTarget.Target = "login.game.test";
  byNetwork.Network = "5.12.0.0/16";
  byHop.Network = "31.13.0.0/16";
  byAddress.Address = player;
  byTime.From = now - 7 * 86400;
  byTime.To = now - 6 * 86400;
  open.OpenOnly = true;
  open.Now = now;
  paged.BeforeId = incident.Id;
  Server::ReportFilter reportsOfPlayer, reportsOfBlock, reportsOfWideBlock, reportsOfIncident;
  reportsOfPlayer.AddressOrNetwork = player;
  reportsOfBlock.AddressOrNetwork = player.substr(0, player.rfind('.')) + ".0/24";
  reportsOfWideBlock.AddressOrNetwork = "5.12.0.0/16";
  reportsOfIncident.IncidentId = incident.Id;

  const std::vector<Query> queries = {
      {"incidents: newest 100", incidents(all)},
      {"incidents: a page further back", incidents(paged)},
      {"incidents: target", incidents(byTarget)},
      {"incidents: players' network /16", incidents(byNetwork)},
      {"incidents: hop network /16", incidents(byHop)},
      {"incidents: a player's address", incidents(byAddress)},
      {"incidents: one day a week ago", incidents(byTime)},
      {"incidents: open now", incidents(open)},
      {"incident: summary", [&] { return store->GetIncident(incident.Id) ? size_t{1} : 0; }},
      {"incident: timeline per 5 minutes",
       [&] { return store->IncidentTimeline(incident.Id, 300).size(); }},
      {"incident: its newest 100 reports", reports(reportsOfIncident)},
      {"search: reports of an address", reports(reportsOfPlayer)},
      {"search: reports of a /24", reports(reportsOfBlock)},
      {"search: reports of a /16", reports(reportsOfWideBlock)},
      {"hops: failing hops with their networks",
       [&] { return store->ListHopNetworks(now, "", "").size(); }},
      {"hops: one hop network and target",
       [&] { return store->ListHopNetworks(now, incident.HopNetwork, incident.Target).size(); }},
      {"providers: the last day", [&] { return store->ListProviders(now).size(); }},
      {"caller: open incidents of his network",
       [&] {
         Server::IncidentFilter f = open;
         f.Network = player;
         return store->ListIncidents(f).size();
       }},
      {"incident: notes", [&] { return store->IncidentNotes(incident.Id).size(); }},
  };
  for (const Query& q : queries) Time(q, runs);
  return 0;
}
