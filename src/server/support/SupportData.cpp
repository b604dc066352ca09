// The support listener's data forms: CSV, JSON, the timeline chart and times.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "history/Export.h"
#include "server/Log.h"
#include "server/store/NoticeRules.h"
#include "server/support/PageParts.h"
#include "server/support/SupportPages.h"

namespace Server::Pages {

namespace {

using History::CsvTextField;

// These are the API's codes for the JSON; None, and any value outside the three named states,
// reads "none".
const char* StateName(NoticeState state) {
  switch (state) {
    case NoticeState::Sent:
      return "sent";
    case NoticeState::Failed:
      return "failed";
    case NoticeState::Pending:
      return "pending";
    case NoticeState::None:
      break;
  }
  return "none";
}

// The CSV is read by people: the pages' words, not the API's codes.
const char* StateWordsPlain(NoticeState state) {
  switch (state) {
    case NoticeState::Sent:
      return "отправлено";
    case NoticeState::Failed:
      return "ошибка";
    case NoticeState::Pending:
      return "ожидает";
    case NoticeState::None:
      break;
  }
  return "—";
}

// The outbox keeps its state as text; anything but "sent" or "failed", an empty string included,
// reads as waiting.
const char* OutboxStateWords(const std::string& state) {
  return state == "sent" ? "отправлено" : state == "failed" ? "ошибка" : "ожидает";
}

// Zero stands for a time not yet set and becomes an empty string, not the epoch.
std::string IsoUtc(std::time_t t) { return t == 0 ? std::string() : UtcStamp(t); }

// Player texts may hold bytes that are not UTF-8; JSON takes them with replacements.
std::string Dump(const nlohmann::json& value) {
  // Compact output with no indentation; invalid UTF-8 is replaced instead of making dump throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json IncidentObject(const IncidentSummary& s) {
  return {{"id", s.Id},
          {"target", s.Target},
          {"source_network", s.SourceNetwork},
          {"hop_network", s.HopNetwork},
          {"hop_address", s.HopAddress},
          {"loss_stops_at_hop", s.LossStopsAtHop},
          {"players", s.Players},
          {"reports", s.Reports},
          {"opened_at", IsoUtc(s.OpenedAt)},
          {"last_seen", IsoUtc(s.LastSeen)},
          {"first_report_id", s.FirstReportId},
          {"email", StateName(s.Email)},
          {"telegram", StateName(s.Telegram)},
          {"reach_reports", s.ReachReports},
          {"reach_players", s.ReachPlayers},
          {"state", IncidentStateName(s.State)},
          {"assignee", s.Assignee},
          {"previous_id", s.PreviousId},
          {"latest_note", s.LatestNote}};
}

// withText adds the report's full text and its hop list; the lists leave both out to stay small.
nlohmann::json ReportObject(const StoredReport& r, bool withText) {
  nlohmann::json o = {{"id", r.Id},
                      {"incident_id", r.IncidentId},
                      {"received_at", IsoUtc(r.Row.ReceivedAt)},
                      {"remote_addr", r.Row.RemoteAddr},
                      {"host", r.Row.Host},
                      {"public_ip", r.Row.PublicIP},
                      {"source_network", r.Row.SourceNetwork},
                      {"source_name", r.Row.SourceName},
                      {"target", r.Row.Target},
                      {"trace_date", r.Row.TraceDate},
                      {"first_problem_hop", r.Row.FirstProblemHop},
                      {"loss_stops_at_hop", r.Row.LossStopsAtHop}};
  if (withText) {
    o["text"] = r.Row.Text;
    // HopsJson is parsed without exceptions. Text that does not parse comes back discarded and is
    // replaced by an empty array, so a bad stored value never fails the whole answer.
    o["hops"] = nlohmann::json::parse(r.Row.HopsJson, nullptr, false);
    if (o["hops"].is_discarded()) o["hops"] = nlohmann::json::array();
  }
  return o;
}

std::string Csv(const std::vector<std::vector<std::string>>& rows) {
  // Starts with the UTF-8 byte order mark so spreadsheet programs read the Cyrillic headings
  // correctly; rows end in CR LF, and each field goes through CsvTextField.
  std::string csv = "\xEF\xBB\xBF";
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) csv += ',';
      csv += CsvTextField(row[i]);
    }
    csv += "\r\n";
  }
  return csv;
}

}  // namespace

// This fixed layout puts the hour and minute at characters 11 to 15, which TimelineSvg cuts out
// for its axis labels.
std::string UtcText(std::time_t t) { return t == 0 ? "—" : UtcStamp(t, "%Y-%m-%d %H:%M:%S"); }

std::time_t ParseUtc(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0;
  // Reads year-month-day, then one separator character, then hour:minute:second; read counts how
  // many fields matched.
  const int read = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &s);
  // Three fields is a date alone, taken as midnight UTC. Six or seven is a date with a time, with
  // seconds left at zero when absent. Four or five is a broken time and gives 0.
  if (read != 3 && read < 6) return 0;
  if (read >= 6 && sep != 'T' && sep != ' ') return 0;
  // Each field is checked against its range, and seconds may reach 60 for a leap second; any
  // failure gives 0, the same value as unreadable text.
  if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
      s > 60 || h < 0 || mi < 0 || s < 0)
    return 0;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  if (read >= 6) {
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
  }
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  return timegm(&tm);
}

