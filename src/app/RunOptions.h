#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace App {

// The version this program was built as, "0.1.0." and the build number.
const char* BuildVersion();

// Run-wide values. Only the GUI thread writes them; the worker reads them during a
// run, when the controls that change them are locked.
struct RunOptionsT {
  std::string AppVersion = BuildVersion();
  std::string AppPlatform = "Linux";
  std::string AppArch = "x64";
  std::string ExeDir;       // folder of the executable, with a trailing '/'
  std::string DownloadDir;  // ExeDir + "download/"
  std::string DataDir;      // ExeDir + "data/"
  float LossLow = 1.0f;
  float LossHigh = 4.0f;
  bool SendReport = true;
  bool ForceSendReport = false;
  bool CheckPubHosts = true;
  bool QueryPublicIP = true;
  bool ProblemsFound = false;
  int32_t CycleCount = 0;
  int32_t CyclesLeft = 0;
  int32_t PauseSeconds = 60;
  int32_t PauseLeft = 0;
  std::string ReportURL;
};

RunOptionsT& RunOptions();

// Sets ExeDir, DownloadDir and DataDir from the folder of the executable.
void SetExeDir(const std::string& exeDir);

// The thresholds of the criterion index 0..2; other indices leave them unchanged.
bool CriterionThresholds(int index, float& lossLow, float& lossHigh);

// The report-server label rule.
std::string ReportServerLabel(const RunOptionsT& options, const std::string& defaultReportUrl);

}  // namespace App
