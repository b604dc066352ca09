#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "net/ServiceSettings.h"

namespace Trace {

// Everything a run decides by, copied when the run starts. Once a run is under way the
// window may change its options (a stop reloads SendReport from the check box and
// unlocks the option page); a running worker never sees those changes.
struct RunValues {
  float LossLow = 1.0f;
  float LossHigh = 4.0f;
  bool SendReport = true;
  bool ForceSendReport = false;
  bool CheckPubHosts = true;
  bool QueryPublicIP = true;
  int32_t CycleCount = 0;
  int32_t CyclesLeft = 0;
  std::string AppVersion;
  std::string ExeDir;     // where mtr/mtr is looked for
  std::string DataDir;    // marker and cache files
  std::string ReportURL;  // where problem reports are posted
  std::string HistoryFile;  // where each traced target is recorded; empty: nowhere
  std::vector<std::string> PublicSites;
  Net::ServiceSettings Services;  // the IP-information services and the network database
};

}  // namespace Trace
