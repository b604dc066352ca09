#pragma once
#include <string>
#include <vector>

namespace Net {

// Addresses and keys of the outside services. Built-in values come from the build;
// the "Services" section of mtrkorvane.conf overrides them key by key.
struct ServiceSettings {
  std::string DefaultReportURL;
  std::vector<std::string> DefaultTargets;
  std::string UpdateInfoURL;
  std::string IPInfoService1URL;
  std::string IPInfoService2URL;
  std::string IPInfoService3URL;
  std::string NetworkDbURL;
  std::string NetworkDbApiKey;
  std::vector<std::string> PublicSites;
  std::string CaFile;
  std::string UpdatePublicKey;
};

// Trusts this CA bundle (PEM) beside the system's for every exchange from now on; empty:
// the system's CAs only. The desktop shell sets it from the settings at start-up.
void SetExtraCaFile(const std::string& path);

}  // namespace Net
