#include "server/support/SupportPages.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "console/ConsoleMarkup.h"
#include "net/Http.h"

namespace Server::Pages {

namespace {

using Base::EscapeHtml;

std::string E(const std::string& text) { return EscapeHtml(text); }
std::string N(int64_t value) { return std::to_string(value); }

// Query string values are encoded as the program encodes its form fields.
using Net::EncodeURLElement;

std::string Head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         E(title) +
         " — mtrkorvane</title><link rel=\"stylesheet\" href=\"/static/app.css\"></head><body>";
}

std::string Page(const Viewer& viewer, const std::string& title, const std::string& body) {
  return Head(title) +
         "<header><nav><a href=\"/\">Инциденты</a><a href=\"/search\">Поиск игрока</a>"
         "<a href=\"/outbox\">Уведомления</a></nav>"
         "<form method=\"post\" action=\"/logout\" class=\"logout\">"
         "<span class=\"user\">" +
         E(viewer.User) + "</span><input type=\"hidden\" name=\"csrf\" value=\"" + E(viewer.Csrf) +
         "\"><button type=\"submit\">Выйти</button></form></header><main><h1>" + E(title) +
         "</h1>" + body + "</main></body></html>\n";
}

const char* StateWords(NoticeState state) {
  switch (state) {
    case NoticeState::Sent:
      return "<span class=\"st-sent\">отправлено</span>";
    case NoticeState::Failed:
      return "<span class=\"st-failed\">ошибка</span>";
    case NoticeState::Pending:
      return "<span class=\"st-pending\">ожидает</span>";
    case NoticeState::None:
      break;
  }
  return "<span class=\"st-none\">—</span>";
}

std::string HopCell(const IncidentSummary& s) {
  if (s.HopNetwork.empty()) return "<td>—</td>";
  return "<td>" + E(s.HopNetwork) + "<br><small>" + E(s.HopAddress) +
         (s.LossStopsAtHop ? " (только узел)" : "") + "</small></td>";
}

std::string IncidentRows(const std::vector<IncidentSummary>& incidents) {
  std::string rows;
  for (const IncidentSummary& s : incidents) {
    rows += "<tr><td><a href=\"/incidents/" + N(s.Id) + "\">" + N(s.Id) + "</a></td><td>" +
            E(s.Target) + "</td><td>" + E(s.SourceNetwork) + "</td>" + HopCell(s) +
            "<td class=\"num\">" + N(s.Players) + "</td><td class=\"num\">" + N(s.Reports) +
            "</td><td>" + UtcText(s.OpenedAt) + "</td><td>" + UtcText(s.LastSeen) + "</td><td>" +
            StateWords(s.Email) + "</td><td>" + StateWords(s.Telegram) + "</td></tr>";
  }
  return rows;
}

std::string ReportRows(const std::vector<StoredReport>& reports, bool incidentColumn) {
  std::string rows;
  for (const StoredReport& r : reports) {
    rows += "<tr><td><a href=\"/reports/" + N(r.Id) + "\">" + N(r.Id) + "</a></td><td>" +
            UtcText(r.Row.ReceivedAt) + "</td><td>" + E(r.Row.RemoteAddr) + "</td><td>" +
            E(r.Row.PublicIP) + "</td><td>" + E(r.Row.SourceNetwork) + "</td><td>" +
            E(r.Row.Target) + "</td><td>" + E(r.Row.FirstProblemHop) + "</td>";
    if (incidentColumn)
      rows += "<td><a href=\"/incidents/" + N(r.IncidentId) + "\">" + N(r.IncidentId) + "</a></td>";
    rows += "</tr>";
  }
  return rows;
}

std::string ReportTable(const std::vector<StoredReport>& reports, bool incidentColumn) {
  if (reports.empty()) return "<p class=\"empty\">Отчётов нет.</p>";
  return std::string(
             "<table class=\"list\"><thead><tr><th>№</th><th>Получен (UTC)</th>"
             "<th>Отправитель</th><th>Публичный IP</th><th>Сеть игрока</th><th>Объект</th>"
             "<th>Узел с потерями</th>") +
         (incidentColumn ? "<th>Инцидент</th>" : "") + "</tr></thead><tbody>" +
         ReportRows(reports, incidentColumn) + "</tbody></table>";
}

// The fixed look classes of the console's colours; a colour outside the console's
// vocabulary gets none.
std::string ColourClass(const char* prefix, const std::optional<Console::Rgb>& colour) {
  if (!colour) return {};
  static const struct {
    Console::Rgb Rgb;
    const char* Name;
  } kPalette[] = {{{0xFF, 0x00, 0x00}, "red"},   {{0x99, 0x00, 0x00}, "darkred"},
                  {{0x26, 0x99, 0x26}, "green"}, {{0x67, 0xE6, 0x67}, "lightgreen"},
                  {{0xFF, 0xFF, 0xFF}, "white"}, {{0x00, 0x00, 0xFF}, "blue"},
                  {{0x00, 0x00, 0x00}, "black"}, {{0xFF, 0xCC, 0x66}, "amber"}};
  for (const auto& entry : kPalette)
    if (entry.Rgb == *colour) return std::string(" ") + prefix + entry.Name;
  return {};
}

}  // namespace

