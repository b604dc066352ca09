#pragma once
// mtr's JSON report written by our own tracer (mtrkorvane-trace on Windows): the members
// ReadMtrReport reads, in mtr's layout, so that nothing above the runner can tell the two apart.
#include <cstdint>
#include <string>
#include <vector>

#include "trace/MtrReport.h"

namespace Trace {

// One hop's probes as mtr's report mode counts them: every probe sent, every reply's time.
class HopTally {
 public:
  void Sent() { ++m_sent; }
  // A reply from address after ms milliseconds; the hop keeps the first address it heard.
  void Replied(const std::string& address, double ms);

  int32_t SentCount() const { return m_sent; }
  int32_t Received() const { return m_received; }
  const std::string& Host() const { return m_host; }
  // Loss%, Snt, Last, Avg, Best, Wrst and StDev as mtr gives them (StDev of the sample,
  // 0 below two replies); Host "???" when nothing answered.
  MtrRow Row(int32_t count) const;

 private:
  int32_t m_sent = 0;
  int32_t m_received = 0;
  std::string m_host;
  double m_last = 0, m_best = 0, m_worst = 0;
  double m_mean = 0, m_m2 = 0;  // running mean and sum of squared deviations
};

struct MtrReportHeader {
  std::string Source;       // the local host name
  std::string Destination;  // the target as it was given
  int32_t Tests = 0;        // probes per hop (-c)
};

// The whole report, as mtr -j prints it (four-space indentation, a final line break).
std::string WriteMtrReport(const MtrReportHeader& header, const HopRows& rows);

// The hops worth reporting out of one tally per TTL (index 0 is TTL 1): up to the first hop
// the destination answered from, else up to the last hop that answered at all.
HopRows ReportRows(const std::vector<HopTally>& hops, const std::string& destinationAddress);

}  // namespace Trace