std::string TimelineSvg(const std::vector<TimelineBucket>& timeline, int bucketSeconds) {
  if (timeline.empty()) return "<p class=\"empty\">Отчётов нет.</p>";
  // Every bucket from the first to the last, empty ones too; a long incident is drawn
  // in its last 288 buckets (a day of five-minute steps).
  const std::time_t step = bucketSeconds;
  const std::time_t last = timeline.back().Start;
  // At most 288 buckets are drawn. With 300-second buckets and a first start more than 287 steps
  // before the last start L, first becomes L minus 86100 and count is 288; a shorter incident
  // keeps its own first bucket.
  const std::time_t first = std::max(timeline.front().Start, last - 287 * step);
  const size_t count = static_cast<size_t>((last - first) / step) + 1;
  // Gaps in the store's list stay as zero buckets, so the bars are evenly spaced in time; buckets
  // older than first are dropped.
  std::vector<TimelineBucket> all(count);
  for (size_t i = 0; i < count; ++i) all[i].Start = first + static_cast<std::time_t>(i) * step;
  for (const TimelineBucket& b : timeline)
    if (b.Start >= first) all[static_cast<size_t>((b.Start - first) / step)] = b;
  // Starts at 1 so the scale never divides by zero when every bucket is empty; one scale serves
  // both reports and players.
  int64_t top = 1;
  for (const TimelineBucket& b : all) top = std::max({top, b.Reports, b.Players});
  // The plot area is 842 by 178 pixels, starting at x 48 and y 12, which leaves room for the count
  // labels on the left and the times below.
  const int width = 900, height = 220, left = 48, bottom = 30, plotW = width - left - 10,
            plotH = height - bottom - 12;
  const double slot = static_cast<double>(plotW) / static_cast<double>(count);
  // Maps a count to a y coordinate: the top count lands at 12, and zero lands at 190, on the axis
  // line.
  auto y = [&](int64_t v) {
    return 12 + plotH - static_cast<double>(v) * plotH / static_cast<double>(top);
  };
  char buf[160];
  std::string svg = "<svg class=\"timeline\" id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(width) + "\" height=\"" + std::to_string(height) +
                    "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                    "\" role=\"img\" aria-label=\"Отчёты и игроки за каждые 5 минут\">";
  std::snprintf(buf, sizeof buf, "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>",
                left, 12 + plotH, width - 10, 12 + plotH);
  svg += buf;
  std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%lld</text>"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">0</text>",
                left - 6, 22, static_cast<long long>(top), left - 6, 12 + plotH);
  svg += buf;
  std::string points;
  for (size_t i = 0; i < count; ++i) {
    const double x = left + slot * static_cast<double>(i);
    // Each bar takes 80 percent of its slot and is at least one pixel wide; the players' line
    // passes through the bars' centres.
    const double barW = std::max(1.0, slot * 0.8);
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", x,
                  y(all[i].Reports), barW, 12 + plotH - y(all[i].Reports));
    svg += buf;
    std::snprintf(buf, sizeof buf, "%.1f,%.1f ", x + barW / 2, y(all[i].Players));
    points += buf;
    // Dots mark the players' points only while there are at most 48 buckets.
    if (count <= 48) {
      std::snprintf(buf, sizeof buf, "<circle class=\"dot\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"/>",
                    x + barW / 2, y(all[i].Players));
      svg += buf;
    }
  }
  svg += "<polyline class=\"players\" points=\"" + points + "\"/>";
  // Times under the axis: the first, the last and a few between.
  const size_t labels = std::min<size_t>(count, 6);
  for (size_t k = 0; k < labels; ++k) {
    // Spreads up to six labels evenly over the indices. With 100 buckets they fall on 0, 19, 39,
    // 59, 79 and 99, so the first and last buckets are always labelled; a single bucket gets one
    // label at 0.
    const size_t i = labels == 1 ? 0 : k * (count - 1) / (labels - 1);
    const std::string when = UtcText(all[i].Start).substr(11, 5);
    std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>",
                  left + slot * (static_cast<double>(i) + 0.4), height - 10, when.c_str());
    svg += buf;
  }
  svg += "</svg><p class=\"legend\"><span class=\"kb\">■ отчёты</span><span class=\"kp\">— игроки "
         "(разные адреса)</span><span>время UTC, шаг 5 минут</span></p>";
  return svg;
}

