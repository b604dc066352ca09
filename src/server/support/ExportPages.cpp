// The export of an incident for the provider's engineers, as plain text and as a page:
// nothing in it names a player (counts and networks only; sample reports with the
// players' addresses and machine names hidden).
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/Text.h"
#include "console/ConsoleMarkup.h"
#include "server/store/Reporter.h"
#include "server/support/PageParts.h"

namespace Server::Pages {

namespace {

// One row of the common route: the hop number, the address most reports show at it, the median of
// that address's losses, the distinct players who saw loss there, and how many hop entries were
// counted.
struct RouteHop {
  int Count = 0;
  std::string Address;
  double MedianLoss = 0;
  int64_t PlayersWithLoss = 0;
  int64_t Seen = 0;  // reports that show this address at this hop
};

// Per hop number: the address most reports show there, the median of its losses and
// how many players saw loss at it.
std::vector<RouteHop> CommonRoute(const std::vector<StoredReport>& reports) {
  // Per hop number and address: the loss of every matching hop entry, and the senders that
  // reported loss above zero; a set, so one player with many reports counts once.
  struct Seen {
    std::vector<double> Losses;
    std::set<std::string> Players;
  };
  // std::map keeps hop numbers ascending, so the route below comes out in hop order without a
  // sort.
  std::map<int, std::map<std::string, Seen>> at;
  for (const StoredReport& r : reports) {
    // Parsing with exceptions off turns malformed HopsJson into a discarded value; it is not an
    // array, so the report is skipped instead of aborting the export.
    const nlohmann::json hops = nlohmann::json::parse(r.Row.HopsJson, nullptr, false);
    if (!hops.is_array()) continue;
    for (const auto& hop : hops) {
      if (!hop.is_object()) continue;
      // A hop without "count" or "host" is grouped under hop 0 or under an empty address rather
      // than dropped.
      Seen& seen = at[hop.value("count", 0)][hop.value("host", std::string())];
      const double loss = hop.value("loss", 0.0);
      seen.Losses.push_back(loss);
      // Players are told apart by RemoteAddr, the address the report came from.
      if (loss > 0) seen.Players.insert(r.Row.RemoteAddr);
    }
  }
  std::vector<RouteHop> route;
  for (auto& [count, addresses] : at) {
    // The address with the most entries wins; on a tie max_element keeps the first, which is the
    // smallest address in map order.
    auto best = std::max_element(addresses.begin(), addresses.end(), [](const auto& a, const auto& b) {
      return a.second.Losses.size() < b.second.Losses.size();
    });
    // Never empty: every map entry was created by a push_back above.
    std::vector<double>& losses = best->second.Losses;
    std::sort(losses.begin(), losses.end());
    const size_t n = losses.size();
    RouteHop hop;
    hop.Count = count;
    hop.Address = best->first;
    // Odd count takes the middle value, even count averages the two middles: losses {0, 10, 50}
    // give 10, and {0, 10, 20, 50} give (10 + 20) / 2 = 15.
    hop.MedianLoss = n % 2 ? losses[n / 2] : (losses[n / 2 - 1] + losses[n / 2]) / 2;
    hop.PlayersWithLoss = static_cast<int64_t>(best->second.Players.size());
    hop.Seen = static_cast<int64_t>(n);
    route.push_back(hop);
  }
  return route;
}

// Drops console markup by parsing each line into styled runs and joining their text; every line,
// the last included, ends with a newline.
std::string PlainText(const std::string& text) {
  std::string plain;
  for (const std::string& line : Base::SplitLines(text)) {
    for (const Console::StyledRun& run : Console::ParseMarkupLine(line)) plain += run.Text;
    plain += '\n';
  }
  return plain;
}

// Up to three reports, those whose loss reaches the target first, spread over the span.
std::vector<const StoredReport*> Samples(const std::vector<StoredReport>& reports) {
  // Reports whose loss reaches the target (LossStopsAtHop false) go to `reaching`, the rest to
  // `all`. The insert then puts the reaching ones in front, keeping input order within each group.
  std::vector<const StoredReport*> reaching, all;
  for (const StoredReport& r : reports) (r.Row.LossStopsAtHop ? all : reaching).push_back(&r);
  all.insert(all.begin(), reaching.begin(), reaching.end());
  if (all.size() <= 3) return all;
  // With three or more reaching reports, the samples come only from them; otherwise they come from
  // the whole list. Example: 5 reaching of 9 gives n = 5, indices 0, 2, 4; 2 reaching of 9 gives n
  // = 9, indices 0, 4, 8.
  const size_t n = reaching.size() >= 3 ? reaching.size() : all.size();
  return {all[0], all[n / 2], all[n - 1]};
}

// The report's text without markup, with the public address, the sender address and the source
// name handed to HideReporter.
std::string HiddenText(const StoredReport& r) {
  return HideReporter(PlainText(r.Row.Text), {r.Row.PublicIP, r.Row.RemoteAddr}, r.Row.SourceName);
}

// One decimal and a percent sign: 12.345 becomes "12.3%".
std::string Loss(double loss) { return Base::Format("%.1f%%", loss); }

// The player networks behind the same hop, with their player counts. The incident's own network is
// added first when absent, so the list always names at least that network.
std::vector<std::pair<std::string, int64_t>> Networks(const ExportData& d) {
  std::vector<std::pair<std::string, int64_t>> networks;
  if (d.Hop) {
    for (const IncidentSummary& s : d.Hop->Incidents)
      networks.emplace_back(s.SourceNetwork, s.Players);
  }
  if (std::none_of(networks.begin(), networks.end(),
                   [&](const auto& n) { return n.first == d.Incident.SourceNetwork; }))
    networks.insert(networks.begin(), {d.Incident.SourceNetwork, d.Incident.Players});
  return networks;
}

}  // namespace

// Text built in a fixed order: header, hop, UTC span, reach, networks, the common route over
// d.Reports, then up to three samples. CommonRoute and Samples are recomputed here and in
// ExportHtml.
std::string ExportText(const ExportData& d) {
  const IncidentSummary& s = d.Incident;
  std::string t = "Инцидент #" + N(s.Id) + ": потери на пути к " + s.Target + "\n";
  t += "Узел, с которого начинаются потери: " + (s.HopAddress.empty() ? "не определён" : s.HopAddress) +
       (s.HopNetwork.empty() ? "" : " (сеть " + s.HopNetwork + ")") + "\n";
  t += "Время: с " + UtcText(s.OpenedAt) + " по " + UtcText(s.LastSeen) + " UTC\n";
  t += "Отчётов: " + N(s.Reports) + ", " + ReachWords(s) + "\n\n";
  t += "Сети игроков с этой проблемой (число игроков):\n";
  for (const auto& [network, players] : Networks(d)) t += "  " + network + " — " + N(players) + "\n";
  t += "\nМаршрут, как его видит большинство игроков (по " + N(static_cast<int64_t>(d.Reports.size())) +
       " отчётам):\n";
  t += Base::Format("  %-4s %-40s %10s %18s\n", "№", "Адрес", "Потери", "Игроков с потерями");
  for (const RouteHop& h : CommonRoute(d.Reports))
    t += Base::Format("  %-4d %-40s %10s %18lld\n", h.Count, h.Address.c_str(),
                      Loss(h.MedianLoss).c_str(), static_cast<long long>(h.PlayersWithLoss));
  t += "  (потери — медиана по отчётам)\n";
  // Samples are numbered from 1.
  int k = 0;
  for (const StoredReport* r : Samples(d.Reports))
    t += "\nПример отчёта " + N(++k) + " (получен " + UtcText(r->Row.ReceivedAt) +
         " UTC, адрес и имя игрока скрыты):\n" + HiddenText(*r);
  return t;
}

// The same content as ExportText as a page. Every value from the data goes through E, including
// the sample text inside <pre>, because it is raw report output.
std::string ExportHtml(const Viewer& viewer, const ExportData& d) {
  const IncidentSummary& s = d.Incident;
  std::string body =
      "<p class=\"actions\"><a href=\"/incidents/" + N(s.Id) +
      "/export.txt\">Скачать текстом</a><a href=\"/incidents/" + N(s.Id) +
      "\">← к инциденту</a></p><dl class=\"facts\"><dt>Объект</dt><dd>" + E(s.Target) +
      "</dd><dt>Узел, где начинаются потери</dt><dd>" +
      E(s.HopAddress.empty() ? "не определён" : s.HopAddress) +
      (s.HopNetwork.empty() ? "" : " (сеть " + E(s.HopNetwork) + ")") +
      "</dd><dt>Время (UTC)</dt><dd>с " + UtcText(s.OpenedAt) + " по " + UtcText(s.LastSeen) +
      "</dd><dt>Отчётов</dt><dd>" + N(s.Reports) + ", " + ReachWords(s) + "</dd></dl>";
  body += "<h2>Сети игроков с этой проблемой</h2><table class=\"list\" id=\"networks\"><thead><tr>"
          "<th>Сеть игроков</th><th>Игроков</th></tr></thead><tbody>";
  for (const auto& [network, players] : Networks(d))
    body += "<tr><td>" + E(network) + "</td><td class=\"num\">" + N(players) + "</td></tr>";
  body += "</tbody></table><h2>Маршрут, как его видит большинство игроков</h2>"
          "<table class=\"list\" id=\"common-route\"><thead><tr><th>№</th><th>Адрес</th>"
          "<th>Потери (медиана)</th><th>Игроков с потерями здесь</th></tr></thead><tbody>";
  for (const RouteHop& h : CommonRoute(d.Reports))
    body += "<tr><td class=\"num\">" + N(h.Count) + "</td><td>" + E(h.Address) +
            "</td><td class=\"num\">" + Loss(h.MedianLoss) + "</td><td class=\"num\">" +
            N(h.PlayersWithLoss) + "</td></tr>";
  body += "</tbody></table><h2>Примеры отчётов (адрес и имя игрока скрыты)</h2>";
  for (const StoredReport* r : Samples(d.Reports))
    body += "<p>Получен " + UtcText(r->Row.ReceivedAt) + " UTC</p><pre class=\"raw sample\">" +
            E(HiddenText(*r)) + "</pre>";
  return Page(viewer, "Выгрузка для провайдера: инцидент " + N(s.Id), body);
}

// The form always shows the query again. An error replaces all results, and an empty query shows
// the form alone. Otherwise the page shows the open incidents of the caller's networks and the
// address's own reports.
std::string SearchPage(const Viewer& viewer, const CallerView& v, std::time_t now) {
  std::string body =
      "<form class=\"filters\" method=\"get\" action=\"/search\"><label>Адрес или сеть "
      "игрока<input name=\"q\" value=\"" +
      E(v.Query) +
      "\" placeholder=\"5.6.7.8 или 5.6.0.0/16\"></label>"
      "<button type=\"submit\">Найти</button></form>";
  if (!v.Error.empty()) return Page(viewer, "Поиск игрока", body + "<p class=\"message\" id=\"search-error\">" + E(v.Error) + "</p>");
  if (v.Query.empty()) return Page(viewer, "Поиск игрока", body);
  body += "<h2>Открытые инциденты сети " + E(v.Networks) + "</h2>" +
          (v.Incidents.empty() ? "<p class=\"empty\" id=\"no-incidents\">Открытых инцидентов в "
                                 "этой сети нет.</p>"
                               : IncidentTable(v.Incidents, now, "caller-incidents"));
  body += "<h2>Отчёты этого адреса</h2><p class=\"actions\"><a href=\"/search.csv?q=" +
          E(EncodeURLElement(v.Query)) + "\">Скачать CSV</a></p>" +
          "<div id=\"caller-reports\">" +
          (v.Reports.empty() ? "<p class=\"empty\">Сам этот адрес отчётов не присылал.</p>"
                             : ReportTable(v.Reports, true)) +
          "</div>";
  return Page(viewer, "Поиск игрока", body);
}

}  // namespace Server::Pages