std::string StyleSheet() {
  return R"(*{box-sizing:border-box}
body{margin:0;font:15px/1.4 "DejaVu Sans",Arial,sans-serif;color:#1d2330;background:#f4f6f9}
header{display:flex;justify-content:space-between;align-items:center;background:#1f3a5f;padding:8px 20px}
header nav a{color:#fff;text-decoration:none;margin-right:22px;font-weight:bold}
header nav a:hover{text-decoration:underline}
.logout{display:flex;align-items:center;gap:10px;margin:0}
.logout .user{color:#cfe0f5}
button{font:inherit;padding:5px 14px;border:1px solid #2d5a8c;background:#2d6cb0;color:#fff;border-radius:4px;cursor:pointer}
.logout button{background:#fff;color:#1f3a5f}
main{padding:14px 20px 40px}
h1{font-size:22px;margin:4px 0 14px}
h2{font-size:18px;margin:22px 0 8px}
form.filters{display:flex;flex-wrap:wrap;gap:10px 16px;align-items:flex-end;background:#fff;padding:12px;border:1px solid #d5dbe3;border-radius:6px}
form.filters label{display:flex;flex-direction:column;font-size:13px;color:#4a5568}
input{font:inherit;padding:4px 6px;border:1px solid #b8c2cf;border-radius:4px}
form.filters input[name]:not([type=checkbox]){width:165px}
form.filters label.check{flex-direction:row;align-items:center;padding-bottom:6px;font-size:15px;color:#1d2330}
a{color:#1f5fa8}
.actions{margin:10px 0}
.actions a{margin-right:16px}
table{border-collapse:collapse;background:#fff}
table.list{width:100%;margin-top:12px}
th,td{border:1px solid #d5dbe3;padding:5px 8px;text-align:left;vertical-align:top}
th{background:#e8edf3;font-size:13px}
td.num{text-align:right}
td small{color:#5a6676}
.st-sent{color:#1d7a1d;font-weight:bold}.st-failed{color:#b00020;font-weight:bold}.st-pending{color:#9a6700}.st-none{color:#8a94a3}
dl.facts{display:grid;grid-template-columns:max-content auto;gap:4px 16px;background:#fff;padding:12px;border:1px solid #d5dbe3;border-radius:6px;margin:0}
dl.facts dt{color:#4a5568}dl.facts dd{margin:0;font-weight:bold}
.console{background:#000;color:#c0c0c0;padding:10px;font:13px/1.25 "DejaVu Sans Mono",monospace;white-space:pre;overflow-x:auto;border-radius:6px}
.console .b{font-weight:bold}.console .h{font-weight:bold;font-size:115%}.console .sm{font-size:85%}
.fg-red{color:#ff0000}.fg-darkred{color:#990000}.fg-green{color:#269926}.fg-lightgreen{color:#67e667}.fg-white{color:#fff}.fg-blue{color:#0000ff}.fg-black{color:#000}.fg-amber{color:#ffcc66}
.bg-red{background:#ff0000}.bg-darkred{background:#990000}.bg-green{background:#269926}.bg-lightgreen{background:#67e667}.bg-white{background:#fff}.bg-blue{background:#0000ff}.bg-black{background:#000}.bg-amber{background:#ffcc66}
pre.raw{background:#fff;border:1px solid #d5dbe3;padding:10px;overflow-x:auto;font:13px/1.25 "DejaVu Sans Mono",monospace}
tr.problem td{background:#fde2e2}tr.start td{background:#f8b4b4;font-weight:bold}
svg.timeline{background:#fff;border:1px solid #d5dbe3;border-radius:6px}
svg .bar{fill:#7aa7d9}svg .players{fill:none;stroke:#c0392b;stroke-width:2}svg .dot{fill:#c0392b}
svg .axis{stroke:#8a94a3;stroke-width:1}svg text{font:12px "DejaVu Sans",sans-serif;fill:#4a5568}
.legend span{display:inline-block;margin-right:18px}.legend .kb{color:#2d6cb0}.legend .kp{color:#c0392b}
.login{max-width:360px;margin:80px auto;background:#fff;padding:24px;border:1px solid #d5dbe3;border-radius:8px}
.login label{display:block;margin-bottom:12px}.login input{width:100%}
.message{color:#b00020;font-weight:bold}
.tabs a{margin-right:14px}.tabs a.on{font-weight:bold;text-decoration:none;color:#1d2330}
.empty{color:#5a6676}
)";
}

std::string LoginPage(const std::string& message, const std::string& loginCsrf) {
  return Head("Вход") + "<main><form class=\"login\" method=\"post\" action=\"/login\">" +
         "<h1>Вход для поддержки</h1>" +
         (message.empty() ? "" : "<p class=\"message\">" + E(message) + "</p>") +
         "<input type=\"hidden\" name=\"csrf\" value=\"" + E(loginCsrf) +
         "\"><label>Имя<input name=\"name\" autocomplete=\"username\" required autofocus></label>"
         "<label>Пароль<input name=\"password\" type=\"password\" autocomplete=\"current-password\" "
         "required></label><button type=\"submit\">Войти</button></form></main></body></html>\n";
}

std::string IncidentListPage(const Viewer& viewer, const ListQuery& q,
                             const std::vector<IncidentSummary>& incidents, int limit) {
  const std::string filters =
      "target=" + EncodeURLElement(q.Target) + "&network=" + EncodeURLElement(q.Network) +
      "&address=" + EncodeURLElement(q.Address) + "&from=" + EncodeURLElement(q.From) +
      "&to=" + EncodeURLElement(q.To) +
      (q.OpenOnly ? "&open=1" : "");
  std::string body =
      "<form class=\"filters\" method=\"get\" action=\"/\">"
      "<label>Объект<input name=\"target\" value=\"" +
      E(q.Target) +
      "\"></label><label>Сеть (CIDR или адрес)<input name=\"network\" value=\"" + E(q.Network) +
      "\"></label><label>Адрес игрока<input name=\"address\" value=\"" + E(q.Address) +
      "\"></label><label>С (UTC)<input name=\"from\" placeholder=\"ГГГГ-ММ-ДД ЧЧ:ММ\" value=\"" +
      E(q.From) + "\"></label><label>По (UTC)<input name=\"to\" placeholder=\"ГГГГ-ММ-ДД ЧЧ:ММ\" value=\"" +
      E(q.To) +
      "\"></label><label class=\"check\"><span><input type=\"checkbox\" name=\"open\" value=\"1\"" +
      std::string(q.OpenOnly ? " checked" : "") +
      "> только открытые</span></label><button type=\"submit\">Показать</button><a href=\"/\">Сбросить</a></form>"
      "<p class=\"actions\"><a href=\"/incidents.csv?" +
      E(filters) + "\">Скачать CSV</a></p>";
  if (incidents.empty()) {
    body += "<p class=\"empty\">Инцидентов нет.</p>";
  } else {
    body +=
        "<table class=\"list\" id=\"incidents\"><thead><tr><th>№</th><th>Объект</th>"
        "<th>Сеть игроков</th><th>Сеть узла, где начинаются потери</th><th>Игроков</th>"
        "<th>Отчётов</th><th>Первый отчёт (UTC)</th><th>Последний отчёт (UTC)</th>"
        "<th>E-mail</th><th>Telegram</th></tr></thead><tbody>" +
        IncidentRows(incidents) + "</tbody></table>";
    if (static_cast<int>(incidents.size()) >= limit)
      body += "<p class=\"actions\"><a href=\"/?" + E(filters) + "&amp;before=" +
              N(incidents.back().Id) + "\">Более ранние →</a></p>";
  }
  return Page(viewer, "Инциденты", body);
}

std::string IncidentPage(const Viewer& viewer, const IncidentSummary& s,
                         const std::vector<TimelineBucket>& timeline,
                         const std::optional<StoredReport>& firstReport,
                         const std::vector<StoredReport>& reports, int pageSize) {
  std::string body =
      "<dl class=\"facts\"><dt>Объект</dt><dd>" + E(s.Target) + "</dd><dt>Сеть игроков</dt><dd>" +
      E(s.SourceNetwork) + "</dd><dt>Сеть узла, где начинаются потери</dt><dd>" +
      (s.HopNetwork.empty() ? std::string("—") : E(s.HopNetwork) + " (" + E(s.HopAddress) + ")") +
      (s.LossStopsAtHop ? " — теряет только сам узел" : "") + "</dd><dt>Игроков</dt><dd>" +
      N(s.Players) + "</dd><dt>Отчётов</dt><dd>" + N(s.Reports) +
      "</dd><dt>Первый отчёт</dt><dd>" + UtcText(s.OpenedAt) + " UTC</dd><dt>Последний отчёт</dt><dd>" +
      UtcText(s.LastSeen) + " UTC</dd><dt>E-mail</dt><dd>" + StateWords(s.Email) +
      "</dd><dt>Telegram</dt><dd>" + StateWords(s.Telegram) + "</dd></dl>";
  body += "<h2>Отчёты и игроки за каждые 5 минут</h2>" + TimelineSvg(timeline, 300);
  body += "<h2>Маршрут первого отчёта</h2>";
  nlohmann::json hops;
  if (firstReport) hops = nlohmann::json::parse(firstReport->Row.HopsJson, nullptr, false);
  if (!hops.is_array() || hops.empty()) {
    body += "<p class=\"empty\">Маршрут не прочитан.</p>";
  } else {
    body +=
        "<table id=\"route\"><thead><tr><th>Узел</th><th>Адрес</th><th>Потери, %</th>"
        "<th>Пакетов</th><th></th></tr></thead><tbody>";
    bool started = false;
    for (const auto& hop : hops) {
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
    body += "</tbody></table>";
  }
  body += "<h2>Отчёты</h2><p class=\"actions\"><a href=\"/incidents/" + N(s.Id) +
          "/reports.csv\">Скачать CSV (все отчёты)</a></p>" + ReportTable(reports, false);
  if (static_cast<int>(reports.size()) >= pageSize)
    body += "<p class=\"actions\"><a href=\"/incidents/" + N(s.Id) + "?before=" +
            N(reports.back().Id) + "\">Более ранние отчёты →</a></p>";
  return Page(viewer, "Инцидент " + N(s.Id), body);
}

std::string ConsoleHtml(const std::string& text) {
  std::string html;
  for (const std::string& line : Base::SplitLines(text)) {
    for (const Console::StyledRun& run : Console::ParseMarkupLine(line)) {
      std::string classes = ColourClass("fg-", run.Foreground) + ColourClass("bg-", run.Background);
      if (run.Bold) classes += " b";
      if (run.Heading) classes += " h";
      if (run.Small) classes += " sm";
      if (classes.empty())
        html += E(run.Text);
      else
        html += "<span class=\"" + classes.substr(1) + "\">" + E(run.Text) + "</span>";
    }
    html += "\n";
  }
  return html;
}

std::string ReportPage(const Viewer& viewer, const StoredReport& r) {
  const ReportRow& row = r.Row;
  std::string body =
      "<dl class=\"facts\"><dt>Получен</dt><dd>" + UtcText(row.ReceivedAt) +
      " UTC</dd><dt>Отправитель</dt><dd>" + E(row.RemoteAddr) + "</dd><dt>Публичный IP</dt><dd>" +
      E(row.PublicIP) + "</dd><dt>Сеть игрока</dt><dd>" + E(row.SourceNetwork) +
      "</dd><dt>Имя источника</dt><dd>" + E(row.SourceName) + "</dd><dt>Объект</dt><dd>" +
      E(row.Target) + "</dd><dt>Имя хоста в форме</dt><dd>" + E(row.Host) +
      "</dd><dt>Дата трассировки</dt><dd>" + E(row.TraceDate) + "</dd><dt>Версия программы</dt><dd>" +
      E(row.ClientVersion) + "</dd><dt>Инцидент</dt><dd><a href=\"/incidents/" + N(r.IncidentId) +
      "\">" + N(r.IncidentId) + "</a></dd></dl>";
  body += "<h2>Отчёт в цветах консоли</h2><div class=\"console\" id=\"console\">" +
          ConsoleHtml(row.Text) + "</div>";
  body += "<h2>Текст как он пришёл</h2><pre class=\"raw\" id=\"raw\">" + E(row.Text) + "</pre>";
  return Page(viewer, "Отчёт " + N(r.Id), body);
}

std::string SearchPage(const Viewer& viewer, const std::string& query,
                       const std::vector<StoredReport>& reports) {
  std::string body =
      "<form class=\"filters\" method=\"get\" action=\"/search\"><label>Публичный адрес или сеть "
      "игрока<input name=\"q\" value=\"" +
      E(query) + "\" placeholder=\"5.6.7.8 или 5.6.0.0/16\"></label>"
      "<button type=\"submit\">Найти</button></form>";
  if (!query.empty())
    body += "<p class=\"actions\"><a href=\"/search.csv?q=" + E(EncodeURLElement(query)) +
            "\">Скачать CSV</a></p>" + ReportTable(reports, true);
  return Page(viewer, "Поиск игрока", body);
}

std::string OutboxPage(const Viewer& viewer, const std::string& state,
                       const std::vector<OutboxEntry>& entries) {
  std::string body = "<p class=\"tabs\">";
  for (const auto& [key, words] : std::vector<std::pair<std::string, std::string>>{
           {"", "Все"}, {"pending", "Ожидают"}, {"failed", "С ошибкой"}, {"sent", "Отправлены"}})
    body += "<a href=\"/outbox" + (key.empty() ? "" : "?state=" + key) + "\"" +
            (key == state ? " class=\"on\"" : "") + ">" + words + "</a>";
  body += "<a href=\"/outbox.csv?state=" + state + "\">Скачать CSV</a></p>";
  if (entries.empty()) return Page(viewer, "Уведомления", body + "<p class=\"empty\">Уведомлений нет.</p>");
  body +=
      "<table class=\"list\" id=\"outbox\"><thead><tr><th>№</th><th>Канал</th><th>Инцидент</th>"
      "<th>Вид</th><th>Состояние</th><th>Попыток</th><th>Создано (UTC)</th>"
      "<th>Следующая попытка</th><th>Отправлено</th><th>Ошибка</th></tr></thead><tbody>";
  for (const OutboxEntry& e : entries) {
    const char* kind = e.Kind == NoticeKind::Milestone ? "рубеж игроков"
                       : e.Kind == NoticeKind::Summary ? "сводка за час"
                                                       : "новый инцидент";
    const char* stateWords = e.State == "sent"     ? "<span class=\"st-sent\">отправлено</span>"
                             : e.State == "failed" ? "<span class=\"st-failed\">ошибка</span>"
                                                   : "<span class=\"st-pending\">ожидает</span>";
    body += "<tr><td>" + N(e.Id) + "</td><td>" + (e.Via == Channel::Email ? "E-mail" : "Telegram") +
            "</td><td><a href=\"/incidents/" + N(e.IncidentId) + "\">" + N(e.IncidentId) +
            "</a></td><td>" + kind + "</td><td>" + stateWords + "</td><td class=\"num\">" +
            N(e.Tries) + "</td><td>" + UtcText(e.CreatedAt) + "</td><td>" +
            (e.State == "sent" ? "—" : UtcText(e.NextTryAt)) + "</td><td>" + UtcText(e.SentAt) +
            "</td><td>" + E(e.LastError) + "</td></tr>";
  }
  return Page(viewer, "Уведомления", body + "</tbody></table>");
}

std::string NotFoundPage(const Viewer& viewer) {
  return Page(viewer, "Не найдено", "<p>Такой страницы или записи нет.</p>");
}

}  // namespace Server::Pages