// One row per incident under a Russian heading row. The loss column says whether loss reaches the
// target, judged by ReachReports being non-zero.
std::string IncidentsCsv(const std::vector<IncidentSummary>& incidents, std::time_t now) {
  std::vector<std::vector<std::string>> rows = {
      {"№", "Идёт?", "Состояние", "Кто взял", "Повтор инцидента", "Объект", "Сеть игроков",
       "Сеть узла с потерями", "Адрес узла", "Потери", "Отчётов с потерями до цели", "Игроков",
       "Отчётов", "Первый отчёт (UTC)", "Последний отчёт (UTC)", "E-mail", "Telegram",
       "Последняя заметка"}};
  for (const IncidentSummary& s : incidents)
    rows.push_back({std::to_string(s.Id), IsOpen(s, now) ? "идёт" : "закончился",
                    IncidentStateWords(s.State), s.Assignee,
                    s.PreviousId ? std::to_string(s.PreviousId) : "", s.Target, s.SourceNetwork,
                    s.HopNetwork, s.HopAddress,
                    s.ReachReports ? "доходят до цели" : "узел ограничивает ответы",
                    std::to_string(s.ReachReports), std::to_string(s.Players),
                    std::to_string(s.Reports), UtcText(s.OpenedAt), UtcText(s.LastSeen),
                    StateWordsPlain(s.Email), StateWordsPlain(s.Telegram), s.LatestNote});
  return Csv(rows);
}

std::string ReportsCsv(const std::vector<StoredReport>& reports) {
  std::vector<std::vector<std::string>> rows = {
      {"№", "Инцидент", "Получен (UTC)", "Адрес игрока", "Публичный IP в отчёте", "Сеть игрока",
       "Имя источника", "Объект", "Узел с потерями", "Потери"}};
  for (const StoredReport& r : reports)
    rows.push_back({std::to_string(r.Id), std::to_string(r.IncidentId), UtcText(r.Row.ReceivedAt),
                    r.Row.RemoteAddr, r.Row.PublicIP, r.Row.SourceNetwork, r.Row.SourceName,
                    r.Row.Target, r.Row.FirstProblemHop,
                    r.Row.LossStopsAtHop ? "только на узле" : "до цели"});
  return Csv(rows);
}

std::string OutboxCsv(const std::vector<OutboxEntry>& entries) {
  std::vector<std::vector<std::string>> rows = {{"№", "Канал", "Инцидент", "Вид", "Состояние",
                                                 "Попыток", "Создано (UTC)",
                                                 "Следующая попытка (UTC)", "Отправлено (UTC)",
                                                 "Ошибка"}};
  for (const OutboxEntry& e : entries)
    rows.push_back({std::to_string(e.Id), e.Via == Channel::Email ? "E-mail" : "Telegram",
                    std::to_string(e.IncidentId), NoticeKindWords(e.Kind), OutboxStateWords(e.State), std::to_string(e.Tries), UtcText(e.CreatedAt),
                    UtcText(e.NextTryAt), UtcText(e.SentAt), e.LastError});
  return Csv(rows);
}

std::string IncidentsJson(const std::vector<IncidentSummary>& incidents) {
  nlohmann::json list = nlohmann::json::array();
  for (const IncidentSummary& s : incidents) list.push_back(IncidentObject(s));
  return Dump({{"incidents", list}});
}

// Reuses the list's incident object and adds the timeline buckets, the number of reports the page
// listed, and the notes; a note with no state change has an empty state.
std::string IncidentJson(const IncidentSummary& incident,
                         const std::vector<TimelineBucket>& timeline, int64_t reportsListed,
                         const std::vector<IncidentNote>& notes) {
  nlohmann::json buckets = nlohmann::json::array();
  for (const TimelineBucket& b : timeline)
    buckets.push_back({{"start", IsoUtc(b.Start)}, {"reports", b.Reports}, {"players", b.Players}});
  nlohmann::json o = IncidentObject(incident);
  o["timeline"] = buckets;
  o["reports_listed"] = reportsListed;
  nlohmann::json noteList = nlohmann::json::array();
  for (const IncidentNote& n : notes)
    noteList.push_back({{"author", n.Author},
                        {"at", IsoUtc(n.At)},
                        {"state", n.State ? IncidentStateName(*n.State) : ""},
                        {"text", n.Text}});
  o["notes"] = noteList;
  return Dump(o);
}

std::string ReportsJson(const std::vector<StoredReport>& reports) {
  nlohmann::json list = nlohmann::json::array();
  // Leaves out text and hops, unlike the single report's JSON.
  for (const StoredReport& r : reports) list.push_back(ReportObject(r, false));
  return Dump({{"reports", list}});
}

std::string ReportJson(const StoredReport& report) { return Dump(ReportObject(report, true)); }

std::string OutboxJson(const std::vector<OutboxEntry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  // state is the stored text as it is, not a translated word.
  for (const OutboxEntry& e : entries)
    list.push_back({{"id", e.Id},
                    {"channel", ChannelName(e.Via)},
                    {"incident_id", e.IncidentId},
                    {"kind", KindName(e.Kind)},
                    {"state", e.State},
                    {"tries", e.Tries},
                    {"created_at", IsoUtc(e.CreatedAt)},
                    {"next_try_at", IsoUtc(e.NextTryAt)},
                    {"sent_at", IsoUtc(e.SentAt)},
                    {"last_error", e.LastError}});
  return Dump({{"outbox", list}});
}

}  // namespace Server::Pages
