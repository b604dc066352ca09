// The two forms of the support report: HTML with inline styles and the chart as a data
// URI (nothing outside the file is referred to), and plain text with the same content.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "console/Stamps.h"
#include "history/Export.h"
#include "history/SupportReport.h"

namespace History {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// format must take exactly one double; snprintf cuts anything beyond 47 bytes instead of
// overrunning.
std::string Fixed(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "UTC+03:00" for the local zone at that moment.
std::string ZoneOf(int64_t time) {
  const std::tm local = Console::LocalTime(static_cast<std::time_t>(time));
  char zone[8] = {};
  // %z gives a form like "+0300".
  std::strftime(zone, sizeof zone, "%z", &local);
  const std::string z = zone;
  // "+0300" becomes "UTC+03:00"; any other length, such as an empty result, falls back to plain
  // "UTC".
  return z.size() == 5 ? "UTC" + z.substr(0, 3) + ":" + z.substr(3) : "UTC";
}

// NotNeeded and any value outside the named cases reach the text after the switch.
const char* SendWords(SendOutcome send) {
  switch (send) {
    case SendOutcome::Sent:
      return "отчёт отправлен";
    case SendOutcome::AlreadySent:
      return "такой отчёт уже отправлялся";
    case SendOutcome::Off:
      return "отправка отчётов была выключена";
    case SendOutcome::Failed:
      return "отчёт отправить не удалось";
    case SendOutcome::NotNeeded:
      break;
  }
  return "отчёт не требовался";
}

std::string Period(const SupportReportRequest& r) {
  // To is exclusive, so From 1000 and To 4600 show 1000 to 4599; the zone is taken at To, so a
  // range across a zone change shows the zone of its end.
  return LocalStamp(r.From) + " — " + LocalStamp(r.To > r.From ? r.To - 1 : r.To) + " (" +
         ZoneOf(r.To) + ")";
}

Pairs HeadPairs(const SupportReportData& d) {
  Pairs p = {{"Объект трассировки", d.Request.Target}, {"Период", Period(d.Request)}};
  // The criterion line only appears when the latest trace's run had one.
  if (!d.Criteria.empty()) p.push_back({"Критерий качества сети", d.Criteria});
  p.push_back({"Отчёт составлен", LocalStamp(d.Request.Made)});
  return p;
}

std::vector<Pairs> SourcePairs(const SupportReportData& d) {
  std::vector<Pairs> all;
  auto or_unknown = [](const std::string& v) {
    return v.empty() ? std::string("не определён") : v;
  };
  // One group of pairs per source, in the order of Sources; an empty address or provider shows as
  // unknown.
  for (const RunInfo& s : d.Sources)
    all.push_back({{"Публичный IP", or_unknown(s.PublicIP)},
                   {"Сеть (CIDR)", s.Network.empty() ? std::string("не определена") : s.Network},
                   {"Провайдер", or_unknown(s.Provider)},
                   {"Последняя трассировка оттуда", LocalStamp(s.StartTime)}});
  return all;
}

Pairs SummaryPairs(const SupportReportData& d) {
  const RangeSummary& s = d.Summary;
  Pairs p = {{"Трассировок", std::to_string(s.Traces)},
             {"С проблемами", std::to_string(s.Problems)}};
  // Only verdicts with a nonzero count are listed, in this fixed order; ByVerdict is indexed by
  // the verdict's numeric value.
  for (Verdict v : {Verdict::Client, Verdict::Provider, Verdict::Further}) {
    const int64_t n = s.ByVerdict[static_cast<int>(v)];
    if (n > 0) p.push_back({std::string("— ") + VerdictWords(v), std::to_string(n)});
  }
  // Without measured values the loss and delay lines are left out instead of showing zeros.
  if (s.HasValues) {
    p.push_back({"Наибольшие потери до объекта", Fixed("%.1f %%", s.WorstTargetLoss)});
    p.push_back({"Средняя задержка до объекта", Fixed("%.1f мс", s.AverageDelay)});
    p.push_back({"Наибольшая задержка до объекта", Fixed("%.1f мс", s.WorstDelay)});
  }
  return p;
}

std::string TraceLine(const StoredTrace& t) {
  return LocalStamp(t.Trace.Time) + "; вердикт: " + VerdictWords(t.Trace.TraceVerdict) + "; " +
         SendWords(t.Trace.Send);
}

std::vector<std::string> HopCells(const HopRecord& h) {
  // The cell order must match kHopHeads; cells 1 and 2 are address and name, which IsTextColumn
  // aligns left.
  return {std::to_string(h.Number),
          h.Host,
          h.Name,
          Fixed("%.1f", h.Loss),
          std::to_string(h.Snt),
          Fixed("%.1f", h.Last),
          Fixed("%.1f", h.Avg),
          Fixed("%.1f", h.Best),
          Fixed("%.1f", h.Wrst),
          Fixed("%.1f", h.StDev)};
}

const std::vector<std::string> kHopHeads = {"#",    "Host", "Имя",  "Loss%", "Snt",
                                            "Last", "Avg",  "Best", "Wrst",  "StDev"};

// A table of the report: heads, rows of cells, and the rows to mark as problem rows.
// The second and third columns (address and name) are texts, the others numbers.
struct Table {
  std::vector<std::string> Heads;
  std::vector<std::vector<std::string>> Rows;
  // One entry per row; TableHtml and AddTable index it by row number.
  std::vector<bool> Marked;
};

// Every other column is right-aligned in HTML and padded on the left in text.
bool IsTextColumn(size_t column) { return column == 1 || column == 2; }

Table HopTable(const std::vector<HopRecord>& hops) {
  Table t{kHopHeads, {}, {}};
  for (const HopRecord& h : hops) {
    t.Rows.push_back(HopCells(h));
    t.Marked.push_back(h.Problem);
  }
  return t;
}

// The path over the range; an address that was a problem hop in any trace is marked.
Table PathTable(const std::vector<PathHop>& path) {
  Table t{{"#", "Host", "Имя", "Трассировок", "С потерями", "Проблемным", "Loss% ср.",
           "Loss% макс.", "Avg ср.", "Wrst макс."},
          {},
          {}};
  for (const PathHop& h : path) {
    t.Rows.push_back({std::to_string(h.Number), h.Host, h.Name, std::to_string(h.Traces),
                      std::to_string(h.WithLoss), std::to_string(h.Problems),
                      Fixed("%.1f", h.MeanLoss), Fixed("%.1f", h.MaxLoss), Fixed("%.1f", h.MeanAvg),
                      Fixed("%.1f", h.MaxWrst)});
    // A single trace in which the address was a problem hop is enough to mark its row.
    t.Marked.push_back(h.Problems > 0);
  }
  return t;
}

const char* const kPathTitle = "Путь за период";

std::string PathAbout(const SupportReportData& d) {
  // When the range has more than kPathMaxTraces traces, the text names both that limit and the
  // total.
  const std::string over = d.Summary.Traces > kPathMaxTraces
                               ? "по последним " + std::to_string(kPathMaxTraces) +
                                     " трассировкам периода (всего их " +
                                     std::to_string(d.Summary.Traces) + ")"
                               : std::string("по всем трассировкам периода");
  return "Каждый адрес на своём месте пути " + over +
         ": в скольких он отвечал, в скольких терял пакеты и в скольких был проблемным "
         "узлом; потери и задержки — средние и наибольшие.";
}

std::vector<std::string> AllNotes(const SupportReportData& d) {
  std::vector<std::string> notes;
  for (const std::string& n : LossNotes(d.WorstHops)) notes.push_back("Худшая трассировка. " + n);
  // The latest trace's notes are skipped when its Id is the worst trace's, so the same notes do
  // not appear twice.
  if (d.Latest && (!d.Worst || d.Latest->Id != d.Worst->Id))
    for (const std::string& n : LossNotes(d.LatestHops))
      notes.push_back("Последняя трассировка. " + n);
  return notes;
}

std::string Version(const SupportReportData& d) {
  return "Составлено программой mtr-korvane, версия " + d.Request.AppVersion + ".";
}

// --- HTML ---

std::string Base64(const std::string& bytes) {
  static const char* const alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes gives four characters: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Only whole groups are handled here; i + 2 < size keeps the reads inside the input.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                       (uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // A one-byte tail gives two characters and "==", a two-byte tail three and "=": "M" becomes
  // "TQ==".
  if (i < bytes.size()) {
    uint32_t n = uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) n |= uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

const char* const kH2 = "<h2 style=\"font-size:16px; margin:22px 0 8px 0; color:#1F3A5F;\">";
const char* const kMuted = "color:#555555;";
// The problem rows look as they do in the program's console.
const char* const kProblemRow = "color:white; background:red;";

std::string PairTable(const Pairs& pairs) {
  std::string html = "<table style=\"border-collapse:collapse; margin:0 0 8px 0;\">\n";
  for (const auto& [label, value] : pairs)
    html += "<tr><td style=\"padding:2px 16px 2px 0; " + std::string(kMuted) + "\">" +
            Base::EscapeHtml(label) + "</td><td style=\"padding:2px 0;\">" +
            Base::EscapeHtml(value) + "</td></tr>\n";
  return html + "</table>\n";
}

std::string TableHtml(const Table& t) {
  std::string html =
      "<table style=\"border-collapse:collapse; font-family:monospace; font-size:13px;\">\n<tr>";
  for (const std::string& head : t.Heads)
    html += "<th style=\"padding:3px 8px; background:#333333; color:white; text-align:left;\">" +
            Base::EscapeHtml(head) + "</th>";
  html += "</tr>\n";
  for (size_t r = 0; r < t.Rows.size(); ++r) {
    // A marked row takes the red style instead of the bottom border.
    html += t.Marked[r] ? "<tr style=\"" + std::string(kProblemRow) + "\">"
                        : std::string("<tr style=\"border-bottom:1px solid #DDDDDD;\">");
    const auto& cells = t.Rows[r];
    for (size_t c = 0; c < cells.size(); ++c)
      html += std::string("<td style=\"padding:2px 8px; text-align:") +
              (IsTextColumn(c) ? "left" : "right") + ";\">" + Base::EscapeHtml(cells[c]) + "</td>";
    html += "</tr>\n";
  }
  return html + "</table>\n";
}

std::string HopTableHtml(const std::vector<HopRecord>& hops) {
  // A trace with no hops read gets a muted note instead of an empty table.
  if (hops.empty()) return "<p style=\"" + std::string(kMuted) + "\">Отчёт mtr не прочитан.</p>\n";
  return TableHtml(HopTable(hops));
}

std::string RenderHtml(const SupportReportData& d) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n<title>Отчёт о "
      "качестве связи: " +
      Base::EscapeHtml(d.Request.Target) +
      "</title>\n</head>\n<body style=\"font-family:sans-serif; font-size:14px; color:#222222; "
      "background:#FFFFFF; margin:24px; max-width:1040px;\">\n"
      "<h1 style=\"font-size:21px; margin:0 0 12px 0;\">Отчёт о качестве связи</h1>\n";
  html += PairTable(HeadPairs(d));

  html += std::string(kH2) + "Откуда проводились трассировки</h2>\n";
  const auto sources = SourcePairs(d);
  if (sources.empty()) html += "<p style=\"" + std::string(kMuted) + "\">Не определено.</p>\n";
  for (const Pairs& s : sources) html += PairTable(s);

  html += std::string(kH2) + "Итоги за период</h2>\n" + PairTable(SummaryPairs(d));

  // The chart is embedded as a data URI, so the file needs nothing beside it; with no PNG bytes
  // the section is left out.
  if (!d.Request.ChartPng.empty())
    html += std::string(kH2) + "График</h2>\n<img alt=\"График потерь и задержки\" " +
            "style=\"max-width:100%; border:1px solid #CCCCCC;\" src=\"data:image/png;base64," +
            Base64(d.Request.ChartPng) + "\">\n";

  // Each title is paired with pointers to its optional trace and hop list, so both sections share
  // one loop and a missing trace skips its section.
  const std::pair<const char*,
                  std::pair<const std::optional<StoredTrace>*, const std::vector<HopRecord>*>>
      traces[] = {{"Худшая трассировка", {&d.Worst, &d.WorstHops}},
                  {"Последняя трассировка", {&d.Latest, &d.LatestHops}}};
  for (const auto& [title, trace] : traces) {
    if (!*trace.first) continue;
    html += std::string(kH2) + title + "</h2>\n<p style=\"margin:0 0 6px 0;\">" +
            Base::EscapeHtml(TraceLine(**trace.first)) + "</p>\n" + HopTableHtml(*trace.second);
  }
  if (!d.Path.empty())
    html += std::string(kH2) + kPathTitle + "</h2>\n<p style=\"margin:0 0 6px 0;\">" +
            Base::EscapeHtml(PathAbout(d)) + "</p>\n" + TableHtml(PathTable(d.Path));
  // The HTML always prints this legend, while the text prints its own only when there is a trace.
  html += "<p style=\"" + std::string(kMuted) +
          " font-size:12px;\">Строки на красном фоне — проблемные узлы, как в консоли "
          "программы.</p>\n";

  const auto notes = AllNotes(d);
  if (!notes.empty()) {
    html += std::string(kH2) +
            "Замечания о потерях</h2>\n<ul style=\"margin:0; padding-left:20px;\">\n";
    for (const std::string& n : notes)
      html += "<li style=\"margin:3px 0;\">" + Base::EscapeHtml(n) + "</li>\n";
    html += "</ul>\n";
  }
  html += "<p style=\"margin-top:24px; font-size:12px; " + std::string(kMuted) + "\">" +
          Base::EscapeHtml(Version(d)) + "</p>\n</body>\n</html>\n";
  return html;
}

// --- text ---

// The width of a UTF-8 text in characters.
size_t Width(const std::string& text) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "Имя", 6 bytes, has width
  // 3, and each character counts as one column.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string PadRight(const std::string& text, size_t width) {
  const size_t w = Width(text);
  // Text that is already wide enough comes back whole and is never cut.
  return w >= width ? text : text + std::string(width - w, ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
  const size_t w = Width(text);
  return w >= width ? text : std::string(width - w, ' ') + text;
}

void AddPairs(std::vector<std::string>& lines, const Pairs& pairs) {
  size_t width = 0;
  // Labels are padded to the longest, so the colons line up.
  for (const auto& p : pairs) width = std::max(width, Width(p.first));
  for (const auto& [label, value] : pairs) lines.push_back(PadRight(label, width) + " : " + value);
}

void AddHeading(std::vector<std::string>& lines, const std::string& title) {
  lines.push_back("");
  lines.push_back(title);
  // The underline is as long as the title in characters, not bytes.
  lines.push_back(std::string(Width(title), '-'));
}

void AddTable(std::vector<std::string>& lines, const Table& t) {
  // Widths start from the heads, and each row is expected to have no more cells than there are
  // heads.
  std::vector<size_t> widths(t.Heads.size(), 0);
  for (size_t c = 0; c < t.Heads.size(); ++c) widths[c] = Width(t.Heads[c]);
  for (const auto& row : t.Rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  // Row 0 is the head row; marked rows start with "! " and the others with two spaces, so the
  // columns stay aligned.
  for (size_t r = 0; r <= t.Rows.size(); ++r) {
    const auto& cells = r == 0 ? t.Heads : t.Rows[r - 1];
    std::string line = r > 0 && t.Marked[r - 1] ? "! " : "  ";
    for (size_t c = 0; c < cells.size(); ++c) {
      line += IsTextColumn(c) ? PadRight(cells[c], widths[c]) : PadLeft(cells[c], widths[c]);
      if (c + 1 < cells.size()) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
}

void AddHopTable(std::vector<std::string>& lines, const std::vector<HopRecord>& hops) {
  if (hops.empty()) {
    lines.push_back("Отчёт mtr не прочитан.");
    return;
  }
  AddTable(lines, HopTable(hops));
}

std::string RenderText(const SupportReportData& d) {
  std::vector<std::string> lines = {"Отчёт о качестве связи", "======================", ""};
  AddPairs(lines, HeadPairs(d));

  AddHeading(lines, "Откуда проводились трассировки");
  const auto sources = SourcePairs(d);
  if (sources.empty()) lines.push_back("Не определено.");
  for (size_t i = 0; i < sources.size(); ++i) {
    // A blank line separates sources, with none before the first.
    if (i) lines.push_back("");
    AddPairs(lines, sources[i]);
  }

  AddHeading(lines, "Итоги за период");
  AddPairs(lines, SummaryPairs(d));
  if (!d.Request.ChartPng.empty()) {
    lines.push_back("");
    // Plain text cannot carry the image, so it points to the HTML.
    lines.push_back("График — в HTML-версии этого отчёта.");
  }

  if (d.Worst) {
    AddHeading(lines, "Худшая трассировка");
    lines.push_back(TraceLine(*d.Worst));
    AddHopTable(lines, d.WorstHops);
  }
  if (d.Latest) {
    AddHeading(lines, "Последняя трассировка");
    lines.push_back(TraceLine(*d.Latest));
    AddHopTable(lines, d.LatestHops);
  }
  if (!d.Path.empty()) {
    AddHeading(lines, kPathTitle);
    lines.push_back(PathAbout(d));
    AddTable(lines, PathTable(d.Path));
  }
  // The legend is printed only when a hop table or its note may have been printed.
  if (d.Worst || d.Latest) {
    lines.push_back("");
    lines.push_back("Строки с «!» — проблемные узлы (в консоли программы они выделены красным).");
  }

  const auto notes = AllNotes(d);
  if (!notes.empty()) {
    AddHeading(lines, "Замечания о потерях");
    for (const std::string& n : notes) lines.push_back("* " + n);
  }
  lines.push_back("");
  lines.push_back(Version(d));

  std::string text;
  // Every line, the last included, ends with CR LF.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

SupportReportFiles RenderSupportReport(const SupportReportData& data) {
  // Both forms are rendered from the same data, so they carry the same masked content.
  return {RenderHtml(data), RenderText(data)};
}

}  // namespace History
