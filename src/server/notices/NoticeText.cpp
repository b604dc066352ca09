/*
 * Builds the text of incident notices. Compose gathers Parts: the subject, the facts and, except
 * for closing notices, a plain copy of the first report with the reporter hidden and the size
 * capped. NoticeSubject and NoticeBody serve e-mail with CRLF line ends. TelegramText renders HTML
 * kept within kTelegramMaxUnits UTF-16 units. CleanText, CutUtf8 and the UTF-16 helpers keep
 * fields as valid UTF-8 without control characters.
 */
#include "server/notices/NoticeText.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/Text.h"
#include "console/ConsoleMarkup.h"
#include "server/Log.h"
#include "server/store/Reporter.h"
#include "trace/ReportText.h"

namespace Server {

namespace Notice {

namespace {

// One well-formed UTF-8 character at pos (shortest form, no surrogates, at most
// U+10FFFF), or U+FFFD with length 1.
char32_t DecodeAt(std::string_view text, size_t pos, size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  length = 1;
  if (b0 < 0x80) return b0;
  size_t n = 0;
  char32_t cp = 0;
  char32_t least = 0;
  // The lead byte gives the length and its payload bits; least is the smallest code point that
  // length may encode, so an overlong form such as C0 80 fails the final check.
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, least = 0x10000;
  } else {
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text yields one U+FFFD, and decoding goes on at the next
  // byte.
  if (pos + n > text.size()) return 0xFFFD;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    // Only the lead byte is consumed here, so the byte that broke the sequence is read again as a
    // character of its own.
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  length = n;
  return cp;
}

std::string KindSentence(const NoticeContent& n) {
  switch (n.Kind) {
    case NoticeKind::Opened:
      return Base::Format("Новый инцидент #%lld: потери доходят до цели.",
                          static_cast<long long>(n.IncidentId));
    case NoticeKind::Milestone:
      return Base::Format("Инцидент #%lld: число игроков с этой проблемой достигло %lld.",
                          static_cast<long long>(n.IncidentId), static_cast<long long>(n.Players));
    case NoticeKind::Summary:
      return Base::Format(
          "Сводка: лимит уведомлений этого канала за час исчерпан, задержано уведомлений: %lld. "
          "Ниже первый из них: инцидент #%lld.",
          static_cast<long long>(n.HeldBack), static_cast<long long>(n.IncidentId));
    case NoticeKind::Closed:
      // Only a resolved close names the assignee, in parentheses; the assignee is optional.
      return n.Resolved ? Base::Format("Инцидент #%lld отмечен как решённый%s.",
                                       static_cast<long long>(n.IncidentId),
                                       n.Assignee.empty() ? ""
                                                          : (" (" + n.Assignee + ")").c_str())
                        : Base::Format("Инцидент #%lld закончился: 30 минут без новых отчётов.",
                                       static_cast<long long>(n.IncidentId));
  }
  // Reached only for a Kind value outside the four cases.
  return {};
}

// "1 ч 05 мин", "12 мин".
std::string Duration(std::time_t seconds) {
  // For example, 3900 s is 65 minutes, which gives "1 ч 05 мин"; 59 s rounds down to "0 мин"; a
  // negative span shows as 0.
  if (seconds < 0) seconds = 0;
  const long long minutes = static_cast<long long>(seconds) / 60;
  if (minutes < 60) return Base::Format("%lld мин", minutes);
  return Base::Format("%lld ч %02lld мин", minutes / 60, minutes % 60);
}

// The target's loss: the last row of the report's hop table.
std::string TargetLoss(const NoticeContent& n) {
  // Parses the stored first report again; its last hop row is taken as the target's.
  const Trace::ReportTextFields fields = Trace::ReadReportText(n.FirstReportText);
  if (fields.Hops.empty()) return "";
  return Base::Format("%.1f%%", static_cast<double>(fields.Hops.back().Loss));
}

constexpr const char* kStopsAtHopMark =
    "Потери не доходят до цели: вероятно, узел ограничивает ответы, а не теряет трафик.";

std::string Field(std::string_view text) {
  std::string clean = CleanText(text, true);
  // The cut falls on a character boundary, and the three-byte ellipsis can take the result up to
  // three bytes past kMaxFieldBytes.
  if (clean.size() > kMaxFieldBytes) clean = CutUtf8(clean, kMaxFieldBytes) + "…";
  return clean;
}

// The longest prefix of a valid UTF-8 text of at most maxUnits UTF-16 units.
std::string CutUtf16Units(std::string_view text, size_t maxUnits) {
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A four-byte character lies outside the BMP and costs a surrogate pair; for example, with
    // maxUnits 3, "a😀b" keeps "a😀", since 'b' would make 4 units.
    const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    const size_t cost = length == 4 ? 2 : 1;
    // Stops before a character that would pass the limit or run past the end of the text.
    if (units + cost > maxUnits || i + length > text.size()) break;
    units += cost;
    i += length;
  }
  return std::string(text.substr(0, i));
}

std::string OrUnknown(std::string text) { return text.empty() ? "неизвестно" : text; }

}  // namespace

std::string CleanText(std::string_view text, bool singleLine) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t length = 1;
    const char32_t cp = DecodeAt(text, i, length);
    if (cp == '\r' || cp == '\n') {
      // A CR followed by an LF consumes both, so the pair gives one space or newline, not two.
      if (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++length;
      out += singleLine ? ' ' : '\n';
    } else if (cp == '\t') {
      out += ' ';
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      // dropped
    } else {
      Base::AppendUtf8(out, cp);
    }
    i += length;
  }
  return out;
}

