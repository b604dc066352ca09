#pragma once
// mtr's report mode over the Windows ICMP API: count rounds, every TTL probed once a
// round, up to the destination's hop (30 at most).
#include <cstdint>
#include <string>
#include <vector>

#include "trace/MtrReportWriter.h"

namespace Tracer {

struct TraceResult {
  bool Ok = false;
  std::string Error;                     // why no probe could be sent
  std::string DestinationAddress;        // dotted IPv4
  std::vector<Trace::HopTally> Hops;     // index 0 is TTL 1
};

// target: a host name or dotted address, resolved to IPv4.
TraceResult RunIcmpTrace(const std::string& target, int32_t rounds);

}  // namespace Tracer
