#pragma once
// Reads back the text of a problem report: the per-target header lines, the hop table
// and the problem lines that the worker writes (WorkerText.cpp, HopAnalysis.cpp). The
// report server reads what players post with it; it never throws and fills what it
// finds, so a text from an older or a foreign client still yields what it can.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Trace {

// The labels of the per-target header lines, each padded to 25 characters before " : ".
namespace HeaderLabel {
inline constexpr std::string_view PublicIP = "Публичный IP источника : ";
inline constexpr std::string_view SourceCidr = "CIDR источника         : ";
inline constexpr std::string_view SourceFirstIP = "FirstIP источника      : ";
inline constexpr std::string_view SourceLastIP = "LastIP источника       : ";
inline constexpr std::string_view SourceName = "Имя источника          : ";
inline constexpr std::string_view Target = "Объект трассировки     : ";
inline constexpr std::string_view TraceDate = "Дата трассировки       : ";
inline constexpr std::string_view Criteria = "Критерии качества сети : ";
inline constexpr std::string_view ClientVersion = "Версия mtr-korvane     : ";
inline constexpr std::string_view ForceSendReport = "Режим ForceSendReport  : ";
inline constexpr std::string_view On = "On";
inline constexpr std::string_view Off = "Off";
}  // namespace HeaderLabel

// The hop table as the worker prints it. Widths count bytes; hostWidth is the longest
// host text of the table (0: hosts are printed without padding).
// The heading row: five blanks, "Host" in the host column, "Loss%" and "Snt".
std::string HopTableHeading(size_t hostWidth);
// The host column, the loss and the probe count: the part of a row that the digest
// also takes.
std::string HopTableCells(const std::string& host, float loss, int snt, size_t hostWidth);
// A row: the hop number before the cells, all in the red span for a problem hop.
std::string HopTableRow(int count, const std::string& cells, bool problem);

// One row of the report's hop table.
struct ReportHopRow {
  int Count = 0;     // the hop number as printed
  std::string Host;  // address (or name) as printed, blanks trimmed
  float Loss = 0;    // percent
  int Snt = 0;
  bool IsProblem = false;  // the row is marked as a problem hop
};

struct ReportTextFields {
  // The header's target line and, after it, a table of at least one row were found.
  // Header lines count only before the table's heading, the first of each label; rows
  // end at the first line that is not one, and at 256 rows.
  bool Parsed = false;
  std::string PublicIP;       // "Публичный IP источника"; empty when absent
  std::string SourceCidr;     // "CIDR источника"
  std::string SourceFirstIP;  // "FirstIP источника"
  std::string SourceLastIP;   // "LastIP источника"
  std::string SourceName;     // "Имя источника"
  std::string Target;         // "Объект трассировки"
  std::string TraceDate;      // "Дата трассировки" as written (YYYY.MM.DD HH:MM:SS)
  std::string Criteria;       // "Критерии качества сети" as written
  std::optional<float> LossLow, LossHigh;  // the criterion's thresholds, when readable
  std::string ClientVersion;               // "Версия mtr-korvane"
  std::optional<bool> ForceSendReport;     // "Режим ForceSendReport"
  std::vector<ReportHopRow> Hops;
  // The first row marked as a problem; -1 when none.
  int FirstProblemIndex = -1;
  // A row is marked a problem while the target's own loss (the last row) is below the
  // criterion's low threshold: the hop only rate-limits its answers. False when the
  // criterion's thresholds cannot be read.
  bool LossStopsAtHop = false;
};

ReportTextFields ReadReportText(std::string_view text);

}  // namespace Trace
