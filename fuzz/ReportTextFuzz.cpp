// A posted report text as the report server reads it. Besides not failing, the table it
// finds, printed again by the worker's own table code, reads back the same.
#include <algorithm>
#include <cmath>

#include "FuzzSupport.h"
#include "base/Text.h"
#include "trace/ReportText.h"

namespace {

// The same loss as the table prints it: a reading is only as fine as "%7.1f".
std::string Printed(float loss) { return Base::Format("%.1f", static_cast<double>(loss)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = Fuzz::Text(data, size);
  const Trace::ReportTextFields fields = Trace::ReadReportText(text);

  Fuzz::Check(!fields.Parsed || !fields.Hops.empty(), "a parsed report has rows");
  Fuzz::Check(fields.Hops.size() <= 256, "the table is bounded");
  Fuzz::Check(fields.FirstProblemIndex >= -1 &&
                  fields.FirstProblemIndex < static_cast<int>(fields.Hops.size()),
              "the first problem row is a row");
  if (fields.FirstProblemIndex >= 0) {
    const auto first = static_cast<size_t>(fields.FirstProblemIndex);
    Fuzz::Check(fields.Hops[first].IsProblem, "the first problem row is marked");
    for (size_t i = 0; i < first; ++i)
      Fuzz::Check(!fields.Hops[i].IsProblem, "no problem row before the first");
  }
  Fuzz::Check(!fields.LossStopsAtHop || (fields.FirstProblemIndex >= 0 && fields.LossLow),
              "loss stops at a hop only with a problem row and a criterion");

  if (fields.Hops.empty()) return 0;
  // The table's printf-style formatting ends a host at a NUL byte, as it always has.
  for (const auto& hop : fields.Hops)
    if (hop.Host.find('\0') != std::string::npos) return 0;
  size_t width = 0;
  for (const auto& hop : fields.Hops) width = std::max(width, hop.Host.size());
  std::string table =
      std::string(Trace::HeaderLabel::Target) + "t\r\n" + Trace::HopTableHeading(width) + "\r\n";
  for (const auto& hop : fields.Hops)
    table += Trace::HopTableRow(hop.Count, Trace::HopTableCells(hop.Host, hop.Loss, hop.Snt, width),
                                hop.IsProblem) +
             "\r\n";
  const Trace::ReportTextFields again = Trace::ReadReportText(table);
  Fuzz::Check(again.Parsed, "a table printed again is read");
  Fuzz::Check(again.Hops.size() == fields.Hops.size(), "the same number of rows");
  for (size_t i = 0; i < fields.Hops.size(); ++i) {
    const auto& a = fields.Hops[i];
    const auto& b = again.Hops[i];
    Fuzz::Check(a.Count == b.Count && a.Host == b.Host && a.Snt == b.Snt &&
                    a.IsProblem == b.IsProblem && Printed(a.Loss) == Printed(b.Loss),
                "a row printed again reads the same");
  }
  return 0;
}
