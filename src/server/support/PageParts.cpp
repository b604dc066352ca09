/*
 * Shared pieces of the support pages: HTML escaping, the page frame, the labels for notice and
 * incident states, and the incident and report tables. Page wraps Head and adds the navigation and
 * a logout form carrying the session's CSRF token. IncidentTable and ReportTable build their rows
 * through private helpers. IsOpen decides "ongoing" or "ended" for both the tables and the
 * incident page.
 */
#include "server/support/PageParts.h"

#include "base/Text.h"

namespace Server::Pages {

// Every value from data passes through this before it is placed in markup.
std::string E(const std::string& text) { return Base::EscapeHtml(text); }

// extraHead is inserted unescaped; the list page uses it for its refresh meta tag.
std::string Head(const std::string& title, const std::string& extraHead) {
  return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">" +
         extraHead + "<title>" + E(title) +
         " — mtrkorvane</title><link rel=\"stylesheet\" href=\"/static/app.css\"></head><body>";
}

// The logout form posts the viewer's CSRF token like the other state-changing forms. The title
// goes through E both in <title> and in <h1>.
std::string Page(const Viewer& viewer, const std::string& title, const std::string& body,
                 const std::string& extraHead) {
  return Head(title, extraHead) +
         "<header><nav><a href=\"/\">Инциденты</a><a href=\"/hops\">Узлы</a>"
         "<a href=\"/providers\">Провайдеры</a><a href=\"/search\">Поиск игрока</a>"
         "<a href=\"/outbox\">Уведомления</a></nav>"
         "<form method=\"post\" action=\"/logout\" class=\"logout\">"
         "<span class=\"user\">" +
         E(viewer.User) + "</span><input type=\"hidden\" name=\"csrf\" value=\"" + E(viewer.Csrf) +
         "\"><button type=\"submit\">Выйти</button></form></header><main><h1>" + E(title) +
         "</h1>" + body + "</main></body></html>\n";
}

// None, and any value not listed, falls through to the dash.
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

// A value outside the listed kinds gets the label of Opened.
const char* NoticeKindWords(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Opened:
      return "новый инцидент";
    case NoticeKind::Milestone:
      return "рубеж игроков";
    case NoticeKind::Summary:
      return "сводка за час";
    case NoticeKind::Closed:
      return "конец инцидента";
  }
  return "новый инцидент";
}

// A value outside the listed states reads as New.
const char* IncidentStateWords(IncidentState state) {
  switch (state) {
    case IncidentState::New:
      return "новый";
    case IncidentState::InWork:
      return "в работе";
    case IncidentState::Resolved:
      return "решён";
  }
  return "новый";
}

// Any state other than New or InWork gets the "is-done" class.
std::string IncidentStateCell(const IncidentSummary& s, bool withNote) {
  const char* cls = s.State == IncidentState::New      ? "is-new"
                    : s.State == IncidentState::InWork ? "is-work"
                                                       : "is-done";
  std::string cell = std::string("<span class=\"") + cls + "\">" + IncidentStateWords(s.State) +
                     "</span>";
  if (!s.Assignee.empty()) cell += "<br><small>" + E(s.Assignee) + "</small>";
  if (withNote && !s.LatestNote.empty()) {
    // The newest note, cut to a line's worth on a character boundary.
    std::string note = s.LatestNote.substr(0, 80);
    while (!note.empty() && (static_cast<unsigned char>(note.back()) & 0xC0) == 0x80) note.pop_back();
    if (!note.empty() && static_cast<unsigned char>(note.back()) >= 0xC0) note.pop_back();
    // The full note is kept in the title attribute, so hovering shows it uncut.
    cell += "<br><small class=\"note\" title=\"" + E(s.LatestNote) + "\">" + E(note) +
            (note.size() < s.LatestNote.size() ? "…" : "") + "</small>";
  }
  return cell;
}

// Zero reports reaching the target reads as the hop limiting its replies rather than as no loss.
std::string ReachWords(const IncidentSummary& s) {
  if (s.ReachReports == 0) return "узел ограничивает ответы";
  return "потери доходят до цели: " + N(s.ReachReports) + " отчётов из " + N(s.Reports);
}

// Open means not resolved and the last report is less than kIncidentGapSeconds before now. A
// resolved incident counts as ended whatever its last report.
bool IsOpen(const IncidentSummary& s, std::time_t now) {
  return s.State != IncidentState::Resolved && now - s.LastSeen < kIncidentGapSeconds;
}

namespace {

// A time in a table: the date over the time, neither broken.
std::string UtcCell(std::time_t t) {
  // The date and the time are split at the first space into two lines. Text without a space gets a
  // plain cell.
  const std::string text = UtcText(t);
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) return "<td>" + text + "</td>";
  return "<td class=\"t\">" + text.substr(0, blank) + "<br>" + text.substr(blank + 1) + "</td>";
}

