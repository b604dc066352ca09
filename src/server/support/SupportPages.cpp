/*
 * Builds the staff pages' HTML from store rows. Every player-supplied text passes through E before
 * it reaches the markup. Pages are wrapped by Page with the viewer's name and logout token. A
 * report's console markup goes through the console's own parser into runs, and each run's colours
 * are matched exactly against a fixed palette that yields class names defined in StyleSheet. The
 * report page also works out the player's UTC offset by comparing the trace's wall-clock date with
 * the server's receipt time.
 */
#include "server/support/SupportPages.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "console/ConsoleMarkup.h"
#include "net/Http.h"
#include "server/support/PageParts.h"

namespace Server::Pages {

namespace {

// The player's clock against the receipt: a report is posted right after its trace, so
// the difference, rounded to a quarter hour, is his UTC offset. Nothing when the date
// cannot be read or the difference is not a plausible offset.
std::string TraceOffsetNote(const std::string& traceDate, std::time_t receivedAt) {
  // The trace date is expected as "YYYY.MM.DD HH:MM:SS" with literal dots; anything that does not
  // fill all six fields, or a zero receipt time, yields no note at all.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (std::sscanf(traceDate.c_str(), "%4d.%2d.%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) != 6 ||
      receivedAt == 0)
    return "";
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the player's wall clock as if it were UTC, so the difference from the receipt
  // time is his offset plus the few seconds between trace and post.
  const long long diff = static_cast<long long>(timegm(&tm)) - static_cast<long long>(receivedAt);
  const long long quarter = 900;
  // Rounds half away from zero to a multiple of 900 seconds, because division truncates toward
  // zero. For example, diff 10830 gives (10830+450)/900 = 12, so offset 10800 with 30 left. Diff
  // -18020 gives (-18020-450)/900 = -20, so offset -18000 with -20 left.
  const long long offset = (diff >= 0 ? diff + quarter / 2 : diff - quarter / 2) / quarter * quarter;
  const long long left = diff - offset;
  // The offset is believed only between UTC-12 and UTC+14 and only when the rounding left at most
  // five minutes over; otherwise the note says the zone could not be determined.
  if (offset < -12 * 3600 || offset > 14 * 3600 || left < -300 || left > 300)
    return " <small>(часовой пояс игрока не определён)</small>";
  // Minutes are taken from the absolute offset and the sign is printed separately. So 10800 prints
  // "UTC+3", -19800 prints "UTC-5:30", and a whole hour gets no ":MM" part.
  const long long minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, " <small>(UTC%c%lld%s%s)</small>", offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60 ? ":" : "",
                minutes % 60 ? std::to_string(minutes % 60).c_str() : "");
  return text;
}

// The fixed look classes of the console's colours; a colour outside the console's
// vocabulary gets none.
std::string ColourClass(const char* prefix, const std::optional<Console::Rgb>& colour) {
  // A run without a colour gets no class.
  if (!colour) return {};
  static const struct {
    Console::Rgb Rgb;
    const char* Name;
  } kPalette[] = {{{0xFF, 0x00, 0x00}, "red"},   {{0x99, 0x00, 0x00}, "darkred"},
                  {{0x26, 0x99, 0x26}, "green"}, {{0x67, 0xE6, 0x67}, "lightgreen"},
                  {{0xFF, 0xFF, 0xFF}, "white"}, {{0x00, 0x00, 0xFF}, "blue"},
                  {{0x00, 0x00, 0x00}, "black"}, {{0xFF, 0xCC, 0x66}, "amber"}};
  // Only an exact RGB match counts. The returned text starts with a space so that ConsoleHtml can
  // join several classes and strip the first space once.
  for (const auto& entry : kPalette)
    if (entry.Rgb == *colour) return std::string(" ") + prefix + entry.Name;
  return {};
}

}  // namespace

