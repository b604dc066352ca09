#pragma once
#include <map>
#include <string>
#include <vector>

#include "net/ServiceSettings.h"

namespace App {

// The outside services' settings as net takes them.
using ServiceSettings = Net::ServiceSettings;

// The built-in values.
ServiceSettings BuiltInServices();

// The settings in force for this process (built-in until ApplyServiceOverrides).
ServiceSettings& Services();

// Applies the keys of the "Services" section; a missing or empty value keeps the
// built-in one. PublicSites is a comma-separated list. DefaultTargets is not read.
void ApplyServiceOverrides(ServiceSettings& settings, const std::map<std::string, std::string>& section);

std::vector<std::string> SplitList(const std::string& commaSeparated);

}  // namespace App