std::string HopCell(const IncidentSummary& s) {
  if (s.HopNetwork.empty()) return "<td>—</td>";
  return "<td>" + E(s.HopNetwork) + "<br><small>" + E(s.HopAddress) + "</small></td>";
}

// Each row shows the id, receipt time, sender, network, target, first problem hop and whether the
// loss reaches the target, plus the incident link when asked.
std::string ReportRows(const std::vector<StoredReport>& reports, bool incidentColumn) {
  std::string rows;
  for (const StoredReport& r : reports) {
    // The public address the report names only where it differs from the sender's.
    const std::string named = r.Row.PublicIPDiffers && !r.Row.PublicIP.empty()
                                  ? "<br><small>в отчёте: " + E(r.Row.PublicIP) + "</small>"
                                  : "";
    rows += "<tr><td><a href=\"/reports/" + N(r.Id) + "\">" + N(r.Id) + "</a></td><td>" +
            UtcText(r.Row.ReceivedAt) + "</td><td>" + E(r.Row.RemoteAddr) + named + "</td><td>" +
            E(r.Row.SourceNetwork) + "</td><td>" + E(r.Row.Target) + "</td><td>" +
            E(r.Row.FirstProblemHop) + "</td><td>" +
            (r.Row.LossStopsAtHop ? "только на узле" : "до цели") + "</td>";
    // The extra incident cell matches the extra header ReportTable adds for the same flag.
    if (incidentColumn)
      rows += "<td><a href=\"/incidents/" + N(r.IncidentId) + "\">" + N(r.IncidentId) + "</a></td>";
    rows += "</tr>";
  }
  return rows;
}

}  // namespace

// `id` becomes the table's element id. An empty list gives the "no incidents" paragraph instead of
// a table.
std::string IncidentTable(const std::vector<IncidentSummary>& incidents, std::time_t now,
                          const std::string& id) {
  if (incidents.empty()) return "<p class=\"empty\">Инцидентов нет.</p>";
  std::string rows;
  for (const IncidentSummary& s : incidents) {
    const bool open = IsOpen(s, now);
    // Ended incidents get the "ended" row class and the word "ended" instead of the "open" span.
    rows += std::string("<tr") + (open ? "" : " class=\"ended\"") + "><td><a href=\"/incidents/" +
            N(s.Id) + "\">" + N(s.Id) + "</a></td><td>" +
            (open ? "<span class=\"open\">идёт</span>" : "закончился") + "</td><td>" +
            IncidentStateCell(s) + "</td><td>" + E(s.Target) + "</td><td>" + E(s.SourceNetwork) +
            "</td>" + HopCell(s) + "<td>" +
            (s.ReachReports == 0 ? "<span class=\"limited\">узел ограничивает ответы</span>"
                                 : N(s.ReachReports) + " из " + N(s.Reports)) +
            "</td><td class=\"num\">" + N(s.Players) + "</td><td class=\"num\">" + N(s.Reports) +
            "</td>" + UtcCell(s.OpenedAt) + UtcCell(s.LastSeen) + "<td>" +
            StateWords(s.Email) + "</td><td>" + StateWords(s.Telegram) + "</td></tr>";
  }
  return "<table class=\"list\" id=\"" + id +
         "\"><thead><tr><th>№</th><th>Идёт?</th><th>Состояние</th><th>Объект</th>"
         "<th>Сеть игроков</th><th>Сеть узла, где начинаются потери</th>"
         "<th>Потери до цели (отчётов)</th><th>Игроков</th><th>Отчётов</th>"
         "<th>Первый отчёт (UTC)</th><th>Последний отчёт (UTC)</th><th>E-mail</th>"
         "<th>Telegram</th></tr></thead><tbody>" +
         rows + "</tbody></table>";
}

// The header's incident column and the rows' incident cells both follow `incidentColumn`. An empty
// list gives the "no reports" paragraph.
std::string ReportTable(const std::vector<StoredReport>& reports, bool incidentColumn) {
  if (reports.empty()) return "<p class=\"empty\">Отчётов нет.</p>";
  return std::string(
             "<table class=\"list\"><thead><tr><th>№</th><th>Получен (UTC)</th>"
             "<th>Адрес игрока</th><th>Сеть игрока</th><th>Объект</th>"
             "<th>Узел с потерями</th><th>Потери</th>") +
         (incidentColumn ? "<th>Инцидент</th>" : "") + "</tr></thead><tbody>" +
         ReportRows(reports, incidentColumn) + "</tbody></table>";
}

}  // namespace Server::Pages
