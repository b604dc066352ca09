#include "history/Export.h"

#include <cstdio>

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

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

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
  std::string csv =
      "time,target,destination,verdict,send,target_loss_percent,target_avg_ms,"
      "worst_middle_loss_percent\r\n";
  for (const StoredTrace& t : traces) {
    csv += LocalStamp(t.Trace.Time) + ",";
    csv += CsvField(t.Trace.Target) + ",";
    csv += CsvField(t.Trace.Destination) + ",";
    csv += std::string(VerdictName(t.Trace.TraceVerdict)) + ",";
    csv += std::string(SendOutcomeName(t.Trace.Send)) + ",";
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
