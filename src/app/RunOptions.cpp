/*
 * Holds the single process-wide RunOptionsT and the small rules derived from it: folder paths,
 * loss thresholds per criterion, and the report-server label.
 */
#include "app/RunOptions.h"

namespace App {

RunOptionsT& RunOptions() {
  // Created on the first call and shared by every later caller.
  static RunOptionsT options;
  return options;
}

void SetExeDir(const std::string& exeDir) {
  auto& o = RunOptions();
  o.ExeDir = exeDir;
  // For example, "/opt/mtr" becomes "/opt/mtr/", giving "/opt/mtr/download/" and "/opt/mtr/data/".
  if (o.ExeDir.empty() || o.ExeDir.back() != '/') o.ExeDir += '/';
  o.DownloadDir = o.ExeDir + "download/";
  o.DataDir = o.ExeDir + "data/";
}

bool CriterionThresholds(int index, float& lossLow, float& lossHigh) {
  static constexpr float kLow[] = {1.0f, 5.0f, 11.0f};
  static constexpr float kHigh[] = {4.0f, 10.0f, 20.0f};
  // Index 1, for example, gives 5 and 10. An out-of-range index returns false before either output
  // is written.
  if (index < 0 || index > 2) return false;
  lossLow = kLow[index];
  lossHigh = kHigh[index];
  return true;
}

std::string ReportServerLabel(const RunOptionsT& options, const std::string& defaultReportUrl) {
  if (!options.SendReport) return "Отчёты не отправляются";
  return options.ReportURL.empty() ? defaultReportUrl : options.ReportURL;
}

}  // namespace App
