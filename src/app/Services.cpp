/*
 * Builds the service settings from build-time constants and keeps one process-wide copy behind
 * Services(). A settings section can then override its fields. Every list-valued setting, whether
 * built-in or overridden, goes through SplitList.
 */
#include "app/Services.h"

#include "app/BuildConfig.h"
#include "base/Text.h"

namespace App {

std::vector<std::string> SplitList(const std::string& commaSeparated) {
  std::vector<std::string> out;
  // Items are trimmed and empty ones dropped. " a, ,b ," gives {"a", "b"}, and an empty string
  // gives no items.
  std::string rest = commaSeparated;
  while (!rest.empty()) {
    auto pos = rest.find(',');
    std::string item = Base::Trim(rest.substr(0, pos));
    if (!item.empty()) out.push_back(item);
    if (pos == std::string::npos) break;
    rest.erase(0, pos + 1);
  }
  return out;
}

ServiceSettings BuiltInServices() {
  ServiceSettings s;
  s.DefaultReportURL = BuildConfig::DefaultReportURL;
  s.DefaultTargets = SplitList(BuildConfig::DefaultTargets);
  s.UpdateInfoURL = BuildConfig::UpdateInfoURL;
  s.IPInfoService1URL = BuildConfig::IPInfoService1URL;
  s.IPInfoService2URL = BuildConfig::IPInfoService2URL;
  s.IPInfoService3URL = BuildConfig::IPInfoService3URL;
  s.NetworkDbURL = BuildConfig::NetworkDbURL;
  s.NetworkDbApiKey = BuildConfig::NetworkDbApiKey;
  s.PublicSites = SplitList(BuildConfig::PublicSites);
  s.CaFile = BuildConfig::CaFile;
  s.UpdatePublicKey = BuildConfig::UpdatePublicKey;
  return s;
}

ServiceSettings& Services() {
  // Built once, on the first call; later changes go through the returned reference.
  static ServiceSettings settings = BuiltInServices();
  return settings;
}

void ApplyServiceOverrides(ServiceSettings& s, const std::map<std::string, std::string>& section) {
  // A value is stored trimmed. A key that is absent or holds only blanks leaves the field as it
  // was.
  auto take = [&section](const char* key, std::string& field) {
    auto it = section.find(key);
    if (it != section.end() && !Base::Trim(it->second).empty()) field = Base::Trim(it->second);
  };
  take("DefaultReportURL", s.DefaultReportURL);
  take("UpdateInfoURL", s.UpdateInfoURL);
  take("IPInfoService1URL", s.IPInfoService1URL);
  take("IPInfoService2URL", s.IPInfoService2URL);
  take("IPInfoService3URL", s.IPInfoService3URL);
  take("NetworkDbURL", s.NetworkDbURL);
  take("NetworkDbApiKey", s.NetworkDbApiKey);
  take("CaFile", s.CaFile);
  take("UpdatePublicKey", s.UpdatePublicKey);
  // PublicSites is read into a local string first because the field is a list. The list is
  // replaced only when that trimmed value is not empty.
  std::string sites;
  take("PublicSites", sites);
  if (!sites.empty()) s.PublicSites = SplitList(sites);
}

}  // namespace App
