// The incident pages: the list, one incident with the team's forms and notes, the
// failing hops across providers, and the players' networks.
#include <nlohmann/json.hpp>

#include "server/support/PageParts.h"

namespace Server::Pages {

namespace {

// The value is escaped but the name is inserted as given; the callers here pass only the literal
// "csrf".
std::string Hidden(const std::string& name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + name + "\" value=\"" + E(value) + "\">";
}

// The forms that change the incident: each posts the session's CSRF token.
std::string WorkflowForms(const Viewer& viewer, const IncidentSummary& s) {
  // One option for each of the three states; the incident's current state is preselected. The
  // option value is the state's name, and its label is its words.
  std::string states;
  for (IncidentState state : {IncidentState::New, IncidentState::InWork, IncidentState::Resolved})
    states += std::string("<option value=\"") + IncidentStateName(state) + "\"" +
              (state == s.State ? " selected" : "") + ">" + IncidentStateWords(state) +
              "</option>";
  // Both forms post under the incident's own path, to /state and /notes.
  const std::string base = "/incidents/" + N(s.Id);
  return "<div class=\"workflow\"><form method=\"post\" action=\"" + base +
         "/state\" id=\"state-form\">" + Hidden("csrf", viewer.Csrf) +
         "<label>Состояние <select name=\"state\">" + states +
         "</select></label> <button type=\"submit\">Сохранить</button>"
         " <small>«в работе» записывает инцидент на вас</small></form>"
         "<form method=\"post\" action=\"" + base + "/notes\" id=\"note-form\">" +
         Hidden("csrf", viewer.Csrf) +
         "<label>Заметка<textarea name=\"text\" rows=\"2\" maxlength=\"4000\" required>"
         "</textarea></label> <button type=\"submit\">Добавить заметку</button></form></div>";
}

// A note that carries a State is a state change and shows the new state in bold. Any other note
// shows its escaped text.
std::string NotesList(const std::vector<IncidentNote>& notes) {
  if (notes.empty()) return "<p class=\"empty\">Заметок нет.</p>";
  std::string rows;
  for (const IncidentNote& n : notes)
    rows += "<tr><td>" + UtcText(n.At) + "</td><td>" + E(n.Author) + "</td><td>" +
            (n.State ? std::string("состояние: <b>") + IncidentStateWords(*n.State) + "</b>"
                     : "<span class=\"note\">" + E(n.Text) + "</span>") +
            "</td></tr>";
  return "<table class=\"list\" id=\"notes\"><thead><tr><th>Когда (UTC)</th><th>Кто</th>"
         "<th>Что</th></tr></thead><tbody>" +
         rows + "</tbody></table>";
}

// Falls back to the "not read" message when there is no report, the JSON is malformed or not an
// array, or it has no hops.
std::string RouteTable(const std::optional<StoredReport>& report) {
  // A default json is null, so without a report the array check below fails.
  nlohmann::json hops;
  if (report) hops = nlohmann::json::parse(report->Row.HopsJson, nullptr, false);
  if (!hops.is_array() || hops.empty()) return "<p class=\"empty\">Маршрут не прочитан.</p>";
  std::string body =
      "<table id=\"route\"><thead><tr><th>Узел</th><th>Адрес</th><th>Потери, %</th>"
      "<th>Пакетов</th><th></th></tr></thead><tbody>";
  // Only the first problem hop gets class "start" and the label. Later problem hops get "problem",
  // and hops before it get no class.
  bool started = false;
  for (const auto& hop : hops) {
    if (!hop.is_object()) continue;
    // Hops read from the JSON use the same defaults as CommonRoute: missing fields become false, 0
    // or empty.
    const bool problem = hop.value("problem", false);
    const bool start = problem && !started;
    started = started || problem;
    char loss[32];
    std::snprintf(loss, sizeof loss, "%.1f", hop.value("loss", 0.0));
    body += std::string("<tr") + (start ? " class=\"start\"" : problem ? " class=\"problem\"" : "") +
            "><td class=\"num\">" + N(hop.value("count", 0)) + "</td><td>" +
            E(hop.value("host", std::string())) + "</td><td class=\"num\">" + loss +
            "</td><td class=\"num\">" + N(hop.value("snt", 0)) + "</td><td>" +
            (start ? "здесь начинаются потери" : "") + "</td></tr>";
  }
  return body + "</tbody></table>";
}

}  // namespace

// Renders the filter form from the current query, a CSV link carrying the same filters and the
// incident table. A meta refresh reloads the page every 60 seconds.
std::string IncidentListPage(const Viewer& viewer, const ListQuery& q,
                             const std::vector<IncidentSummary>& incidents, int limit,
                             std::time_t now) {
  // A query string of the current filters, each URL-encoded. Where it goes into an href it is
  // HTML-escaped, so & becomes &amp;.
  const std::string filters =
      "target=" + EncodeURLElement(q.Target) + "&network=" + EncodeURLElement(q.Network) +
      "&address=" + EncodeURLElement(q.Address) + "&from=" + EncodeURLElement(q.From) +
      "&to=" + EncodeURLElement(q.To) + (q.OpenOnly ? "&open=1" : "");
  std::string body =
      "<form class=\"filters\" method=\"get\" action=\"/\">"
      "<label>Объект<input name=\"target\" value=\"" +
      E(q.Target) + "\"></label><label>Сеть (CIDR или адрес)<input name=\"network\" value=\"" +
      E(q.Network) + "\"></label><label>Адрес игрока<input name=\"address\" value=\"" +
      E(q.Address) +
      "\"></label><label>С (UTC)<input name=\"from\" placeholder=\"ГГГГ-ММ-ДД ЧЧ:ММ\" value=\"" +
      E(q.From) +
      "\"></label><label>По (UTC)<input name=\"to\" placeholder=\"ГГГГ-ММ-ДД ЧЧ:ММ\" value=\"" +
      E(q.To) +
      "\"></label><label class=\"check\"><span><input type=\"checkbox\" name=\"open\" value=\"1\"" +
      std::string(q.OpenOnly ? " checked" : "") +
      "> только открытые</span></label><button type=\"submit\">Показать</button><a "
      "href=\"/\">Сбросить</a></form>"
      "<p class=\"actions\"><span class=\"refreshed\" id=\"refreshed\">Обновлено: " +
      UtcText(now) +
      " UTC, страница обновляется каждую минуту</span><a href=\"/incidents.csv?" + E(filters) +
      "\">Скачать CSV</a></p>" + IncidentTable(incidents, now);
  // A page filled to the limit may have more rows, so the link passes the last shown incident's Id
  // as `before` with the same filters. With limit 50, 50 rows get the link and 49 do not.
  if (!incidents.empty() && static_cast<int>(incidents.size()) >= limit)
    body += "<p class=\"actions\"><a href=\"/?" + E(filters) + "&amp;before=" +
            N(incidents.back().Id) + "\">Более ранние →</a></p>";
  return Page(viewer, "Инциденты", body, "<meta http-equiv=\"refresh\" content=\"60\">");
}

std::string IncidentPage(const Viewer& viewer, const IncidentView& view, int pageSize,
                         std::time_t now) {
  const IncidentSummary& s = view.Incident;
  // A dash when no hop network is known; otherwise the network with the hop address in brackets.
  std::string hop =
      s.HopNetwork.empty() ? std::string("—") : E(s.HopNetwork) + " (" + E(s.HopAddress) + ")";
  // The cross-network link appears only when the hop is seen from more than one player network. It
  // counts the other networks as Networks − 1, and the other players as the difference clamped at
  // 0. With Hop Players 12 and incident Players 15, it shows 0.
  if (view.Hop && view.Hop->Networks > 1)
    hop += "<br><a href=\"/hops?hop=" + E(EncodeURLElement(s.HopNetwork)) + "&amp;target=" +
           E(EncodeURLElement(s.Target)) +
           "\" id=\"hop-link\">этот узел теряет пакеты и у игроков других сетей: " +
           N(view.Hop->Networks - 1) + " сетей, " +
           N(view.Hop->Players - s.Players > 0 ? view.Hop->Players - s.Players : 0) +
           " игроков</a>";
  // "Ongoing" versus "ended" comes from IsOpen, so a resolved incident reads as ended even while
  // reports keep arriving.
  std::string body =
      "<dl class=\"facts\"><dt>Состояние</dt><dd id=\"state\">" + IncidentStateCell(s, false) + " — " +
      (IsOpen(s, now) ? "идёт" : "закончился") + "</dd>" +
      (s.PreviousId ? "<dt>Повтор</dt><dd><a href=\"/incidents/" + N(s.PreviousId) +
                          "\">повтор инцидента #" + N(s.PreviousId) + "</a></dd>"
                    : "") +
      "<dt>Объект</dt><dd>" + E(s.Target) + "</dd><dt>Сеть игроков</dt><dd>" +
      E(s.SourceNetwork) + "</dd><dt>Сеть узла, где начинаются потери</dt><dd>" + hop +
      "</dd><dt>Потери</dt><dd id=\"reach\">" + ReachWords(s) + "</dd><dt>Игроков</dt><dd>" +
      N(s.Players) + (s.ReachReports ? " (потери до цели у " + N(s.ReachPlayers) + ")" : "") +
      "</dd><dt>Отчётов</dt><dd>" + N(s.Reports) + "</dd><dt>Первый отчёт (UTC)</dt><dd>" +
      UtcText(s.OpenedAt) + "</dd><dt>Последний отчёт (UTC)</dt><dd>" + UtcText(s.LastSeen) +
      "</dd><dt>E-mail</dt><dd>" + StateWords(s.Email) + "</dd><dt>Telegram</dt><dd>" +
      StateWords(s.Telegram) + "</dd></dl>";
  body += "<p class=\"actions\"><a href=\"/incidents/" + N(s.Id) +
          "/export\" id=\"export-link\">Выгрузка для провайдера</a><a href=\"/incidents/" +
          N(s.Id) + "/export.txt\">то же текстом</a></p>";
  // The forms post the viewer's CSRF token; the notes list follows them.
  body += "<h2>Работа с инцидентом</h2>" + WorkflowForms(viewer, s) + NotesList(view.Notes);
  body += "<h2>Отчёты и игроки за каждые 5 минут (UTC)</h2>" + TimelineSvg(view.Timeline, 300);
  body += "<h2>Маршрут первого отчёта с потерями до цели</h2>" + RouteTable(view.FirstReport);
  body += "<h2>Отчёты</h2><p class=\"actions\"><a href=\"/incidents/" + N(s.Id) +
          "/reports.csv\">Скачать CSV (все отчёты)</a></p>" + ReportTable(view.Reports, false);
  // The same rule as the list page: a full page of pageSize reports offers older ones, starting
  // before the last shown report's Id.
  if (static_cast<int>(view.Reports.size()) >= pageSize)
    body += "<p class=\"actions\"><a href=\"/incidents/" + N(s.Id) + "?before=" +
            N(view.Reports.back().Id) + "\">Более ранние отчёты →</a></p>";
  return Page(viewer, "Инцидент " + N(s.Id), body);
}

// One row per hop network. Each row lists its incidents, with the player networks, players and
// reports behind that hop.
std::string HopsPage(const Viewer& viewer, const std::vector<HopNetworkView>& hops,
                     std::time_t now) {
  std::string body =
      "<p>Сети узлов, на которых начинаются потери, с открытыми инцидентами всех сетей "
      "игроков за ними. Узел, за которым несколько сетей игроков, — вероятно, сбой выше всех "
      "провайдеров.</p>";
  if (hops.empty()) return Page(viewer, "Узлы", body + "<p class=\"empty\">Открытых инцидентов нет.</p>");
  body +=
      "<table class=\"list\" id=\"hops\"><thead><tr><th>Сеть узла</th><th>Объект</th>"
      "<th>Сетей игроков</th><th>Игроков</th><th>Отчётов</th><th>Инциденты</th>"
      "</tr></thead><tbody>";
  for (const HopNetworkView& h : hops) {
    std::string incidents;
    for (const IncidentSummary& s : h.Incidents)
      incidents += "<a href=\"/incidents/" + N(s.Id) + "\">#" + N(s.Id) + "</a> " +
                   E(s.SourceNetwork) + ": " + N(s.Players) + " игр., " + N(s.Reports) +
                   " отч., " + IncidentStateWords(s.State) +
                   (s.ReachReports == 0 ? ", узел ограничивает ответы" : "") + "<br>";
    // Rows where more than one player network is behind the hop get the "wide" class.
    body += std::string("<tr") + (h.Networks > 1 ? " class=\"wide\"" : "") + "><td>" +
            E(h.HopNetwork) + "<br><small>" + E(h.HopAddress) + "</small></td><td>" +
            E(h.Target) + "</td><td class=\"num\">" + N(h.Networks) + "</td><td class=\"num\">" +
            N(h.Players) + "</td><td class=\"num\">" + N(h.Reports) + "</td><td>" + incidents +
            "</td></tr>";
  }
  (void)now;
  return Page(viewer, "Узлы", body + "</tbody></table>");
}

// One row per player network with incidents. Each network links to the incident list filtered by
// it.
std::string ProvidersPage(const Viewer& viewer, const std::vector<ProviderView>& providers,
                          std::time_t now) {
  std::string body =
      "<p>Сети игроков с инцидентами за последние 24 часа (до " + UtcText(now) +
      " UTC). Имени провайдера и номера AS отчёты программы не содержат; откройте сеть, "
      "чтобы увидеть её инциденты.</p>";
  if (providers.empty())
    return Page(viewer, "Провайдеры", body + "<p class=\"empty\">Инцидентов за сутки нет.</p>");
  body +=
      "<table class=\"list\" id=\"providers\"><thead><tr><th>Сеть игроков</th>"
      "<th>Открытых инцидентов</th><th>Инцидентов за сутки</th><th>Игроков</th>"
      "<th>Отчётов</th><th>Последний отчёт (UTC)</th></tr></thead><tbody>";
  for (const ProviderView& p : providers)
    body += "<tr><td><a href=\"/?network=" + E(EncodeURLElement(p.SourceNetwork)) + "\">" +
            E(p.SourceNetwork) + "</a></td><td class=\"num\">" + N(p.OpenIncidents) +
            "</td><td class=\"num\">" + N(p.Incidents) + "</td><td class=\"num\">" + N(p.Players) +
            "</td><td class=\"num\">" + N(p.Reports) + "</td><td>" + UtcText(p.LastSeen) +
            "</td></tr>";
  return Page(viewer, "Провайдеры", body + "</tbody></table>");
}

}  // namespace Server::Pages
