#include "history/Export.h"

#include <cstdio>
#include <string_view>

#include "console/Stamps.h"

namespace History {
namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Whether a report was sent, in the user's words.
const char* SendWords(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::Sent:
      return "отправлен";
    case SendOutcome::AlreadySent:
      return "уже отправлялся";
    case SendOutcome::Off:
      return "отправка выключена";
    case SendOutcome::Failed:
      return "не отправлен: ошибка";
    case SendOutcome::NotNeeded:
      break;
  }
  return "не требовался";
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

// One that begins with what a spreadsheet reads as the start of a formula gets an
// apostrophe before it, which shows the text as it is and runs nothing.
std::string CsvTextField(const std::string& text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    return CsvField("'" + text);
  return CsvField(text);
}

const char* VerdictWords(Verdict verdict) {
  switch (verdict) {
    case Verdict::Client:
      return "проблема в оборудовании клиента";
    case Verdict::Provider:
      return "проблема в оборудовании провайдера";
    case Verdict::Further:
      return "проблема за пределами сети провайдера";
    case Verdict::None:
      break;
  }
  return "проблем нет";
}

std::string LocalStamp(int64_t time) {
  return Console::DateTimeStamp(":", Console::LocalTime(static_cast<std::time_t>(time)));
}

std::string TracesCsv(const std::vector<StoredTrace>& traces) {
  // The byte order mark lets spreadsheet programs read the Cyrillic as UTF-8.
  std::string csv =
      "\xEF\xBB\xBFВремя,Объект,Адрес объекта,Вердикт,Отчёт провайдеру,Потери до объекта (%),"
      "Средняя задержка (мс),Худшие потери на промежуточном узле (%)\r\n";
  for (const StoredTrace& t : traces) {
    csv += LocalStamp(t.Trace.Time) + ",";
    csv += CsvTextField(t.Trace.Target) + ",";
    csv += CsvTextField(t.Trace.Destination) + ",";
    csv += std::string(VerdictWords(t.Trace.TraceVerdict)) + ",";
    csv += std::string(SendWords(t.Trace.Send)) + ",";
    if (t.Summary.HasHops) {
      csv += Number(t.Summary.TargetLoss) + "," + Number(t.Summary.TargetAvg) + "," +
             Number(t.Summary.WorstMiddleLoss);
    } else {
      csv += ",,";
    }
    csv += "\r\n";
  }
  return csv;
}

}  // namespace History
