/*
 * Copies the current run options into RunValues, adding the report URL, the history file path and
 * the public sites.
 */
#include "trace/RunValues.h"

#include "app/RunOptions.h"
#include "app/Services.h"
#include "history/Database.h"
#include "net/ProblemReport.h"

namespace Trace {

RunValues CurrentRunValues() {
  const App::RunOptionsT& o = App::RunOptions();
  RunValues v;
  v.LossLow = o.LossLow;
  v.LossHigh = o.LossHigh;
  v.SendReport = o.SendReport;
  v.ForceSendReport = o.ForceSendReport;
  v.CheckPubHosts = o.CheckPubHosts;
  v.QueryPublicIP = o.QueryPublicIP;
  v.CycleCount = o.CycleCount;
  v.CyclesLeft = o.CyclesLeft;
  v.AppVersion = o.AppVersion;
  v.ExeDir = o.ExeDir;
  v.DataDir = o.DataDir;
  v.ReportURL = Net::ReportTargetUrl();
  // The history file path is derived from the data folder.
  v.HistoryFile = History::HistoryFilePath(o.DataDir);
  v.PublicSites = App::Services().PublicSites;
  return v;
}

}  // namespace Trace
