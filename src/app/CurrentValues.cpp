/*
 * Gathers the run options and service settings now in force into the value bundles that a trace
 * run and the update check take. The code below the shell then works from these arguments rather
 * than from the shared options.
 */
#include "app/CurrentValues.h"

#include "app/RunOptions.h"
#include "app/Services.h"
#include "history/Database.h"
#include "net/ProblemReport.h"

namespace App {

Trace::RunValues CurrentRunValues() {
  const RunOptionsT& o = RunOptions();
  Trace::RunValues v;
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
  // The report address comes from the run's own override and the services, through
  // Net::ReportTargetUrl.
  v.ReportURL = Net::ReportTargetUrl(o.ReportURL, Services());
  v.HistoryFile = History::HistoryFilePath(o.DataDir);
  v.PublicSites = Services().PublicSites;
  v.Services = Services();
  return v;
}

Net::UpdateSettings CurrentUpdateSettings() {
  const RunOptionsT& o = RunOptions();
  return {o.AppVersion, o.ExeDir, o.DownloadDir, Services()};
}

}  // namespace App
