#pragma once
#include <map>
#include <string>
#include <vector>

namespace App {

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

// The built-in values.
ServiceSettings BuiltInServices();

// The settings in force for this process (built-in until ApplyServiceOverrides).
ServiceSettings& Services();

// Applies the keys of the "Services" section; a missing or empty value keeps the
// built-in one. PublicSites is a comma-separated list. DefaultTargets is not read.
void ApplyServiceOverrides(ServiceSettings& settings, const std::map<std::string, std::string>& section);

std::vector<std::string> SplitList(const std::string& commaSeparated);

}  // namespace App