std::string CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    // Only lead bytes are counted: one unit per character, or two when the lead byte starts a
    // four-byte sequence.
    if ((c & 0xC0) == 0x80) continue;
    units += (c & 0xF8) == 0xF0 ? 2 : 1;
  }
  return units;
}

std::string PlainReportText(std::string_view reportText) {
  // Tags left open on one line stay open on the next, as on the console page, so one
  // tokenizer reads all lines.
  Console::MarkupTokenizer tokenizer;
  std::string plain;
  for (const std::string& line : Base::SplitLines(reportText)) {
    // Only each run's text is kept, so the markup is dropped; a newline follows every line, the
    // last one included.
    for (const Console::StyledRun& run : tokenizer.Line(line)) plain += run.Text;
    plain += '\n';
  }
  // CleanText runs last, so whatever the runs' text carries also loses control characters and
  // invalid bytes.
  return CleanText(plain, false);
}

std::string FormatUtc(std::time_t when) {
  // A zero time and a stamp that UtcStamp leaves empty both read as unknown.
  const std::string text = when == 0 ? std::string() : UtcStamp(when, "%Y-%m-%d %H:%M UTC");
  return text.empty() ? "неизвестно" : text;
}

Parts Compose(const NoticeContent& n) {
  Parts parts;
  const std::string target = OrUnknown(Field(n.Target));
  const std::string source = OrUnknown(Field(n.SourceNetwork));
  const std::string hop = Field(n.HopAddress);
  const std::string hopNetwork = Field(n.HopNetwork);

  switch (n.Kind) {
    case NoticeKind::Opened:
      parts.Subject =
          Base::Format("Инцидент #%lld: потери до %s у игроков сети %s, начинаются на %s",
                       static_cast<long long>(n.IncidentId), target.c_str(), source.c_str(),
                       OrUnknown(hop).c_str());
      break;
    case NoticeKind::Milestone:
      parts.Subject =
          Base::Format("Инцидент #%lld: уже %lld игроков, потери до %s из сети %s",
                       static_cast<long long>(n.IncidentId), static_cast<long long>(n.Players),
                       target.c_str(), source.c_str());
      break;
    case NoticeKind::Summary:
      parts.Subject = Base::Format(
          "Сводка за час: задержано уведомлений: %lld (первое: инцидент #%lld, %s)",
          static_cast<long long>(n.HeldBack), static_cast<long long>(n.IncidentId), target.c_str());
      break;
    case NoticeKind::Closed:
      parts.Subject = Base::Format("Инцидент #%lld %s: %s, сеть %s, %s",
                                   static_cast<long long>(n.IncidentId),
                                   n.Resolved ? "решён" : "закончился", target.c_str(),
                                   source.c_str(), Duration(n.LastSeen - n.FirstSeen).c_str());
      break;
  }
  // The hint about a node limiting its replies is added to each kind but Closed, which also skips
  // the target's loss below.
  if (n.LossStopsAtHop && n.Kind != NoticeKind::Closed)
    parts.Subject += " [вероятно, узел ограничивает ответы]";

  std::string& f = parts.Facts;
  f += KindSentence(n) + "\n";
  if (n.LossStopsAtHop && n.Kind != NoticeKind::Closed)
    f += "\nВНИМАНИЕ: " + std::string(kStopsAtHopMark) + "\n";
  f += "\n";
  const std::string loss = n.Kind == NoticeKind::Closed ? "" : TargetLoss(n);
  f += "Цель: " + target + (loss.empty() ? "" : ", потери на цели " + loss) + "\n";
  std::string hopLine = hop.empty() ? "не определён" : hop;
  if (!hopNetwork.empty()) hopLine += " (сеть " + hopNetwork + ")";
  f += "Узел, с которого начинаются потери: " + hopLine + "\n";
  f += "Сеть игроков: " + source + "\n";
  f += Base::Format("Игроков: %lld, отчётов: %lld (потери доходят до цели: %lld из %lld)\n",
                    static_cast<long long>(n.Players), static_cast<long long>(n.Reports),
                    static_cast<long long>(n.ReachReports), static_cast<long long>(n.Reports));
  f += "Первый отчёт: " + FormatUtc(n.FirstSeen) + "\n";
  f += "Последний отчёт: " + FormatUtc(n.LastSeen) + "\n";
  if (n.Kind == NoticeKind::Closed) {
    f += "Длительность: " + Duration(n.LastSeen - n.FirstSeen) + "\n";
  } else if (!n.Assignee.empty()) {
    f += "В работе у: " + Field(n.Assignee) + "\n";
  }
  if (!n.DashboardUrl.empty()) f += "Инцидент на странице поддержки: " + Field(n.DashboardUrl) + "\n";

  if (n.Kind == NoticeKind::Closed) return parts;  // the report was quoted at the opening
  parts.ReportHeading =
      "Текст первого отчёта с потерями до цели (адрес и имя игрока скрыты; полный текст — "
      "на странице поддержки):";
  // The reporter's addresses and source name are hidden in the text after its markup is removed.
  std::string report = HideReporter(
      PlainReportText(n.FirstReportText),
      {n.FirstReportPublicIP, n.FirstReportSender}, n.FirstReportSourceName);
  while (!report.empty() && report.back() == '\n') report.pop_back();
  if (report.empty()) {
    parts.Report = "(пусто)\n";
  } else if (report.size() > kMaxReportBytes) {
    const size_t whole = report.size();
    report = CutUtf8(report, kMaxReportBytes);
    parts.Report = report + Base::Format("\n[… текст отчёта сокращён: показано %zu из %zu байт]\n",
                                         report.size(), whole);
  } else {
    parts.Report = report + "\n";
  }
  return parts;
}

