// mtr's JSON report, as the worker reads it: the report model with its two steps, and
// the early collection of hop addresses for the name lookups.
#include "FuzzSupport.h"
#include "trace/MtrReport.h"
#include "trace/ReverseLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output = Fuzz::Text(data, size);
  Trace::HopRows rows;
  std::string headerSource, headerDestination;
  int headers = 0;
  int nextHop = 0;
  const Trace::MtrReportResult result = Trace::ReadMtrReport(
      output,
      [&](const std::string& source, const std::string& destination) {
        ++headers;
        headerSource = source;
        headerDestination = destination;
      },
      [&](int index, int hopCount, Trace::MtrRow& row) {
        Fuzz::Check(index == nextHop++, "hops are read in order");
        Fuzz::Check(static_cast<size_t>(hopCount) == rows.size(), "rows are sized first");
        row.IsProblem = row.Loss >= 4.0f;
      },
      rows);
  Fuzz::Check(headers <= 1, "the header step runs at most once");
  if (result.Complete) {
    Fuzz::Check(headers == 1, "a complete report ran the header step");
    Fuzz::Check(result.Source == headerSource && result.Destination == headerDestination,
                "the result names what the header step saw");
    Fuzz::Check(static_cast<size_t>(nextHop) == rows.size(), "every hop was read");
    const std::vector<std::string> hosts = Trace::ReportHubHosts(output);
    Fuzz::Check(hosts.size() == rows.size(), "the early lookups see every hop");
    for (size_t i = 0; i < hosts.size(); ++i)
      Fuzz::Check(hosts[i] == rows[i].Host, "the early lookups see each hop's address");
  } else {
    Fuzz::Check(result.Source.empty() && result.Destination.empty(),
                "a failed reading returns no names");
    Trace::ReportHubHosts(output);
  }
  return 0;
}