// The class names here (fg-*, bg-*, b, h, sm, st-*, is-*, console, raw) are the ones the page
// builders emit, so renaming one on either side drops its styling.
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
.is-new{color:#b00020;font-weight:bold}.is-work{color:#9a6700;font-weight:bold}.is-done{color:#1d7a1d;font-weight:bold}
.open{color:#b00020;font-weight:bold}tr.ended td{color:#5a6676}.limited{color:#8a94a3}
.refreshed{color:#5a6676;margin-right:16px}
td.t{white-space:nowrap}
.workflow{display:flex;flex-wrap:wrap;gap:10px 28px;align-items:flex-end;background:#fff;padding:12px;border:1px solid #d5dbe3;border-radius:6px;margin-bottom:10px}
.workflow form{display:flex;align-items:flex-end;gap:8px;margin:0}
.workflow label{display:flex;flex-direction:column;font-size:13px;color:#4a5568}
select,textarea{font:inherit;padding:4px 6px;border:1px solid #b8c2cf;border-radius:4px}
textarea{width:420px;max-width:100%}
.note{white-space:pre-wrap}
tr.wide td{background:#fff4e0}
pre.sample{white-space:pre-wrap}
)";
}

std::string LoginPage(const std::string& message, const std::string& loginCsrf) {
  // The message and the login CSRF token are both escaped; the hidden csrf field is posted to
  // /login along with the name and password.
  return Head("Вход") + "<main><form class=\"login\" method=\"post\" action=\"/login\">" +
         "<h1>Вход для поддержки</h1>" +
         (message.empty() ? "" : "<p class=\"message\">" + E(message) + "</p>") +
         "<input type=\"hidden\" name=\"csrf\" value=\"" + E(loginCsrf) +
         "\"><label>Имя<input name=\"name\" autocomplete=\"username\" required autofocus></label>"
         "<label>Пароль<input name=\"password\" type=\"password\" autocomplete=\"current-password\" "
         "required></label><button type=\"submit\">Войти</button></form></main></body></html>\n";
}

std::string ConsoleHtml(const std::string& text) {
  std::string html;
  // Each source line is parsed on its own, so markup state does not carry across lines, and every
  // line, including the last, ends with "\n"; the console box's white-space:pre keeps the breaks.
  for (const std::string& line : Base::SplitLines(text)) {
    for (const Console::StyledRun& run : Console::ParseMarkupLine(line)) {
      // For a bold red run, classes becomes " fg-red b" and substr(1) yields class="fg-red b".
      std::string classes = ColourClass("fg-", run.Foreground) + ColourClass("bg-", run.Background);
      if (run.Bold) classes += " b";
      if (run.Heading) classes += " h";
      if (run.Small) classes += " sm";
      // A run with no styling is emitted as bare escaped text, without a span.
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
  // The public-IP row appears only when the report is flagged as differing and actually names an
  // address.
  const std::string named = row.PublicIPDiffers && !row.PublicIP.empty()
                                ? "<dt>Публичный IP в отчёте</dt><dd>" + E(row.PublicIP) +
                                      " <small>(отличается от адреса, с которого пришёл отчёт)</small></dd>"
                                : "";
  // The requested host gets its own row only when it differs from the target. The trace date is
  // followed by the offset note worked out from the receipt time.
  std::string body =
      "<dl class=\"facts\"><dt>Получен (UTC)</dt><dd>" + UtcText(row.ReceivedAt) +
      "</dd><dt>Адрес игрока</dt><dd>" + E(row.RemoteAddr) + "</dd>" + named +
      "<dt>Сеть игрока</dt><dd>" + E(row.SourceNetwork) +
      "</dd><dt>Имя источника</dt><dd>" + E(row.SourceName) + "</dd><dt>Объект</dt><dd>" +
      E(row.Target) + "</dd>" +
      (row.Host != row.Target ? "<dt>Объект в запросе программы</dt><dd>" + E(row.Host) + "</dd>"
                              : "") +
      "<dt>Дата трассировки (время игрока)</dt><dd id=\"trace-date\">" + E(row.TraceDate) +
      TraceOffsetNote(row.TraceDate, row.ReceivedAt) + "</dd><dt>Потери</dt><dd>" +
      (row.LossStopsAtHop ? "только на узле (узел ограничивает ответы)" : "доходят до цели") +
      "</dd><dt>Версия программы</dt><dd>" + E(row.ClientVersion) +
      "</dd><dt>Инцидент</dt><dd><a href=\"/incidents/" + N(r.IncidentId) + "\">" +
      N(r.IncidentId) + "</a></dd></dl>";
  // The same text is shown twice: rendered through the console markup, and escaped verbatim for
  // comparison.
  body += "<h2>Отчёт в цветах консоли</h2><div class=\"console\" id=\"console\">" +
          ConsoleHtml(row.Text) + "</div>";
  body += "<h2>Текст как он пришёл</h2><pre class=\"raw\" id=\"raw\">" + E(row.Text) + "</pre>";
  return Page(viewer, "Отчёт " + N(r.Id), body);
}

std::string OutboxPage(const Viewer& viewer, const std::string& state,
                       const std::vector<OutboxEntry>& entries) {
  std::string body = "<p class=\"tabs\">";
  // The empty key is the "all" tab and links to /outbox without a query. The tab equal to the
  // current state gets class "on".
  for (const auto& [key, words] : std::vector<std::pair<std::string, std::string>>{
           {"", "Все"}, {"pending", "Ожидают"}, {"failed", "С ошибкой"}, {"sent", "Отправлены"}})
    body += "<a href=\"/outbox" + (key.empty() ? "" : "?state=" + key) + "\"" +
            (key == state ? " class=\"on\"" : "") + ">" + words + "</a>";
  body += "<a href=\"/outbox.csv?state=" + state + "\">Скачать CSV</a></p>";
  // With no entries the tabs and CSV link are still shown, followed by an empty-list message
  // instead of the table.
  if (entries.empty()) return Page(viewer, "Уведомления", body + "<p class=\"empty\">Уведомлений нет.</p>");
  body +=
      "<table class=\"list\" id=\"outbox\"><thead><tr><th>№</th><th>Канал</th><th>Инцидент</th>"
      "<th>Вид</th><th>Состояние</th><th>Попыток</th><th>Создано (UTC)</th>"
      "<th>Следующая попытка (UTC)</th><th>Отправлено (UTC)</th><th>Ошибка</th></tr></thead><tbody>";
  for (const OutboxEntry& e : entries) {
    const char* kind = NoticeKindWords(e.Kind);
    // Any state other than "sent" or "failed" is shown as waiting.
    const char* stateWords = e.State == "sent"     ? "<span class=\"st-sent\">отправлено</span>"
                             : e.State == "failed" ? "<span class=\"st-failed\">ошибка</span>"
                                                   : "<span class=\"st-pending\">ожидает</span>";
    // A sent entry shows a dash for its next try. SentAt goes through UtcText, which prints "—"
    // for 0, so unsent entries show a dash there too.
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