std::string TelegramText(const NoticeContent& notice) {
  Parts parts = Compose(notice);
  // A closing notice has no report part, so it gets no length check.
  if (parts.ReportHeading.empty())
    return "<b>" + Base::EscapeHtml(parts.Subject) + "</b>\n\n" + Base::EscapeHtml(parts.Facts);
  const std::string head = parts.Subject + "\n\n" + parts.Facts + "\n" + parts.ReportHeading + "\n";
  // Lengths are counted in UTF-16 units on the text before HTML escaping.
  const size_t headUnits = Utf16Length(head);
  std::string report = parts.Report;
  if (headUnits + Utf16Length(report) > kTelegramMaxUnits) {
    const std::string note = "\n[… сокращено: полный текст в письме и на сервере]";
    // The report gets the limit minus the head and the note, but never fewer than 16 units; for
    // example, with a limit of 4096, a head of 1000 and a note of 50, it keeps 3046 units.
    const size_t room = kTelegramMaxUnits > headUnits + Utf16Length(note) + 16
                            ? kTelegramMaxUnits - headUnits - Utf16Length(note)
                            : 16;
    report = CutUtf16Units(report, room) + note;
  }
  while (!report.empty() && report.back() == '\n') report.pop_back();
  // Each part is escaped on its own, so only the b and pre tags act as markup.
  return "<b>" + Base::EscapeHtml(parts.Subject) + "</b>\n\n" + Base::EscapeHtml(parts.Facts) +
         "\n" + Base::EscapeHtml(parts.ReportHeading) + "\n<pre>" + Base::EscapeHtml(report) +
         "</pre>";
}

}  // namespace Notice

std::string NoticeSubject(const NoticeContent& notice) { return Notice::Compose(notice).Subject; }

std::string NoticeBody(const NoticeContent& notice) {
  Notice::Parts parts = Notice::Compose(notice);
  const std::string text = parts.ReportHeading.empty()
                               ? parts.Facts
                               : parts.Facts + "\n" + parts.ReportHeading + "\n" + parts.Report;
  std::string crlf;
  // Room for about one inserted CR per 32 bytes.
  crlf.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    // Each LF becomes CRLF, the line end of SMTP message text.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace Server
